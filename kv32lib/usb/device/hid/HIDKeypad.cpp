// HID keyboard/keypad usage page helpers.

#include "HIDKeypad.h"

unsigned char HIDKeypad_IsModifierKey(unsigned char key)
{
    return (key >= HIDKeypad_LEFTCONTROL) && (key <= HIDKeypad_RIGHTGUI) ? 1 : 0;
}
