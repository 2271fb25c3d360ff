// The 10-byte device qualifier descriptor (type 6): how the device would
// present itself at the other speed. A record only. Byte-packed, 16-bit
// fields little-endian.

#ifndef KV32_USB_COMMON_CORE_USBDEVICEQUALIFIERDESCRIPTOR_H
#define KV32_USB_COMMON_CORE_USBDEVICEQUALIFIERDESCRIPTOR_H

#include <stddef.h>
#include <stdint.h>

// Mirrors the descriptor byte for byte as it travels on the bus, so a record can be sent from
// memory without conversion. Packing removes padding and lowers the alignment to 1, and the
// assertions below stop the build if a field moves. It carries no vendor, product or string
// fields, so bNumConfigurations sits at offset 8, not 17 as in the device descriptor.
struct __attribute__((packed)) USBDeviceQualifierDescriptor {
    uint8_t bLength;            // 10
    uint8_t bDescriptorType;    // 6
    uint16_t bcdUSB;
    uint8_t bDeviceClass;
    uint8_t bDeviceSubClass;
    uint8_t bDeviceProtocol;
    uint8_t bMaxPacketSize0;
    uint8_t bNumConfigurations;
    // USB 2.0 requires zero here.
    uint8_t bReserved;
};

// Eight single bytes plus the two of bcdUSB.
static_assert(sizeof(USBDeviceQualifierDescriptor) == 10, "qualifier is 10 bytes");
static_assert(alignof(USBDeviceQualifierDescriptor) == 1, "descriptors start at any byte");
static_assert(offsetof(USBDeviceQualifierDescriptor, bcdUSB) == 2, "bcdUSB at 2");
static_assert(offsetof(USBDeviceQualifierDescriptor, bDeviceClass) == 4, "bDeviceClass at 4");
static_assert(offsetof(USBDeviceQualifierDescriptor, bDeviceSubClass) == 5, "bDeviceSubClass at 5");
static_assert(offsetof(USBDeviceQualifierDescriptor, bDeviceProtocol) == 6, "bDeviceProtocol at 6");
static_assert(offsetof(USBDeviceQualifierDescriptor, bMaxPacketSize0) == 7, "bMaxPacketSize0 at 7");
static_assert(offsetof(USBDeviceQualifierDescriptor, bNumConfigurations) == 8, "bNumConfigurations at 8");
static_assert(offsetof(USBDeviceQualifierDescriptor, bReserved) == 9, "bReserved at 9");

#endif // KV32_USB_COMMON_CORE_USBDEVICEQUALIFIERDESCRIPTOR_H
