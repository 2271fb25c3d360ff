// Hook of the keyboard driver that the program must define (there is no
// default): called in the USB interrupt after every output report, with the
// host's three lock bits, each 0 or 1.

#ifndef KV32_USB_DEVICE_HID_KEYBOARD_HIDDKEYBOARDCALLBACKS_H
#define KV32_USB_DEVICE_HID_KEYBOARD_HIDDKEYBOARDCALLBACKS_H

void HIDDKeyboardCallbacks_LedsChanged(unsigned char numLockStatus, unsigned char capsLockStatus,
                                       unsigned char scrollLockStatus);

#endif // KV32_USB_DEVICE_HID_KEYBOARD_HIDDKEYBOARDCALLBACKS_H
