// HID keyboard driver check image: the keyboard driver with its own
// descriptor set and hooks. main sets up the console and the driver,
// connects the device and returns; the host then drives the bus and calls
// the t_* entry points.
//
// t_ChangeKeys takes its key lists from pressedKeys and releasedKeys, which
// the host fills. The LED hook appends (num, caps, scroll) to ledsLog.

#include <board.h>
#include "test_image.h"
#include <usb/device/core/USBD.h>
#include <usb/device/hid-keyboard/HIDDKeyboardCallbacks.h>
#include <usb/device/hid-keyboard/HIDDKeyboardDriver.h>

extern "C" {

struct LedsEntry {
    uint32_t num;
    uint32_t caps;
    uint32_t scroll;
};

const unsigned LOG_SIZE = 16;

LedsEntry ledsLog[LOG_SIZE];
volatile uint32_t ledsCount;
unsigned char pressedKeys[8];
unsigned char releasedKeys[8];

uint32_t t_ChangeKeys(uint32_t pressedSize, uint32_t releasedSize)
{
    return HIDDKeyboardDriver_ChangeKeys(pressedKeys, static_cast<unsigned char>(pressedSize), releasedKeys,
                                         static_cast<unsigned char>(releasedSize));
}

void t_RemoteWakeUp() { HIDDKeyboardDriver_RemoteWakeUp(); }
uint32_t t_GetState() { return USBD_GetState(); }

} // extern "C"

void HIDDKeyboardCallbacks_LedsChanged(unsigned char numLockStatus, unsigned char capsLockStatus,
                                       unsigned char scrollLockStatus)
{
    if (ledsCount < LOG_SIZE) {
        LedsEntry &entry = ledsLog[ledsCount];
        entry.num = numLockStatus;
        entry.caps = capsLockStatus;
        entry.scroll = scrollLockStatus;
    }
    ledsCount = ledsCount + 1;
}

namespace {
void *const volatile keep[] = {KEEP(t_ChangeKeys), KEEP(t_RemoteWakeUp), KEEP(t_GetState)};
} // namespace

int main()
{
    setUpConsole();
    keepLinked(keep);
    HIDDKeyboardDriver_Initialize();
    USBD_Connect();
    return 0;
}
