// The 9-byte interface descriptor (type 4), one per interface and alternate
// setting inside a configuration block. A record only.

#ifndef KV32_USB_COMMON_CORE_USBINTERFACEDESCRIPTOR_H
#define KV32_USB_COMMON_CORE_USBINTERFACEDESCRIPTOR_H

#include <stddef.h>
#include <stdint.h>

// The fields stand in the order they go on the bus, so a constant record can be placed straight
// into a configuration block, as the serial port's block does twice.
struct __attribute__((packed)) USBInterfaceDescriptor {
    uint8_t bLength;            // 9
    uint8_t bDescriptorType;    // 4
    uint8_t bInterfaceNumber;
    uint8_t bAlternateSetting;
    // Must match the endpoint descriptors that follow: the serial data interface says 2 and is
    // followed by dataOut and dataIn.
    uint8_t bNumEndpoints;      // endpoints other than endpoint 0
    uint8_t bInterfaceClass;
    uint8_t bInterfaceSubClass;
    uint8_t bInterfaceProtocol;
    uint8_t iInterface;         // string index, 0 = none
};

static_assert(sizeof(USBInterfaceDescriptor) == 9, "interface descriptor is 9 bytes");
// In the serial block the two interface records start at offsets 9 and 44, so no alignment above 1
// would hold.
static_assert(alignof(USBInterfaceDescriptor) == 1, "descriptors start at any byte");
// Swapping two of these one-byte fields would keep the size at 9; only the offset checks catch it.
static_assert(offsetof(USBInterfaceDescriptor, bInterfaceNumber) == 2, "bInterfaceNumber at 2");
static_assert(offsetof(USBInterfaceDescriptor, bAlternateSetting) == 3, "bAlternateSetting at 3");
static_assert(offsetof(USBInterfaceDescriptor, bNumEndpoints) == 4, "bNumEndpoints at 4");
static_assert(offsetof(USBInterfaceDescriptor, bInterfaceClass) == 5, "bInterfaceClass at 5");
static_assert(offsetof(USBInterfaceDescriptor, bInterfaceSubClass) == 6, "bInterfaceSubClass at 6");
static_assert(offsetof(USBInterfaceDescriptor, bInterfaceProtocol) == 7, "bInterfaceProtocol at 7");
static_assert(offsetof(USBInterfaceDescriptor, iInterface) == 8, "iInterface at 8");

#endif // KV32_USB_COMMON_CORE_USBINTERFACEDESCRIPTOR_H
