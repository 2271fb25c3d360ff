// The descriptor set of the mass-storage disk: a device whose class is given
// per interface, one configuration with one bulk-only mass-storage
// interface (SCSI transparent command set), bulk OUT endpoint 1 and bulk IN
// endpoint 2 of 64 bytes. Strings: languages (0x0409), manufacturer
// "QUARN", product "QUARN KV32 MSD", serial number "0123456789AB". Product
// identifier 0x6129; the vendor is the build's KV32_USB_VENDOR_ID.

#ifndef KV32_USB_DEVICE_MASSSTORAGE_MSDDRIVERDESCRIPTORS_H
#define KV32_USB_DEVICE_MASSSTORAGE_MSDDRIVERDESCRIPTORS_H

#include <usb/common/core/USBConfigurationDescriptor.h>
#include <usb/common/core/USBEndpointDescriptor.h>
#include <usb/common/core/USBInterfaceDescriptor.h>
#include <usb/device/core/USBDDriverDescriptors.h>

#define MSDDriverDescriptors_BULKOUT 1
#define MSDDriverDescriptors_BULKIN  2

// The 32-byte configuration block, as the host reads it.
struct __attribute__((packed)) MSDConfigurationDescriptors {
    USBConfigurationDescriptor configuration;
    USBInterfaceDescriptor interface;
    USBEndpointDescriptor bulkOut;
    USBEndpointDescriptor bulkIn;
};

static_assert(sizeof(MSDConfigurationDescriptors) == 32, "mass-storage configuration block is 32 bytes");

extern const USBDDriverDescriptors msdDriverDescriptors;

#endif // KV32_USB_DEVICE_MASSSTORAGE_MSDDRIVERDESCRIPTORS_H
