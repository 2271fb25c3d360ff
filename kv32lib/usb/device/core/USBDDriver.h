// Standard request handler: answers the chapter-9 requests on endpoint 0
// (status, features, address, descriptors, configuration, interface
// settings) from a device's descriptor set, and keeps the little state they
// need in a USBDDriver record.
//
// Each class driver embeds or owns one record and hands the handler every
// request it does not answer itself; the bare USB device program hands it
// all. The handler runs in the USB interrupt, from the request hook
// USBDCallbacks_RequestReceived. Requests it cannot serve are answered with
// a one-shot stall of endpoint 0.

#ifndef KV32_USB_DEVICE_CORE_USBDDRIVER_H
#define KV32_USB_DEVICE_CORE_USBDDRIVER_H

#include <stdint.h>

#include <usb/common/core/USBGenericRequest.h>

#include "USBDDriverDescriptors.h"

struct USBDDriver {
    // The device's descriptor set.
    const USBDDriverDescriptors *pDescriptors;
    // The current alternate setting per interface number, or null (no
    // alternate settings: GET_INTERFACE and SET_INTERFACE are stalled).
    uint8_t *pInterfaces;
    // Current configuration value, 0 = not configured.
    uint8_t cfgnum;
    // 1 after the host enabled device remote wake-up, else 0.
    uint8_t isRemoteWakeUpEnabled;
};

// Binds the record to the descriptor set and the table of alternate
// settings (or null), not configured, remote wake-up disabled. Called once
// by each class driver's initialisation and by the bare USB device program,
// before USBD_Init.
void USBDDriver_Initialize(USBDDriver *pDriver, const USBDDriverDescriptors *pDescriptors,
                           uint8_t *pInterfaces);

// Answers the standard request pRequest (valid during the call only); a
// class or vendor request handed over is stalled, whatever its code, and so
// is SET_CONFIGURATION of a value the configuration block does not have.
// Called from the request hook, in the USB interrupt.
void USBDDriver_RequestHandler(USBDDriver *pDriver, const USBGenericRequest *pRequest);

// 1 when the host has enabled device remote wake-up, else 0. Asked from the
// foreground before USBD_RemoteWakeUp.
uint8_t USBDDriver_IsRemoteWakeUpEnabled(const USBDDriver *pDriver);

#endif // KV32_USB_DEVICE_CORE_USBDDRIVER_H
