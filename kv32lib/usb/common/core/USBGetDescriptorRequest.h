// Accessors of the GET_DESCRIPTOR request: which descriptor the host asks for.
// Pure functions of the request record; safe from the USB interrupt.

#ifndef KV32_USB_COMMON_CORE_USBGETDESCRIPTORREQUEST_H
#define KV32_USB_COMMON_CORE_USBGETDESCRIPTORREQUEST_H

#include "USBGenericRequest.h"

// Descriptor type asked for: the high byte of wValue.
uint8_t USBGetDescriptorRequest_GetDescriptorType(const USBGenericRequest *request);

// Index of the descriptor among those of its type (string
// index, configuration index): the low byte of wValue.
uint8_t USBGetDescriptorRequest_GetDescriptorIndex(const USBGenericRequest *request);

#endif // KV32_USB_COMMON_CORE_USBGETDESCRIPTORREQUEST_H
