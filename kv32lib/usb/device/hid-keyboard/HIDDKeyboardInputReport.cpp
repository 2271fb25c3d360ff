// Keyboard input report operations.

#include "HIDDKeyboardInputReport.h"

#include <usb/device/hid/HIDKeypad.h>
#include <utility/stdio.h>

namespace {

// The endless loop keeps a bad key from ever getting back to the press and release functions, so
// they need no error path.
[[noreturn]] void InvalidKey(uint8_t key)
{
    printf("Invalid standard key code (%d)\n\r", key);
    while (1) {
    }
}

void CheckStandardKey(uint8_t key)
{
    if (key > HIDDKeyboardInputReport_MAXSTANDARDKEY) {
        InvalidKey(key);
    }
}

// Keeps key - 0xE0 within 0 to 7 for the callers' shifts, so the bit always fits the one-byte
// field.
void CheckModifierKey(uint8_t key)
{
    if (!HIDKeypad_IsModifierKey(key)) {
        InvalidKey(key);
    }
}

} // namespace

void HIDDKeyboardInputReport_Initialize(HIDDKeyboardInputReport *report)
{
    report->bmModifierKeys = 0;
    for (unsigned i = 0; i < HIDDKeyboardInputReport_MAXKEYPRESSES; i++) {
        report->pressedKeys[i] = 0;
    }
}

void HIDDKeyboardInputReport_PressStandardKey(HIDDKeyboardInputReport *report, uint8_t key)
{
    CheckStandardKey(key);
    // Releases leave gaps instead of moving slots up: with 4, 5, 6 held and 5 released, the next
    // key lands in slot 1.
    for (unsigned i = 0; i < HIDDKeyboardInputReport_MAXKEYPRESSES; i++) {
        // An empty slot, or one of the roll-over state, is free.
        if ((report->pressedKeys[i] == 0) || (report->pressedKeys[i] == HIDKeypad_ERRORROLLOVER)) {
            report->pressedKeys[i] = key;
            return;
        }
    }
    // Reached only with three real codes held. They are overwritten, so releasing one of those
    // keys later changes nothing, and the next press takes slot 0.
    for (unsigned i = 0; i < HIDDKeyboardInputReport_MAXKEYPRESSES; i++) {
        report->pressedKeys[i] = HIDKeypad_ERRORROLLOVER;
    }
}

void HIDDKeyboardInputReport_ReleaseStandardKey(HIDDKeyboardInputReport *report, uint8_t key)
{
    CheckStandardKey(key);
    for (unsigned i = 0; i < HIDDKeyboardInputReport_MAXKEYPRESSES; i++) {
        if (report->pressedKeys[i] == key) {
            report->pressedKeys[i] = 0;
            return;
        }
    }
}

void HIDDKeyboardInputReport_PressModifierKey(HIDDKeyboardInputReport *report, uint8_t key)
{
    CheckModifierKey(key);
    // Left Shift, 0xE1, gives 1 << 1 = 0x02; the OR keeps other held modifiers.
    report->bmModifierKeys = static_cast<uint8_t>(report->bmModifierKeys | (1u << (key - HIDKeypad_LEFTCONTROL)));
}

void HIDDKeyboardInputReport_ReleaseModifierKey(HIDDKeyboardInputReport *report, uint8_t key)
{
    CheckModifierKey(key);
    // Releasing 0xE1 from 0x03 leaves 0x01.
    report->bmModifierKeys = static_cast<uint8_t>(report->bmModifierKeys & ~(1u << (key - HIDKeypad_LEFTCONTROL)));
}
