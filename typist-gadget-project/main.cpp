// Keyboard program: the board as a USB keyboard with four keys. Each push
// button stands for one key code; pressing or releasing a button sends a new
// input report through the HID keyboard driver. The host's Num Lock state
// comes back in the output report and drives LED 2.
//
// The buttons are polled in the foreground loop: no button interrupt, no
// debouncing, so every level change the scan sees is a key change. All
// changes seen in one pass go out in one report, presses first, then
// releases, in button order within each list.
//
// The pull-up follows the VBus sense line (PB29): on while the host supplies
// bus power, off while it does not.

#include <board.h>
#include <peripherals/dbgu/dbgu.h>
#include <peripherals/pio/pio.h>
#include <peripherals/pio/pio_it.h>
#include <usb/device/core/USBD.h>
#include <usb/device/hid-keyboard/HIDDKeyboardCallbacks.h>
#include <usb/device/hid-keyboard/HIDDKeyboardDriver.h>
#include <usb/device/hid/HIDKeypad.h>
#include <utility/led.h>
#include <utility/stdio.h>
#include <utility/string.h>
#include <utility/trace.h>

namespace {

//------------------------------------------------------------------------------
// Definitions
//------------------------------------------------------------------------------

// Number of keys (push buttons)
#define NUM_KEYS            4

// LED that follows the host's Num Lock
#define LED_NUMLOCK         2

//------------------------------------------------------------------------------
// Pins and keys
//------------------------------------------------------------------------------

const Pin pinsDbgu[] = {PINS_DEBUG_PORT};

// The four buttons: inputs with pull-up, low while held.
const Pin pinsPushButtons[NUM_KEYS] = {PINS_BUTTONS};

// Key code of each button: letter a, keypad Num Lock, digit 9, right shift.
const unsigned char keyCodes[NUM_KEYS] = {
    HIDKeypad_A,
    HIDKeypad_NUMLOCK,
    HIDKeypad_9,
    HIDKeypad_RIGHTSHIFT
};

// Last level seen on each button's line: 1 released, 0 pressed.
unsigned char keyStatus[NUM_KEYS];

// VBus sense: high while the host supplies bus power.
const Pin pinVbus = PIN_VBUS;

//------------------------------------------------------------------------------
// VBus
//------------------------------------------------------------------------------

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

//------------------------------------------------------------------------------
// Keyboard driver hook
//------------------------------------------------------------------------------

// The host's lock LEDs (USB interrupt): Num Lock drives LED 2; Caps Lock and
// Scroll Lock are ignored.
void HIDDKeyboardCallbacks_LedsChanged(unsigned char numLockStatus, unsigned char capsLockStatus,
                                       unsigned char scrollLockStatus)
{
    (void) capsLockStatus;
    (void) scrollLockStatus;
    if (numLockStatus) {
        LED_Set(LED_NUMLOCK);
    }
    else {
        LED_Clear(LED_NUMLOCK);
    }
}

//------------------------------------------------------------------------------
// Main
//------------------------------------------------------------------------------

int main(void)
{
    PIO_Configure(pinsDbgu, sizeof(pinsDbgu) / sizeof(pinsDbgu[0]));
    DBGU_Configure(DBGU_MODE_8N1, CONSOLE_BITRATE, BOARD_MASTER_CLOCK);
    printf("-- Typist Gadget Project 1.4 --\n\r");

    PIO_InitializeInterrupts(0);
    PIO_Configure(pinsPushButtons, NUM_KEYS);
    memset(keyStatus, 1, sizeof(keyStatus));
    LED_Configure(LED_NUMLOCK);

    HIDDKeyboardDriver_Initialize();
    VBus_Configure();

    while (USBD_GetState() < USBD_DEVSTATE_CONFIGURED) {
    }

    while (1) {
        unsigned char pressedKeys[NUM_KEYS];
        unsigned char releasedKeys[NUM_KEYS];
        unsigned char pressedKeysSize = 0;
        unsigned char releasedKeysSize = 0;

        for (unsigned int i = 0; i < NUM_KEYS; i++) {
            const unsigned char level = PIO_Get(&pinsPushButtons[i]);
            if (level == keyStatus[i]) {
                continue;
            }
            keyStatus[i] = level;
            if (level == 0) {
                printf("-I- Key %u has been pressed\n\r", i);
                pressedKeys[pressedKeysSize++] = keyCodes[i];
                HIDDKeyboardDriver_RemoteWakeUp();
            }
            else {
                printf("-I- Key %u has been released\n\r", i);
                releasedKeys[releasedKeysSize++] = keyCodes[i];
            }
        }

        // A refusal leaves the report unchanged (the driver applies the
        // changes only to the report it sends): the same lists again.
        if ((pressedKeysSize != 0) || (releasedKeysSize != 0)) {
            while (HIDDKeyboardDriver_ChangeKeys(pressedKeys, pressedKeysSize, releasedKeys, releasedKeysSize)
                   != USBD_RESULT_SUCCESS) {
            }
        }
    }
}
