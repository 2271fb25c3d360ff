// Accessors of the GET_INTERFACE and SET_INTERFACE requests: interface and alternate setting.
// Pure functions of the request record; safe from the USB interrupt.

#ifndef KV32_USB_COMMON_CORE_USBINTERFACEREQUEST_H
#define KV32_USB_COMMON_CORE_USBINTERFACEREQUEST_H

#include "USBGenericRequest.h"

// Interface number: the low byte of wIndex.
uint8_t USBInterfaceRequest_GetInterface(const USBGenericRequest *request);

// Alternate setting asked for by SET_INTERFACE: the low byte of wValue.
uint8_t USBInterfaceRequest_GetAlternateSetting(const USBGenericRequest *request);

#endif // KV32_USB_COMMON_CORE_USBINTERFACEREQUEST_H
