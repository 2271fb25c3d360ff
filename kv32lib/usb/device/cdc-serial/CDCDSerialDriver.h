// CDC virtual serial port driver (abstract control model): the board
// appears to the host's standard CDC class driver as a serial port, and the
// host's data arrives on the bulk OUT endpoint 1.
//
// The driver owns the device's descriptor set (CDCDSerialDriverDescriptors.h),
// answers the three line requests on endpoint 0 (SET_LINE_CODING,
// GET_LINE_CODING, SET_CONTROL_LINE_STATE) and hands every other control
// request to the standard request handler. The line settings are only
// stored and reported back. The driver defines the core's request hook
// USBDCallbacks_RequestReceived, so a program links it (as the class-driver
// archive kv32_cdc-serial) instead of defining a hook of its own.
//
// It prints no debug traces; its only messages are those of
// CDCLineCoding_Initialize.

#ifndef KV32_USB_DEVICE_CDC_SERIAL_CDCDSERIALDRIVER_H
#define KV32_USB_DEVICE_CDC_SERIAL_CDCDSERIALDRIVER_H

#include <stdint.h>

#include <usb/common/core/USBGenericRequest.h>
#include <usb/device/cdc/CDCLineCoding.h>
#include <usb/device/core/USBD.h>
#include <usb/device/core/USBDDriver.h>

// The driver's state (one private instance in the driver module).
struct CDCDSerialDriver {
    // Standard request handler state, bound to the serial descriptor set.
    USBDDriver usbdDriver;
    // Line coding as last set by the host (115200 8N1 at start).
    CDCLineCoding lineCoding;
    // Carrier activation bit (wValue bit 1) of the last SET_CONTROL_LINE_STATE.
    uint8_t isCarrierActivated;
    // Serial state, 0 from initialisation on; never changed nor sent.
    uint16_t serialState;
};

// Initialises the line coding (115200 bit/s, 1 stop bit, no parity, 8 data
// bits), the carrier flag and the serial state, binds the standard request
// handler to the descriptor set and calls USBD_Init. The device is not
// connected: the program connects it afterwards (VBus handling).
void CDCDSerialDriver_Initialize(void);

// Starts receiving host data on endpoint 1 into the size bytes at data:
// USBD_RESULT_SUCCESS when the read is armed, USBD_RESULT_LOCKED while a
// read is still pending or the endpoint is not configured (the caller
// retries). The read ends when size bytes have arrived or the host sends a
// short packet; callback(argument, status, received, remaining) then runs in
// the USB interrupt and may start the next read.
unsigned char CDCDSerialDriver_Read(void *data, unsigned int size, TransferCallback callback, void *argument);

// Handles one control request (USB interrupt): the three line requests by
// bRequest alone, everything else by the standard request handler.
void CDCDSerialDriver_RequestHandler(const USBGenericRequest *request);

#endif // KV32_USB_DEVICE_CDC_SERIAL_CDCDSERIALDRIVER_H
