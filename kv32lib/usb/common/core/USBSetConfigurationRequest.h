// Accessors of the SET_CONFIGURATION request: the configuration value.
// Pure functions of the request record; safe from the USB interrupt.

#ifndef KV32_USB_COMMON_CORE_USBSETCONFIGURATIONREQUEST_H
#define KV32_USB_COMMON_CORE_USBSETCONFIGURATIONREQUEST_H

#include "USBGenericRequest.h"

// Configuration value asked for (0 = unconfigured): the low byte
// of wValue.
uint8_t USBSetConfigurationRequest_GetConfiguration(const USBGenericRequest *request);

#endif // KV32_USB_COMMON_CORE_USBSETCONFIGURATIONREQUEST_H
