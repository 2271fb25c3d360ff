// Descriptor set of the mass-storage disk (constant data).

#include <usb/device/massstorage/MSDDriverDescriptors.h>

#include <usb/common/core/USBDeviceDescriptor.h>
#include <usb/common/core/USBGenericDescriptor.h>
#include <usb/common/core/USBEndpointDescriptor.h>

namespace {

// Supplies the constant tables from which the host learns what the device is. msdDriverDescriptors
// gathers them by address and is the one name here that other files can link to. The records refer
// to each other by number: the string indices in the device record are positions in
// stringDescriptors, and the endpoint addresses come from the macros in the header, so related
// entries have to change together.
const USBDeviceDescriptor deviceDescriptor = {
    sizeof(USBDeviceDescriptor),    // bLength
    USBGenericDescriptor_DEVICE,    // bDescriptorType
    0x0200,                         // bcdUSB
    0,                              // bDeviceClass: given per interface
    0,                              // bDeviceSubClass
    0,                              // bDeviceProtocol
    8,                              // bMaxPacketSize0
    KV32_USB_VENDOR_ID,             // idVendor
    0x6129,                         // idProduct
    0x0100,                         // bcdDevice
    1,                              // iManufacturer
    2,                              // iProduct
    3,                              // iSerialNumber
    1                               // bNumConfigurations
};

// The members lie back to back, so wTotalLength covers the whole packed block: 9 + 9 + 7 + 7 = 32
// bytes. bNumEndpoints must match the endpoint records that follow. The current is given in units
// of 2 mA, hence 50 for 100 mA. The endpoint numbers must agree with SBC_EP_OUT and SBC_EP_IN in
// the SCSI layer.
const MSDConfigurationDescriptors configurationDescriptorsFS = {
    {
        sizeof(USBConfigurationDescriptor),
        USBGenericDescriptor_CONFIGURATION,
        sizeof(MSDConfigurationDescriptors),    // wTotalLength 32
        1,                                      // bNumInterfaces
        1,                                      // bConfigurationValue
        0,                                      // iConfiguration
        0xC0,                                   // self-powered, no remote wake-up
        50                                      // 100 mA
    },
    {
        sizeof(USBInterfaceDescriptor),
        USBGenericDescriptor_INTERFACE,
        0,                                      // bInterfaceNumber
        0,                                      // bAlternateSetting
        2,                                      // bNumEndpoints
        0x08,                                   // mass storage
        0x06,                                   // SCSI transparent command set
        0x50,                                   // bulk-only transport
        0                                       // iInterface
    },
    {
        sizeof(USBEndpointDescriptor),
        USBGenericDescriptor_ENDPOINT,
        MSDDriverDescriptors_BULKOUT,
        USBEndpointDescriptor_BULK,
        64,
        0
    },
    {
        sizeof(USBEndpointDescriptor),
        USBGenericDescriptor_ENDPOINT,
        USBEndpointDescriptor_IN | MSDDriverDescriptors_BULKIN,
        USBEndpointDescriptor_BULK,
        64,
        0
    }
};

// String index 0 holds language identifiers, not text. Length 4 is two header bytes plus one
// 16-bit identifier, low byte first.
const uint8_t languageIdDescriptor[] = {
    4, USBGenericDescriptor_STRING, 0x09, 0x04      // English (United States)
};

// Text is UTF-16 with the low byte first and no terminator: 2 header bytes + 5 characters * 2 =
// 12.
const uint8_t manufacturerDescriptor[] = {
    12, USBGenericDescriptor_STRING,
    'Q', 0, 'U', 0, 'A', 0, 'R', 0, 'N', 0
};

const uint8_t productDescriptor[] = {
    30, USBGenericDescriptor_STRING,
    'Q', 0, 'U', 0, 'A', 0, 'R', 0, 'N', 0, ' ', 0, 'K', 0, 'V', 0, '3', 0, '2', 0, ' ', 0,
    'M', 0, 'S', 0, 'D', 0
};

const uint8_t serialNumberDescriptor[] = {
    26, USBGenericDescriptor_STRING,
    '0', 0, '1', 0, '2', 0, '3', 0, '4', 0, '5', 0, '6', 0, '7', 0, '8', 0, '9', 0, 'A', 0, 'B', 0
};

// These checks compare array sizes with literals, not with the leading length bytes, so a changed
// text needs both numbers updated.
static_assert(sizeof(manufacturerDescriptor) == 12, "manufacturer string is 12 bytes");
static_assert(sizeof(productDescriptor) == 30, "product string is 30 bytes");
static_assert(sizeof(serialNumberDescriptor) == 26, "serial number string is 26 bytes");

// The order is fixed by iManufacturer 1, iProduct 2 and iSerialNumber 3.
const uint8_t *const stringDescriptors[] = {
    languageIdDescriptor,
    manufacturerDescriptor,
    productDescriptor,
    serialNumberDescriptor
};

} // namespace

// The configuration pointer addresses the first member of the packed block, so the interface and
// endpoint records follow it in memory. The zero entries leave this a full-speed-only device.
const USBDDriverDescriptors msdDriverDescriptors = {
    &deviceDescriptor,
    &configurationDescriptorsFS.configuration,
    0,      // full-speed qualifier
    0,      // full-speed other-speed configuration
    0,      // high-speed device
    0,      // high-speed configuration
    0,      // high-speed qualifier
    0,      // high-speed other-speed configuration
    stringDescriptors,
    sizeof(stringDescriptors) / sizeof(stringDescriptors[0])
};
