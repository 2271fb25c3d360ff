// The descriptor set of the CDC virtual serial port: a communications
// device (class 0x02) with one configuration of two interfaces, the
// abstract-control-model communication interface 0 with its functional
// descriptors and the notification endpoint 3 (interrupt IN, 64 bytes,
// interval 10), and the data interface 1 with bulk OUT endpoint 1 and bulk
// IN endpoint 2 (64 bytes each). Strings: the languages (0x0409) and the
// product "KV32USBSerial". Product identifier 0x6119; the vendor is the
// build's KV32_USB_VENDOR_ID.

#ifndef KV32_USB_DEVICE_CDC_SERIAL_CDCDSERIALDRIVERDESCRIPTORS_H
#define KV32_USB_DEVICE_CDC_SERIAL_CDCDSERIALDRIVERDESCRIPTORS_H

#include <usb/common/core/USBConfigurationDescriptor.h>
#include <usb/common/core/USBEndpointDescriptor.h>
#include <usb/common/core/USBInterfaceDescriptor.h>
#include <usb/device/cdc/CDCDescriptors.h>
#include <usb/device/core/USBDDriverDescriptors.h>

// Endpoints of the serial port
#define CDCDSerialDriverDescriptors_DATAOUT         1
#define CDCDSerialDriverDescriptors_DATAIN          2
#define CDCDSerialDriverDescriptors_NOTIFICATION    3

// The 67-byte configuration block, as the host reads it.
struct __attribute__((packed)) CDCDSerialDriverConfigurationDescriptors {
    USBConfigurationDescriptor configuration;
    USBInterfaceDescriptor communication;
    CDCHeaderDescriptor header;
    CDCCallManagementDescriptor callManagement;
    CDCAbstractControlManagementDescriptor abstractControlManagement;
    CDCUnionDescriptor union1;
    USBEndpointDescriptor notification;
    USBInterfaceDescriptor data;
    USBEndpointDescriptor dataOut;
    USBEndpointDescriptor dataIn;
};

static_assert(sizeof(CDCDSerialDriverConfigurationDescriptors) == 67, "serial configuration block is 67 bytes");

// The serial port's descriptor set (full-speed device and configuration,
// two strings).
extern const USBDDriverDescriptors cdcdSerialDriverDescriptors;

#endif // KV32_USB_DEVICE_CDC_SERIAL_CDCDSERIALDRIVERDESCRIPTORS_H
