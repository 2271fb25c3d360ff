// Accessor of the HID SET_IDLE request (0x0A). Pure function.

#ifndef KV32_USB_DEVICE_HID_HIDIDLEREQUEST_H
#define KV32_USB_DEVICE_HID_HIDIDLEREQUEST_H

#include <usb/common/core/USBGenericRequest.h>

// The idle duration: the high byte of wValue (units of 4 ms, 0 = infinite).
unsigned char HIDIdleRequest_GetIdleRate(const USBGenericRequest *request);

#endif // KV32_USB_DEVICE_HID_HIDIDLEREQUEST_H
