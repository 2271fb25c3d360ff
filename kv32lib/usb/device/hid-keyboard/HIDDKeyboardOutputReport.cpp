// Keyboard output report operations.

#include "HIDDKeyboardOutputReport.h"

// Clears the report through a byte pointer, so the padding bits become 0 together with the three
// lock bits that the getters read straight from their bit-fields.
void HIDDKeyboardOutputReport_Initialize(HIDDKeyboardOutputReport *report)
{
    *reinterpret_cast<uint8_t *>(report) = 0;
}

uint8_t HIDDKeyboardOutputReport_GetNumLockStatus(const HIDDKeyboardOutputReport *report)
{
    return report->numLockStatus;
}

uint8_t HIDDKeyboardOutputReport_GetCapsLockStatus(const HIDDKeyboardOutputReport *report)
{
    return report->capsLockStatus;
}

uint8_t HIDDKeyboardOutputReport_GetScrollLockStatus(const HIDDKeyboardOutputReport *report)
{
    return report->scrollLockStatus;
}
