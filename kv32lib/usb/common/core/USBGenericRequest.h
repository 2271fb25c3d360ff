// The 8-byte SETUP packet of a control transfer, as received on endpoint 0,
// and the accessors of its fields. The device core reads a request into a
// record of its own, so the record is always aligned and its fields may be
// read directly. All functions are pure: safe from the USB interrupt and
// from the foreground.

#ifndef KV32_USB_COMMON_CORE_USBGENERICREQUEST_H
#define KV32_USB_COMMON_CORE_USBGENERICREQUEST_H

#include <stddef.h>
#include <stdint.h>

// The SETUP packet; little-endian fields, no padding.
struct __attribute__((packed)) USBGenericRequest {
    // Bit 7 direction (1 = device to host), bits 5-6 type, low bits recipient.
    uint8_t bmRequestType;
    // Request code.
    uint8_t bRequest;
    // Request-specific value.
    uint16_t wValue;
    // Request-specific index (endpoint address, interface number, language).
    uint16_t wIndex;
    // Bytes of the data stage (for device-to-host requests, the most that
    // the host accepts).
    uint16_t wLength;
};

static_assert(sizeof(USBGenericRequest) == 8, "SETUP packet is 8 bytes");
static_assert(offsetof(USBGenericRequest, bmRequestType) == 0, "bmRequestType at 0");
static_assert(offsetof(USBGenericRequest, bRequest) == 1, "bRequest at 1");
static_assert(offsetof(USBGenericRequest, wValue) == 2, "wValue at 2");
static_assert(offsetof(USBGenericRequest, wIndex) == 4, "wIndex at 4");
static_assert(offsetof(USBGenericRequest, wLength) == 6, "wLength at 6");

// Type of the request: 0 standard, 1 class, 2 vendor (3 is reserved). Called by the request hooks to tell class requests apart.
uint8_t USBGenericRequest_GetType(const USBGenericRequest *request);

// Request code (bRequest).
uint8_t USBGenericRequest_GetRequest(const USBGenericRequest *request);

// wValue.
uint16_t USBGenericRequest_GetValue(const USBGenericRequest *request);

// wIndex.
uint16_t USBGenericRequest_GetIndex(const USBGenericRequest *request);

// wLength: the length of the data stage.
uint16_t USBGenericRequest_GetLength(const USBGenericRequest *request);

// Endpoint number addressed by an endpoint request: the low four bits of
// wIndex (the direction bit of the endpoint address is ignored).
uint8_t USBGenericRequest_GetEndpointNumber(const USBGenericRequest *request);

// Recipient: the low four bits of bmRequestType (0 device, 1 interface,
// 2 endpoint).
uint8_t USBGenericRequest_GetRecipient(const USBGenericRequest *request);

// Direction of the data stage: 1 (device to host) when bit 7 of
// bmRequestType is set, else 0 (host to device).
uint8_t USBGenericRequest_GetDirection(const USBGenericRequest *request);

#endif // KV32_USB_COMMON_CORE_USBGENERICREQUEST_H
