// Accessors of the SET_ADDRESS request: the device address.
// Pure functions of the request record; safe from the USB interrupt.

#ifndef KV32_USB_COMMON_CORE_USBSETADDRESSREQUEST_H
#define KV32_USB_COMMON_CORE_USBSETADDRESSREQUEST_H

#include "USBGenericRequest.h"

// The 7-bit device address: wValue & 0x7F.
uint8_t USBSetAddressRequest_GetAddress(const USBGenericRequest *request);

#endif // KV32_USB_COMMON_CORE_USBSETADDRESSREQUEST_H
