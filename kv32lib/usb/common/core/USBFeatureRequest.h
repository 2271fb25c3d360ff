// Accessors of the CLEAR_FEATURE and SET_FEATURE requests: the feature selector.
// Pure functions of the request record; safe from the USB interrupt.

#ifndef KV32_USB_COMMON_CORE_USBFEATUREREQUEST_H
#define KV32_USB_COMMON_CORE_USBFEATUREREQUEST_H

#include "USBGenericRequest.h"

// Feature selector: the low byte of wValue (0 endpoint halt,
// 1 device remote wake-up).
uint8_t USBFeatureRequest_GetFeatureSelector(const USBGenericRequest *request);

#endif // KV32_USB_COMMON_CORE_USBFEATUREREQUEST_H
