// The descriptor set of one device, from which the standard request handler
// answers GET_DESCRIPTOR: device, configuration block, device qualifier and
// other-speed configuration for each speed, and the string table. Constant
// data of each class driver and program.
//
// The full-speed device descriptor and configuration block are required;
// every other member may be null (pStrings when numStrings is 0). The
// high-speed members are used only when USBD_IsHighSpeed answers 1, which
// this full-speed port never does.

#ifndef KV32_USB_DEVICE_CORE_USBDDRIVERDESCRIPTORS_H
#define KV32_USB_DEVICE_CORE_USBDDRIVERDESCRIPTORS_H

#include <stdint.h>

#include <usb/common/core/USBConfigurationDescriptor.h>
#include <usb/common/core/USBDeviceDescriptor.h>
#include <usb/common/core/USBDeviceQualifierDescriptor.h>

struct USBDDriverDescriptors {
    const USBDeviceDescriptor *pFsDevice;                 // full speed, required
    const USBConfigurationDescriptor *pFsConfiguration;   // full speed, required
    const USBDeviceQualifierDescriptor *pFsQualifier;     // may be null
    const USBConfigurationDescriptor *pFsOtherSpeed;      // may be null
    const USBDeviceDescriptor *pHsDevice;                 // high speed, may be null
    const USBConfigurationDescriptor *pHsConfiguration;
    const USBDeviceQualifierDescriptor *pHsQualifier;
    const USBConfigurationDescriptor *pHsOtherSpeed;
    // String descriptors by index, entry 0 the list of language identifiers.
    const uint8_t *const *pStrings;
    uint8_t numStrings;                                   // entries in pStrings
};

#endif // KV32_USB_DEVICE_CORE_USBDDRIVERDESCRIPTORS_H
