// Hooks of the standard request handler, bound at link time: the defaults
// (USBDDriverCallbacks.cpp) are weak and do nothing but trace; a class
// driver that must act on a change defines a function of the same name.

#ifndef KV32_USB_DEVICE_CORE_USBDDRIVERCALLBACKS_H
#define KV32_USB_DEVICE_CORE_USBDDRIVERCALLBACKS_H

#include <stdint.h>

// Called in the USB interrupt when the status stage of SET_CONFIGURATION has
// completed, with the configuration value the host selected (0: none).
void USBDDriverCallbacks_ConfigurationChanged(uint8_t cfgnum);

// Called in the USB interrupt by SET_INTERFACE when the alternate setting of
// an interface changes (only for a driver that keeps a table of settings).
void USBDDriverCallbacks_InterfaceSettingChanged(uint8_t interface, uint8_t setting);

#endif // KV32_USB_DEVICE_CORE_USBDDRIVERCALLBACKS_H
