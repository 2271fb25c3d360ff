// Default definitions of the standard request handler's hooks: weak, so that
// a class driver's definition replaces them. Both only trace.

#include "USBDDriverCallbacks.h"

#include <utility/trace.h>

__attribute__((weak)) void USBDDriverCallbacks_ConfigurationChanged(uint8_t cfgnum)
{
    (void) cfgnum;
    DEBUG_TRACE("ConfigurationChanged ");
}

__attribute__((weak)) void USBDDriverCallbacks_InterfaceSettingChanged(uint8_t interface, uint8_t setting)
{
    (void) interface;
    (void) setting;
    DEBUG_TRACE("InterfaceSettingChanged ");
}
