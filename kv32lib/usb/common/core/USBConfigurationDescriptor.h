// The 9-byte configuration descriptor (type 2, or 7 as other-speed
// configuration) that opens every configuration block, its accessors, and
// the walker that splits a block into its interface, endpoint and other
// descriptors.
//
// A configuration block is one contiguous byte sequence of wTotalLength
// bytes: this descriptor, then for each interface its interface descriptor
// followed by its class-specific and endpoint descriptors, in the order the
// host sees them. The record may start at any byte address: wTotalLength is
// read byte by byte. All functions are pure: safe from the USB interrupt and
// from the foreground.

#ifndef KV32_USB_COMMON_CORE_USBCONFIGURATIONDESCRIPTOR_H
#define KV32_USB_COMMON_CORE_USBCONFIGURATIONDESCRIPTOR_H

#include <stddef.h>
#include <stdint.h>

#include "USBEndpointDescriptor.h"
#include "USBGenericDescriptor.h"
#include "USBInterfaceDescriptor.h"

struct __attribute__((packed)) USBConfigurationDescriptor {
    uint8_t bLength;            // 9
    uint8_t bDescriptorType;    // 2 (7 as other-speed configuration)
    uint16_t wTotalLength;      // size of the whole block
    uint8_t bNumInterfaces;
    uint8_t bConfigurationValue;
    uint8_t iConfiguration;     // string index, 0 = none
    uint8_t bmAttributes;       // bit 6 = self-powered
    uint8_t bMaxPower;          // units of 2 mA
};

static_assert(sizeof(USBConfigurationDescriptor) == 9, "configuration descriptor is 9 bytes");
static_assert(alignof(USBConfigurationDescriptor) == 1, "descriptors start at any byte");
static_assert(offsetof(USBConfigurationDescriptor, wTotalLength) == 2, "wTotalLength at 2");
static_assert(offsetof(USBConfigurationDescriptor, bNumInterfaces) == 4, "bNumInterfaces at 4");
static_assert(offsetof(USBConfigurationDescriptor, bConfigurationValue) == 5, "bConfigurationValue at 5");
static_assert(offsetof(USBConfigurationDescriptor, iConfiguration) == 6, "iConfiguration at 6");
static_assert(offsetof(USBConfigurationDescriptor, bmAttributes) == 7, "bmAttributes at 7");
static_assert(offsetof(USBConfigurationDescriptor, bMaxPower) == 8, "bMaxPower at 8");

// wTotalLength, assembled low byte first: the size of the whole block.
// Called by the standard request handler to cap GET_DESCRIPTOR answers.
uint32_t USBConfigurationDescriptor_GetTotalLength(const USBConfigurationDescriptor *configuration);

// 1 when bit 6 of bmAttributes (self-powered) is set, else 0. Called by the
// standard request handler for GET_STATUS.
uint8_t USBConfigurationDescriptor_IsSelfPowered(const USBConfigurationDescriptor *configuration);

// Walks the configuration block that starts with configuration and collects
// pointers to its descriptors, in block order: interface descriptors into
// interfaces, endpoint descriptors into endpoints, every other descriptor
// into others. Each list is either null (that kind is not collected) or a
// caller's array with room for every descriptor of its kind in the block
// plus one; a null entry is written after the last element collected (also
// when there is none). The walker does not know the capacities.
//
// The walk never reads beyond wTotalLength bytes from the start of the
// block. It ends, without collecting that descriptor, at the first one that
// is malformed: a bLength below 2 (zero fill bytes after the last
// descriptor end it here), a bLength that reaches past wTotalLength, or an
// interface or endpoint descriptor shorter than its record. A configuration
// descriptor shorter than 9 bytes or longer than the block yields empty
// lists.
//
// Called by the standard request handler on SET_CONFIGURATION (endpoints
// only) and by the keyboard driver (others only, to find its HID
// descriptor).
void USBConfigurationDescriptor_Parse(const USBConfigurationDescriptor *configuration,
                                      USBInterfaceDescriptor **interfaces,
                                      USBEndpointDescriptor **endpoints,
                                      USBGenericDescriptor **others);

#endif // KV32_USB_COMMON_CORE_USBCONFIGURATIONDESCRIPTOR_H
