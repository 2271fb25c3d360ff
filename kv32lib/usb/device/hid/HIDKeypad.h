// Key codes of the HID keyboard/keypad usage page that the keyboard driver
// and program use: the standard keys 0x00 to 0x53 go into the input report's
// key slots, the eight modifier keys 0xE0 to 0xE7 into its modifier bits.

#ifndef KV32_USB_DEVICE_HID_HIDKEYPAD_H
#define KV32_USB_DEVICE_HID_HIDKEYPAD_H

#define HIDKeypad_ERRORROLLOVER     0x01    // the slots' value when too many keys are down
#define HIDKeypad_A                 0x04
#define HIDKeypad_9                 0x26
#define HIDKeypad_NUMLOCK           0x53    // keypad Num Lock, the highest standard key used

#define HIDKeypad_LEFTCONTROL       0xE0
#define HIDKeypad_LEFTSHIFT         0xE1
#define HIDKeypad_LEFTALT           0xE2
#define HIDKeypad_LEFTGUI           0xE3
#define HIDKeypad_RIGHTCONTROL      0xE4
#define HIDKeypad_RIGHTSHIFT        0xE5
#define HIDKeypad_RIGHTALT          0xE6
#define HIDKeypad_RIGHTGUI          0xE7

// 1 when key is a modifier key (0xE0 to 0xE7), else 0.
unsigned char HIDKeypad_IsModifierKey(unsigned char key);

#endif // KV32_USB_DEVICE_HID_HIDKEYPAD_H
