// Class-specific records and codes of the USB communications device class
// (CDC 1.1) that the abstract-control-model serial driver uses: the codes of
// its descriptors and requests, and the functional descriptors that follow
// the communication interface descriptor inside a configuration block. All
// records are byte-packed (they lie end to end in the block); multi-byte
// fields are little-endian.

#ifndef KV32_USB_DEVICE_CDC_CDCDESCRIPTORS_H
#define KV32_USB_DEVICE_CDC_CDCDESCRIPTORS_H

#include <stddef.h>
#include <stdint.h>

// Device and interface class codes
#define CDCDeviceDescriptor_CLASS               0x02    // communications device
#define CDCCommunicationInterfaceDescriptor_CLASS 0x02
#define CDCCommunicationInterfaceDescriptor_ABSTRACTCONTROLMODEL 0x02
#define CDCDataInterfaceDescriptor_CLASS        0x0A

// Class-specific descriptor type and functional descriptor subtypes
#define CDCGenericDescriptor_INTERFACE          0x24
#define CDCGenericDescriptor_HEADER             0x00
#define CDCGenericDescriptor_CALLMANAGEMENT     0x01
#define CDCGenericDescriptor_ABSTRACTCONTROLMANAGEMENT 0x02
#define CDCGenericDescriptor_UNION              0x06

// CDC release number of the header descriptor
#define CDCDescriptors_CDC1_10                  0x0110

// Capabilities
#define CDCCallManagementDescriptor_SELFCALLMANAGEMENT  0x01
#define CDCAbstractControlManagementDescriptor_LINE     0x02

// Class requests of the abstract control model (bRequest)
#define CDCGenericRequest_SETLINECODING         0x20
#define CDCGenericRequest_GETLINECODING         0x21
#define CDCGenericRequest_SETCONTROLLINESTATE   0x22
#define CDCGenericRequest_SENDBREAK             0x23

struct __attribute__((packed)) CDCHeaderDescriptor {
    uint8_t bFunctionLength;        // 5
    uint8_t bDescriptorType;        // 0x24
    uint8_t bDescriptorSubtype;     // 0 header
    uint16_t bcdCDC;                // CDC release
};

struct __attribute__((packed)) CDCCallManagementDescriptor {
    uint8_t bFunctionLength;        // 5
    uint8_t bDescriptorType;        // 0x24
    uint8_t bDescriptorSubtype;     // 1 call management
    uint8_t bmCapabilities;
    uint8_t bDataInterface;
};

struct __attribute__((packed)) CDCAbstractControlManagementDescriptor {
    uint8_t bFunctionLength;        // 4
    uint8_t bDescriptorType;        // 0x24
    uint8_t bDescriptorSubtype;     // 2 abstract control management
    uint8_t bmCapabilities;
};

struct __attribute__((packed)) CDCUnionDescriptor {
    uint8_t bFunctionLength;        // 5
    uint8_t bDescriptorType;        // 0x24
    uint8_t bDescriptorSubtype;     // 6 union
    uint8_t bMasterInterface;
    uint8_t bSlaveInterface0;
};

static_assert(sizeof(CDCHeaderDescriptor) == 5, "header descriptor is 5 bytes");
static_assert(sizeof(CDCCallManagementDescriptor) == 5, "call management descriptor is 5 bytes");
static_assert(sizeof(CDCAbstractControlManagementDescriptor) == 4, "ACM descriptor is 4 bytes");
static_assert(sizeof(CDCUnionDescriptor) == 5, "union descriptor is 5 bytes");
static_assert(offsetof(CDCHeaderDescriptor, bcdCDC) == 3, "bcdCDC at 3");

#endif // KV32_USB_DEVICE_CDC_CDCDESCRIPTORS_H
