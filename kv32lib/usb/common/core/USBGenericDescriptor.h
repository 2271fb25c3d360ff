// The two-byte head shared by every USB descriptor, and the step from one
// descriptor to the next inside a configuration block.
//
// Descriptors are laid end to end inside configuration blocks, so a
// descriptor record may start at any byte address: every descriptor record
// is byte-packed (alignment 1), and its 16-bit fields are assembled from
// their two bytes, low byte first, by the accessors. All functions are pure:
// safe from the USB interrupt and from the foreground.
//
// Descriptor type codes (bDescriptorType): 1 device, 2 configuration,
// 3 string, 4 interface, 5 endpoint, 6 device qualifier, 7 other-speed
// configuration; class drivers add their own (0x21 HID, class-specific
// interface descriptors).
//
// String descriptors have no record of their own: they are byte arrays of
// bLength, bDescriptorType 3 and the text as 16-bit little-endian code units
// (string 0: the list of 16-bit language identifiers).

#ifndef KV32_USB_COMMON_CORE_USBGENERICDESCRIPTOR_H
#define KV32_USB_COMMON_CORE_USBGENERICDESCRIPTOR_H

#include <stddef.h>
#include <stdint.h>

// Descriptor type codes (bDescriptorType) of the descriptors this system uses.
constexpr uint8_t USBGenericDescriptor_DEVICE = 1;
constexpr uint8_t USBGenericDescriptor_CONFIGURATION = 2;
constexpr uint8_t USBGenericDescriptor_STRING = 3;
constexpr uint8_t USBGenericDescriptor_INTERFACE = 4;
constexpr uint8_t USBGenericDescriptor_ENDPOINT = 5;
constexpr uint8_t USBGenericDescriptor_DEVICEQUALIFIER = 6;
constexpr uint8_t USBGenericDescriptor_OTHERSPEEDCONFIGURATION = 7;

struct __attribute__((packed)) USBGenericDescriptor {
    // Size of the whole descriptor in bytes.
    uint8_t bLength;
    // Descriptor type code.
    uint8_t bDescriptorType;
};

static_assert(sizeof(USBGenericDescriptor) == 2, "descriptor head is 2 bytes");
static_assert(alignof(USBGenericDescriptor) == 1, "descriptors start at any byte");
static_assert(offsetof(USBGenericDescriptor, bLength) == 0, "bLength at 0");
static_assert(offsetof(USBGenericDescriptor, bDescriptorType) == 1, "bDescriptorType at 1");

// Size of the descriptor in bytes (bLength).
uint32_t USBGenericDescriptor_GetLength(const USBGenericDescriptor *descriptor);

// Type code of the descriptor (bDescriptorType).
uint8_t USBGenericDescriptor_GetType(const USBGenericDescriptor *descriptor);

// The descriptor that starts bLength bytes after this one. Does not check
// that it lies inside the block: the caller keeps count (see
// USBConfigurationDescriptor_Parse).
USBGenericDescriptor *USBGenericDescriptor_GetNextDescriptor(const USBGenericDescriptor *descriptor);

#endif // KV32_USB_COMMON_CORE_USBGENERICDESCRIPTOR_H
