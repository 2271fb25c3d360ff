// The HID class descriptor (type 0x21) that follows a HID interface
// descriptor inside a configuration block and names the class descriptors
// of the interface (here one: the report descriptor, type 0x22), with the
// HID class codes the keyboard driver uses. Byte-packed: it lies anywhere in
// the block; multi-byte fields are little-endian.

#ifndef KV32_USB_DEVICE_HID_HIDDESCRIPTOR_H
#define KV32_USB_DEVICE_HID_HIDDESCRIPTOR_H

#include <stddef.h>
#include <stdint.h>

// Interface class, and the HID descriptor types (GET_DESCRIPTOR wValue high byte)
#define HIDInterfaceDescriptor_CLASS        0x03
#define HIDGenericDescriptor_HID            0x21
#define HIDGenericDescriptor_REPORT         0x22

// HID release 1.11
#define HIDDescriptor_HID1_11               0x0111

// HID class requests (bRequest)
#define HIDGenericRequest_GETREPORT         0x01
#define HIDGenericRequest_GETIDLE           0x02
#define HIDGenericRequest_GETPROTOCOL       0x03
#define HIDGenericRequest_SETREPORT         0x09
#define HIDGenericRequest_SETIDLE           0x0A
#define HIDGenericRequest_SETPROTOCOL       0x0B

struct __attribute__((packed)) HIDDescriptor {
    uint8_t bLength;            // 9
    uint8_t bDescriptorType;    // 0x21
    uint16_t bcdHID;            // HID release
    uint8_t bCountryCode;       // 0: not localised
    uint8_t bNumDescriptors;    // class descriptors that follow (1)
    uint8_t bDescriptorType0;   // type of the first: 0x22 report
    uint16_t wDescriptorLength0; // its length
};

static_assert(sizeof(HIDDescriptor) == 9, "HID descriptor is 9 bytes");
static_assert(offsetof(HIDDescriptor, wDescriptorLength0) == 7, "wDescriptorLength0 at 7");

#endif // KV32_USB_DEVICE_HID_HIDDESCRIPTOR_H
