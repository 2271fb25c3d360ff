// The keyboard's 1-byte output report: the host's lock LEDs, bit 0 Num
// Lock, bit 1 Caps Lock, bit 2 Scroll Lock, bits 3 to 7 padding.

#ifndef KV32_USB_DEVICE_HID_KEYBOARD_HIDDKEYBOARDOUTPUTREPORT_H
#define KV32_USB_DEVICE_HID_KEYBOARD_HIDDKEYBOARDOUTPUTREPORT_H

#include <stdint.h>

struct __attribute__((packed)) HIDDKeyboardOutputReport {
    uint8_t numLockStatus:1;
    uint8_t capsLockStatus:1;
    uint8_t scrollLockStatus:1;
    uint8_t padding:5;
};

static_assert(sizeof(HIDDKeyboardOutputReport) == 1, "output report is 1 byte");

// All bits 0 (the whole byte).
void HIDDKeyboardOutputReport_Initialize(HIDDKeyboardOutputReport *report);

// The lock bits, each 0 or 1.
uint8_t HIDDKeyboardOutputReport_GetNumLockStatus(const HIDDKeyboardOutputReport *report);
uint8_t HIDDKeyboardOutputReport_GetCapsLockStatus(const HIDDKeyboardOutputReport *report);
uint8_t HIDDKeyboardOutputReport_GetScrollLockStatus(const HIDDKeyboardOutputReport *report);

#endif // KV32_USB_DEVICE_HID_KEYBOARD_HIDDKEYBOARDOUTPUTREPORT_H
