// The 7-byte endpoint descriptor (type 5), following its interface
// descriptor inside a configuration block, and its field accessors. The
// record may start at any byte address: wMaxPacketSize is read byte by
// byte. All functions are pure: safe from the USB interrupt and from the
// foreground.

#ifndef KV32_USB_COMMON_CORE_USBENDPOINTDESCRIPTOR_H
#define KV32_USB_COMMON_CORE_USBENDPOINTDESCRIPTOR_H

#include <stddef.h>
#include <stdint.h>

// bEndpointAddress direction bit and bmAttributes transfer types.
constexpr uint8_t USBEndpointDescriptor_IN = 0x80;
constexpr uint8_t USBEndpointDescriptor_BULK = 2;
constexpr uint8_t USBEndpointDescriptor_INTERRUPT = 3;

struct __attribute__((packed)) USBEndpointDescriptor {
    uint8_t bLength;            // 7
    uint8_t bDescriptorType;    // 5
    // Bits 0-3 endpoint number, bit 7 direction (1 = IN, device to host).
    uint8_t bEndpointAddress;
    // Bits 0-1 transfer type: 0 control, 1 isochronous, 2 bulk, 3 interrupt.
    uint8_t bmAttributes;
    uint16_t wMaxPacketSize;
    uint8_t bInterval;
};

static_assert(sizeof(USBEndpointDescriptor) == 7, "endpoint descriptor is 7 bytes");
static_assert(alignof(USBEndpointDescriptor) == 1, "descriptors start at any byte");
static_assert(offsetof(USBEndpointDescriptor, bEndpointAddress) == 2, "bEndpointAddress at 2");
static_assert(offsetof(USBEndpointDescriptor, bmAttributes) == 3, "bmAttributes at 3");
static_assert(offsetof(USBEndpointDescriptor, wMaxPacketSize) == 4, "wMaxPacketSize at 4");
static_assert(offsetof(USBEndpointDescriptor, bInterval) == 6, "bInterval at 6");

// Endpoint number: bits 0-3 of bEndpointAddress. Called by the standard
// request handler when it configures the endpoints of a configuration.
uint8_t USBEndpointDescriptor_GetNumber(const USBEndpointDescriptor *endpoint);

// Direction: 1 when bit 7 of bEndpointAddress is set (IN, device to host),
// else 0.
uint8_t USBEndpointDescriptor_GetDirection(const USBEndpointDescriptor *endpoint);

// Transfer type: bits 0-1 of bmAttributes (0 control, 1 isochronous,
// 2 bulk, 3 interrupt).
uint8_t USBEndpointDescriptor_GetType(const USBEndpointDescriptor *endpoint);

// wMaxPacketSize, assembled low byte first.
uint16_t USBEndpointDescriptor_GetMaxPacketSize(const USBEndpointDescriptor *endpoint);

#endif // KV32_USB_COMMON_CORE_USBENDPOINTDESCRIPTOR_H
