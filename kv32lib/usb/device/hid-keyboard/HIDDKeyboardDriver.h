// HID keyboard driver: the board appears to the host as a USB keyboard.
//
// The program tells the driver which keys went down and up; the driver keeps
// the 4-byte input report and sends it on the interrupt IN endpoint 1. The
// host's lock LEDs come back as the 1-byte output report, on the interrupt
// OUT endpoint 2 or with SET_REPORT on endpoint 0; the driver hands the three
// bits to the program's hook HIDDKeyboardCallbacks_LedsChanged (which the
// program must define). The driver owns the descriptor set with the report
// descriptor (HIDDKeyboardDriverDescriptors.h), answers the HID class
// requests and the HID GET_DESCRIPTOR requests, and passes every other
// request to the standard request handler.
//
// The driver defines the core's hooks USBDCallbacks_RequestReceived and
// USBDDriverCallbacks_ConfigurationChanged, so a program links it (as the
// class-driver archive kv32_hid-keyboard) instead of defining them.
//
// Debug traces (trace builds): "NewReq ", "gReport ", "In ", "Out ",
// "gIdle ", "sReport ", "sIdle(%d) ", "HID ", "Report ", "oReport ".

#ifndef KV32_USB_DEVICE_HID_KEYBOARD_HIDDKEYBOARDDRIVER_H
#define KV32_USB_DEVICE_HID_KEYBOARD_HIDDKEYBOARDDRIVER_H

#include <stdint.h>

#include <usb/common/core/USBGenericRequest.h>
#include <usb/device/core/USBDDriver.h>
#include "HIDDKeyboardInputReport.h"
#include "HIDDKeyboardOutputReport.h"

// The driver's state (one private instance in the driver module).
struct HIDDKeyboardDriver {
    // Standard request handler state, bound to the keyboard descriptor set.
    USBDDriver usbdDriver;
    // Duration of the last SET_IDLE (stored and reported only).
    uint8_t inputReportIdleRate;
    // The keys down, as last sent.
    HIDDKeyboardInputReport inputReport;
    // The host's lock LEDs, as last received.
    HIDDKeyboardOutputReport outputReport;
};

// No key down, all lock bits 0, idle rate 0; binds the standard request
// handler to the descriptor set and calls USBD_Init. The program connects
// the device afterwards (VBus handling).
void HIDDKeyboardDriver_Initialize(void);

// Applies the presses, then the releases, to the input report and starts
// sending it on endpoint 1: USBD_RESULT_SUCCESS, or USBD_RESULT_LOCKED while
// the previous report still waits for the host (or the endpoint is not
// configured). A modifier code (0xE0 to 0xE7) sets or clears its modifier
// bit, any other code takes or frees a key slot. Called from the foreground.
//
// A refused call leaves the input report as it was: the changes are applied
// to a copy, which is sent, and kept only once the send has started. The
// keyboard program retries a refusal with the same lists, which then apply
// exactly once. The kept report is stored with IRQ masked for those few
// instructions, so a GET_REPORT in the USB interrupt sees the report before
// or after the change, never half of it.
unsigned char HIDDKeyboardDriver_ChangeKeys(unsigned char *pressedKeys, unsigned char pressedKeysSize,
                                           unsigned char *releasedKeys, unsigned char releasedKeysSize);

// Signals remote wake-up to the host (USBD_RemoteWakeUp) when the host has
// enabled it with SET_FEATURE; otherwise does nothing. Foreground.
void HIDDKeyboardDriver_RemoteWakeUp(void);

// Handles one control request (USB interrupt).
void HIDDKeyboardDriver_RequestHandler(const USBGenericRequest *request);

#endif // KV32_USB_DEVICE_HID_KEYBOARD_HIDDKEYBOARDDRIVER_H
