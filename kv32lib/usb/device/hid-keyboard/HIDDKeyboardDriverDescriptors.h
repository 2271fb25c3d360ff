// The descriptor set of the HID keyboard: a device whose class is given per
// interface, one configuration with one HID interface (no boot protocol),
// its HID descriptor naming the 61-byte report descriptor, interrupt IN
// endpoint 1 (4-byte input reports) and interrupt OUT endpoint 2 (1-byte
// output reports), both with interval 10. Strings: languages (0x0409),
// manufacturer "QUARN", product "QUARN KV32 HID KEYBOARD", serial number
// "0123456789AF". Product identifier 0x6127; the vendor is the build's
// KV32_USB_VENDOR_ID.

#ifndef KV32_USB_DEVICE_HID_KEYBOARD_HIDDKEYBOARDDRIVERDESCRIPTORS_H
#define KV32_USB_DEVICE_HID_KEYBOARD_HIDDKEYBOARDDRIVERDESCRIPTORS_H

#include <stdint.h>

#include <usb/common/core/USBConfigurationDescriptor.h>
#include <usb/common/core/USBEndpointDescriptor.h>
#include <usb/common/core/USBInterfaceDescriptor.h>
#include <usb/device/core/USBDDriverDescriptors.h>
#include <usb/device/hid/HIDDescriptor.h>

// Endpoints of the keyboard
#define HIDDKeyboardDriverDescriptors_INTERRUPTIN   1
#define HIDDKeyboardDriverDescriptors_INTERRUPTOUT  2

// Size of the report descriptor
#define HIDDKeyboardDriverDescriptors_REPORTSIZE    61

// The 41-byte configuration block, as the host reads it.
struct __attribute__((packed)) HIDDKeyboardDriverConfigurationDescriptors {
    USBConfigurationDescriptor configuration;
    USBInterfaceDescriptor interface;
    HIDDescriptor hid;
    USBEndpointDescriptor interruptIn;
    USBEndpointDescriptor interruptOut;
};

static_assert(sizeof(HIDDKeyboardDriverConfigurationDescriptors) == 41, "keyboard configuration block is 41 bytes");

// The keyboard's descriptor set (full-speed device and configuration, four
// strings) and its report descriptor.
extern const USBDDriverDescriptors hiddKeyboardDriverDescriptors;
extern const uint8_t hiddReportDescriptor[HIDDKeyboardDriverDescriptors_REPORTSIZE];

#endif // KV32_USB_DEVICE_HID_KEYBOARD_HIDDKEYBOARDDRIVERDESCRIPTORS_H
