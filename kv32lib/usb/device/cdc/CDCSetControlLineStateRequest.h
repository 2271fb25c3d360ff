// Accessors of the CDC SET_CONTROL_LINE_STATE request (0x22): wValue bit 0
// tells that a terminal is present (DTR), bit 1 that the carrier is to be
// activated (RTS). Pure functions of the request record.

#ifndef KV32_USB_DEVICE_CDC_CDCSETCONTROLLINESTATEREQUEST_H
#define KV32_USB_DEVICE_CDC_CDCSETCONTROLLINESTATEREQUEST_H

#include <usb/common/core/USBGenericRequest.h>

// 1 when bit 0 of wValue is set (data terminal present), else 0.
unsigned char CDCSetControlLineStateRequest_IsDtePresent(const USBGenericRequest *request);

// 1 when bit 1 of wValue is set (activate the carrier), else 0.
unsigned char CDCSetControlLineStateRequest_ActivateCarrier(const USBGenericRequest *request);

#endif // KV32_USB_DEVICE_CDC_CDCSETCONTROLLINESTATEREQUEST_H
