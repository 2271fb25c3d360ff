// Descriptor set of the CDC virtual serial port (constant data).

#include "CDCDSerialDriverDescriptors.h"

#include <usb/common/core/USBDeviceDescriptor.h>
#include <usb/common/core/USBGenericDescriptor.h>
#include <usb/common/core/USBEndpointDescriptor.h>

namespace {

const USBDeviceDescriptor deviceDescriptor = {
    sizeof(USBDeviceDescriptor),    // bLength
    USBGenericDescriptor_DEVICE,    // bDescriptorType
    0x0200,                         // bcdUSB
    CDCDeviceDescriptor_CLASS,      // bDeviceClass: communications
    0,                              // bDeviceSubClass
    0,                              // bDeviceProtocol
    8,                              // bMaxPacketSize0
    KV32_USB_VENDOR_ID,             // idVendor
    0x6119,                         // idProduct
    0x0100,                         // bcdDevice
    0,                              // iManufacturer: none
    1,                              // iProduct
    0,                              // iSerialNumber: none
    1                               // bNumConfigurations
};

const CDCDSerialDriverConfigurationDescriptors configurationDescriptors = {
    // configuration
    {
        sizeof(USBConfigurationDescriptor),
        USBGenericDescriptor_CONFIGURATION,
        sizeof(CDCDSerialDriverConfigurationDescriptors),   // wTotalLength 67
        2,                                                  // bNumInterfaces
        1,                                                  // bConfigurationValue
        0,                                                  // iConfiguration
        0xC0,                                               // self-powered, no remote wake-up
        50                                                  // 100 mA
    },
    // communication: interface 0, abstract control model
    {
        sizeof(USBInterfaceDescriptor),
        USBGenericDescriptor_INTERFACE,
        0,                                                  // bInterfaceNumber
        0,                                                  // bAlternateSetting
        1,                                                  // bNumEndpoints
        CDCCommunicationInterfaceDescriptor_CLASS,
        CDCCommunicationInterfaceDescriptor_ABSTRACTCONTROLMODEL,
        0,                                                  // bInterfaceProtocol
        0                                                   // iInterface
    },
    // header
    {
        sizeof(CDCHeaderDescriptor),
        CDCGenericDescriptor_INTERFACE,
        CDCGenericDescriptor_HEADER,
        CDCDescriptors_CDC1_10
    },
    // call management: handled by the device itself; bDataInterface 0
    {
        sizeof(CDCCallManagementDescriptor),
        CDCGenericDescriptor_INTERFACE,
        CDCGenericDescriptor_CALLMANAGEMENT,
        CDCCallManagementDescriptor_SELFCALLMANAGEMENT,
        0
    },
    // abstract control management: line coding, control line state, serial state
    {
        sizeof(CDCAbstractControlManagementDescriptor),
        CDCGenericDescriptor_INTERFACE,
        CDCGenericDescriptor_ABSTRACTCONTROLMANAGEMENT,
        CDCAbstractControlManagementDescriptor_LINE
    },
    // union: master interface 0, slave interface 1
    {
        sizeof(CDCUnionDescriptor),
        CDCGenericDescriptor_INTERFACE,
        CDCGenericDescriptor_UNION,
        0,
        1
    },
    // notification: endpoint 3 IN, interrupt, 64 bytes, interval 10
    {
        sizeof(USBEndpointDescriptor),
        USBGenericDescriptor_ENDPOINT,
        USBEndpointDescriptor_IN | CDCDSerialDriverDescriptors_NOTIFICATION,
        USBEndpointDescriptor_INTERRUPT,
        64,
        10
    },
    // data: interface 1, CDC data
    {
        sizeof(USBInterfaceDescriptor),
        USBGenericDescriptor_INTERFACE,
        1,                                                  // bInterfaceNumber
        0,                                                  // bAlternateSetting
        2,                                                  // bNumEndpoints
        CDCDataInterfaceDescriptor_CLASS,
        0,                                                  // bInterfaceSubClass
        0,                                                  // bInterfaceProtocol
        0                                                   // iInterface
    },
    // dataOut: endpoint 1 OUT, bulk, 64 bytes
    {
        sizeof(USBEndpointDescriptor),
        USBGenericDescriptor_ENDPOINT,
        CDCDSerialDriverDescriptors_DATAOUT,
        USBEndpointDescriptor_BULK,
        64,
        0
    },
    // dataIn: endpoint 2 IN, bulk, 64 bytes
    {
        sizeof(USBEndpointDescriptor),
        USBGenericDescriptor_ENDPOINT,
        USBEndpointDescriptor_IN | CDCDSerialDriverDescriptors_DATAIN,
        USBEndpointDescriptor_BULK,
        64,
        0
    }
};

const uint8_t languageIdStringDescriptor[] = {
    4, USBGenericDescriptor_STRING, 0x09, 0x04      // English (United States)
};

const uint8_t productStringDescriptor[] = {
    0x1C, USBGenericDescriptor_STRING,
    'K', 0, 'V', 0, '3', 0, '2', 0, 'U', 0, 'S', 0, 'B', 0,
    'S', 0, 'e', 0, 'r', 0, 'i', 0, 'a', 0, 'l', 0
};

static_assert(sizeof(productStringDescriptor) == 0x1C, "product string is 28 bytes");

const uint8_t *const stringDescriptors[] = {
    languageIdStringDescriptor,
    productStringDescriptor
};

} // namespace

const USBDDriverDescriptors cdcdSerialDriverDescriptors = {
    &deviceDescriptor,
    &configurationDescriptors.configuration,
    0,      // full-speed qualifier
    0,      // full-speed other-speed configuration
    0,      // high-speed device
    0,      // high-speed configuration
    0,      // high-speed qualifier
    0,      // high-speed other-speed configuration
    stringDescriptors,
    sizeof(stringDescriptors) / sizeof(stringDescriptors[0])
};
