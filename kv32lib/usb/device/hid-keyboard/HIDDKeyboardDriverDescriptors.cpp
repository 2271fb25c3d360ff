// Descriptor set and report descriptor of the HID keyboard (constant data).

#include "HIDDKeyboardDriverDescriptors.h"

#include <usb/common/core/USBDeviceDescriptor.h>
#include <usb/common/core/USBGenericDescriptor.h>
#include <usb/common/core/USBEndpointDescriptor.h>

namespace {

const USBDeviceDescriptor deviceDescriptor = {
    sizeof(USBDeviceDescriptor),    // bLength
    USBGenericDescriptor_DEVICE,    // bDescriptorType
    0x0200,                         // bcdUSB
    0,                              // bDeviceClass: given per interface
    0,                              // bDeviceSubClass
    0,                              // bDeviceProtocol
    8,                              // bMaxPacketSize0
    KV32_USB_VENDOR_ID,             // idVendor
    0x6127,                         // idProduct
    0x0100,                         // bcdDevice
    1,                              // iManufacturer
    2,                              // iProduct
    3,                              // iSerialNumber
    1                               // bNumConfigurations
};

const HIDDKeyboardDriverConfigurationDescriptors configurationDescriptors = {
    // configuration
    {
        sizeof(USBConfigurationDescriptor),
        USBGenericDescriptor_CONFIGURATION,
        sizeof(HIDDKeyboardDriverConfigurationDescriptors),     // wTotalLength 41
        1,                                                      // bNumInterfaces
        1,                                                      // bConfigurationValue
        0,                                                      // iConfiguration
        0xC0,                                                   // self-powered, remote wake-up bit clear
        50                                                      // 100 mA
    },
    // interface 0: HID, no boot interface
    {
        sizeof(USBInterfaceDescriptor),
        USBGenericDescriptor_INTERFACE,
        0,                                                      // bInterfaceNumber
        0,                                                      // bAlternateSetting
        2,                                                      // bNumEndpoints
        HIDInterfaceDescriptor_CLASS,
        0,                                                      // bInterfaceSubClass
        0,                                                      // bInterfaceProtocol
        0                                                       // iInterface
    },
    // HID descriptor: one report descriptor of 61 bytes
    {
        sizeof(HIDDescriptor),
        HIDGenericDescriptor_HID,
        HIDDescriptor_HID1_11,
        0,                                                      // bCountryCode
        1,                                                      // bNumDescriptors
        HIDGenericDescriptor_REPORT,
        HIDDKeyboardDriverDescriptors_REPORTSIZE
    },
    // endpoint 1 IN, interrupt, 4 bytes, interval 10
    {
        sizeof(USBEndpointDescriptor),
        USBGenericDescriptor_ENDPOINT,
        USBEndpointDescriptor_IN | HIDDKeyboardDriverDescriptors_INTERRUPTIN,
        USBEndpointDescriptor_INTERRUPT,
        4,
        10
    },
    // endpoint 2 OUT, interrupt, 1 byte, interval 10
    {
        sizeof(USBEndpointDescriptor),
        USBGenericDescriptor_ENDPOINT,
        HIDDKeyboardDriverDescriptors_INTERRUPTOUT,
        USBEndpointDescriptor_INTERRUPT,
        1,
        10
    }
};

const uint8_t languageIdDescriptor[] = {
    4, USBGenericDescriptor_STRING, 0x09, 0x04      // English (United States)
};

const uint8_t manufacturerDescriptor[] = {
    12, USBGenericDescriptor_STRING,
    'Q', 0, 'U', 0, 'A', 0, 'R', 0, 'N', 0
};

const uint8_t productDescriptor[] = {
    48, USBGenericDescriptor_STRING,
    'Q', 0, 'U', 0, 'A', 0, 'R', 0, 'N', 0, ' ', 0, 'K', 0, 'V', 0, '3', 0, '2', 0, ' ', 0,
    'H', 0, 'I', 0, 'D', 0, ' ', 0, 'K', 0, 'E', 0, 'Y', 0, 'B', 0, 'O', 0, 'A', 0, 'R', 0, 'D', 0
};

const uint8_t serialNumberDescriptor[] = {
    26, USBGenericDescriptor_STRING,
    '0', 0, '1', 0, '2', 0, '3', 0, '4', 0, '5', 0, '6', 0, '7', 0, '8', 0, '9', 0, 'A', 0, 'F', 0
};

static_assert(sizeof(manufacturerDescriptor) == 12, "manufacturer string is 12 bytes");
static_assert(sizeof(productDescriptor) == 48, "product string is 48 bytes");
static_assert(sizeof(serialNumberDescriptor) == 26, "serial number string is 26 bytes");

const uint8_t *const stringDescriptors[] = {
    languageIdDescriptor,
    manufacturerDescriptor,
    productDescriptor,
    serialNumberDescriptor
};

} // namespace

const uint8_t hiddReportDescriptor[HIDDKeyboardDriverDescriptors_REPORTSIZE] = {
    0x05, 0x01,     // usage page: generic desktop
    0x09, 0x06,     // usage: keyboard
    0xA1, 0x01,     // collection: application
    0x75, 0x01,     //   report size 1
    0x95, 0x08,     //   report count 8
    0x05, 0x07,     //   usage page: keyboard/keypad
    0x19, 0xE0,     //   usage minimum 0xE0
    0x29, 0xE7,     //   usage maximum 0xE7
    0x15, 0x00,     //   logical minimum 0
    0x25, 0x01,     //   logical maximum 1
    0x81, 0x02,     //   input: data, variable, absolute (modifier bits)
    0x95, 0x03,     //   report count 3
    0x75, 0x08,     //   report size 8
    0x15, 0x00,     //   logical minimum 0
    0x25, 0x53,     //   logical maximum 0x53
    0x05, 0x07,     //   usage page: keyboard/keypad
    0x19, 0x00,     //   usage minimum 0
    0x29, 0x53,     //   usage maximum 0x53
    0x81, 0x00,     //   input: data, array, absolute (key slots)
    0x95, 0x03,     //   report count 3
    0x75, 0x01,     //   report size 1
    0x05, 0x08,     //   usage page: LEDs
    0x15, 0x00,     //   logical minimum 0
    0x25, 0x01,     //   logical maximum 1
    0x19, 0x01,     //   usage minimum 1 (Num Lock)
    0x29, 0x03,     //   usage maximum 3 (Scroll Lock)
    0x91, 0x02,     //   output: data, variable, absolute (lock LEDs)
    0x95, 0x01,     //   report count 1
    0x75, 0x05,     //   report size 5
    0x91, 0x01,     //   output: constant (padding)
    0xC0            // end collection
};

const USBDDriverDescriptors hiddKeyboardDriverDescriptors = {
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
