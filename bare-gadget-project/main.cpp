// Bare USB device program: the USB device core on its own. The board
// enumerates as a device with one configuration, one interface without
// endpoints and no function; every control request goes to the standard
// request handler. Once the host has configured the device the program
// idles while the USB interrupt keeps answering the host.
//
// The pull-up follows the VBus sense line (PB29): on while the host supplies
// bus power, off while it does not.

#include <board.h>
#include <peripherals/dbgu/dbgu.h>
#include <peripherals/pio/pio.h>
#include <peripherals/pio/pio_it.h>
#include <usb/common/core/USBConfigurationDescriptor.h>
#include <usb/common/core/USBDeviceDescriptor.h>
#include <usb/common/core/USBGenericRequest.h>
#include <usb/common/core/USBInterfaceDescriptor.h>
#include <usb/device/core/USBD.h>
#include <usb/device/core/USBDCallbacks.h>
#include <usb/device/core/USBDDriver.h>
#include <usb/device/core/USBDDriverDescriptors.h>
#include <utility/stdio.h>
#include <utility/trace.h>

namespace {

//------------------------------------------------------------------------------
// Descriptors
//------------------------------------------------------------------------------

// A configuration descriptor followed by its one interface descriptor, as
// the host reads the block.
struct __attribute__((packed)) SimpleConfigurationDescriptors {
    USBConfigurationDescriptor configuration;
    USBInterfaceDescriptor interface;
};

static_assert(sizeof(SimpleConfigurationDescriptors) == 18, "configuration block is 18 bytes");

const USBDeviceDescriptor usbDeviceDescriptor = {
    sizeof(USBDeviceDescriptor),    // bLength
    1,                              // bDescriptorType: device
    0x0200,                         // bcdUSB
    0,                              // bDeviceClass
    0,                              // bDeviceSubClass
    0,                              // bDeviceProtocol
    8,                              // bMaxPacketSize0
    KV32_USB_VENDOR_ID,             // idVendor
    0x0001,                         // idProduct
    0x0001,                         // bcdDevice
    0,                              // iManufacturer: no string
    0,                              // iProduct
    0,                              // iSerialNumber
    1                               // bNumConfigurations
};

const SimpleConfigurationDescriptors configurationDescriptors = {
    {
        sizeof(USBConfigurationDescriptor),     // bLength
        2,                                      // bDescriptorType: configuration
        sizeof(SimpleConfigurationDescriptors), // wTotalLength
        0,                                      // bNumInterfaces
        1,                                      // bConfigurationValue
        0,                                      // iConfiguration
        0xC0,                                   // bmAttributes: self-powered
        50                                      // bMaxPower: 100 mA
    },
    {
        sizeof(USBInterfaceDescriptor),         // bLength
        4,                                      // bDescriptorType: interface
        0,                                      // bInterfaceNumber
        0,                                      // bAlternateSetting
        0,                                      // bNumEndpoints
        0,                                      // bInterfaceClass
        0,                                      // bInterfaceSubClass
        0,                                      // bInterfaceProtocol
        0                                       // iInterface
    }
};

const USBDDriverDescriptors usbdDriverDescriptors = {
    &usbDeviceDescriptor,
    &configurationDescriptors.configuration,
    0,      // full-speed qualifier
    0,      // full-speed other-speed configuration
    0,      // high-speed device
    0,      // high-speed configuration
    0,      // high-speed qualifier
    0,      // high-speed other-speed configuration
    0,      // no strings
    0
};

//------------------------------------------------------------------------------
// Pins
//------------------------------------------------------------------------------

const Pin pinsDbgu[] = {PINS_DEBUG_PORT};

// VBus sense: high while the host supplies bus power.
const Pin pinVbus = PIN_VBUS;

// Follows the VBus line on every change of PB29 (pin-change interrupt).
void ISR_Vbus(const Pin *pPin)
{
    (void) pPin;
    DEBUG_TRACE("VBUS ");
    if (PIO_Get(&pinVbus)) {
        DEBUG_TRACE("conn\n\r");
        USBD_Connect();
    }
    else {
        DEBUG_TRACE("discon\n\r");
        USBD_Disconnect();
    }
}

// Configures the sense pin and its change handler, then connects or
// disconnects after the present level.
void VBus_Configure()
{
    DEBUG_TRACE("VBus configuration\n\r");

    PIO_Configure(&pinVbus, 1);
    PIO_ConfigureIt(&pinVbus, ISR_Vbus);
    PIO_EnableIt(&pinVbus);

    if (PIO_Get(&pinVbus)) {
        DEBUG_TRACE("conn\n\r");
        USBD_Connect();
    }
    else {
        USBD_Disconnect();
    }
}

} // namespace

// Standard request handler state of the device.
USBDDriver usbdDriver;

// Every control request goes to the standard request handler.
void USBDCallbacks_RequestReceived(const USBGenericRequest *request)
{
    USBDDriver_RequestHandler(&usbdDriver, request);
}

int main(void)
{
    PIO_Configure(pinsDbgu, sizeof(pinsDbgu) / sizeof(pinsDbgu[0]));
    DBGU_Configure(DBGU_MODE_8N1, CONSOLE_BITRATE, BOARD_MASTER_CLOCK);
    printf("-- Bare Gadget Project 1.4 --\n\r");

    PIO_InitializeInterrupts(0);
    VBus_Configure();

    printf("USB initialization\n\r");
    USBDDriver_Initialize(&usbdDriver, &usbdDriverDescriptors, 0);
    USBD_Init();

    // USBD_Init switched the pull-up off: connect again after VBus.
    printf("Connecting device\n\r");
    VBus_Configure();

    while (USBD_GetState() < USBD_DEVSTATE_CONFIGURED) {
    }

    while (1) {
    }
}
