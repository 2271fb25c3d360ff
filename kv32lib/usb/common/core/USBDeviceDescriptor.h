// The 18-byte device descriptor (type 1), answered to GET_DESCRIPTOR(DEVICE)
// from a device's descriptor set. A record only: its fields are read where
// it is declared. Byte-packed, 16-bit fields little-endian.

#ifndef KV32_USB_COMMON_CORE_USBDEVICEDESCRIPTOR_H
#define KV32_USB_COMMON_CORE_USBDEVICEDESCRIPTOR_H

#include <stddef.h>
#include <stdint.h>

struct __attribute__((packed)) USBDeviceDescriptor {
    uint8_t bLength;            // 18
    uint8_t bDescriptorType;    // 1
    uint16_t bcdUSB;            // USB release in binary-coded decimal
    uint8_t bDeviceClass;
    uint8_t bDeviceSubClass;
    uint8_t bDeviceProtocol;
    uint8_t bMaxPacketSize0;    // 8 for this port's endpoint 0
    uint16_t idVendor;
    uint16_t idProduct;
    uint16_t bcdDevice;
    uint8_t iManufacturer;      // string index, 0 = none
    uint8_t iProduct;
    uint8_t iSerialNumber;
    uint8_t bNumConfigurations;
};

static_assert(sizeof(USBDeviceDescriptor) == 18, "device descriptor is 18 bytes");
static_assert(alignof(USBDeviceDescriptor) == 1, "descriptors start at any byte");
static_assert(offsetof(USBDeviceDescriptor, bcdUSB) == 2, "bcdUSB at 2");
static_assert(offsetof(USBDeviceDescriptor, bDeviceClass) == 4, "bDeviceClass at 4");
static_assert(offsetof(USBDeviceDescriptor, bDeviceSubClass) == 5, "bDeviceSubClass at 5");
static_assert(offsetof(USBDeviceDescriptor, bDeviceProtocol) == 6, "bDeviceProtocol at 6");
static_assert(offsetof(USBDeviceDescriptor, bMaxPacketSize0) == 7, "bMaxPacketSize0 at 7");
static_assert(offsetof(USBDeviceDescriptor, idVendor) == 8, "idVendor at 8");
static_assert(offsetof(USBDeviceDescriptor, idProduct) == 10, "idProduct at 10");
static_assert(offsetof(USBDeviceDescriptor, bcdDevice) == 12, "bcdDevice at 12");
static_assert(offsetof(USBDeviceDescriptor, iManufacturer) == 14, "iManufacturer at 14");
static_assert(offsetof(USBDeviceDescriptor, iProduct) == 15, "iProduct at 15");
static_assert(offsetof(USBDeviceDescriptor, iSerialNumber) == 16, "iSerialNumber at 16");
static_assert(offsetof(USBDeviceDescriptor, bNumConfigurations) == 17, "bNumConfigurations at 17");

#endif // KV32_USB_COMMON_CORE_USBDEVICEDESCRIPTOR_H
