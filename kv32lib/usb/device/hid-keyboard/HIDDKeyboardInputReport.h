// The keyboard's 4-byte input report, exactly as sent on the wire (no
// report identifier, no reserved byte): the modifier bits and three key
// slots, and the operations that press and release keys in it.

#ifndef KV32_USB_DEVICE_HID_KEYBOARD_HIDDKEYBOARDINPUTREPORT_H
#define KV32_USB_DEVICE_HID_KEYBOARD_HIDDKEYBOARDINPUTREPORT_H

#include <stdint.h>

// Number of key slots, and the highest standard key code the report takes
#define HIDDKeyboardInputReport_MAXKEYPRESSES   3
#define HIDDKeyboardInputReport_MAXSTANDARDKEY  0x53

struct __attribute__((packed)) HIDDKeyboardInputReport {
    // Bit n set while modifier key 0xE0 + n is down.
    uint8_t bmModifierKeys;
    // Key codes 0x00 to 0x53, 0 for an empty slot; all three 1
    // (ErrorRollOver) when a fourth key was pressed.
    uint8_t pressedKeys[HIDDKeyboardInputReport_MAXKEYPRESSES];
};

static_assert(sizeof(HIDDKeyboardInputReport) == 4, "input report is 4 bytes");

// No key down: modifier bits and the three slots 0.
void HIDDKeyboardInputReport_Initialize(HIDDKeyboardInputReport *report);

// Puts a standard key into the first slot, in order 0, 1, 2, that holds 0 or
// 1 (a key already in a slot is not looked for, so it can take a second
// one); when no slot holds 0 or 1, sets all three to 1 (ErrorRollOver) and
// does not store the key. A key above 0x53 prints "Invalid standard key
// code (%d)\n\r" and halts.
void HIDDKeyboardInputReport_PressStandardKey(HIDDKeyboardInputReport *report, uint8_t key);

// Empties the first slot, in order 0, 1, 2, that holds the key, only that
// one; a key in no slot changes nothing. A key above 0x53 prints the same
// message and halts.
void HIDDKeyboardInputReport_ReleaseStandardKey(HIDDKeyboardInputReport *report, uint8_t key);

// Sets or clears bit key - 0xE0 of the modifier bits. A key outside 0xE0 to
// 0xE7 prints "Invalid standard key code (%d)\n\r" and halts.
void HIDDKeyboardInputReport_PressModifierKey(HIDDKeyboardInputReport *report, uint8_t key);
void HIDDKeyboardInputReport_ReleaseModifierKey(HIDDKeyboardInputReport *report, uint8_t key);

#endif // KV32_USB_DEVICE_HID_KEYBOARD_HIDDKEYBOARDINPUTREPORT_H
