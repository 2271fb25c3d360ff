// Event hooks of the USB device port driver. Each is an ordinary external
// function bound at link time: the core's own definitions (USBDCallbacks.cpp)
// are weak, so a class driver or a program that defines a function of the
// same name replaces them. The request hook has no default definition: every
// USB program links exactly one, and a program without one does not link.
//
// All hooks run without locks and return nothing.

#ifndef KV32_USB_DEVICE_CORE_USBDCALLBACKS_H
#define KV32_USB_DEVICE_CORE_USBDCALLBACKS_H

#include <usb/common/core/USBGenericRequest.h>

// Called by USBD_Init as its last step, in the foreground. Default: installs
// USBD_InterruptHandler on AIC_SRC_UDP at priority 0, level-sensitive, and
// enables the source.
void USBDCallbacks_Initialized(void);

// Called by the port interrupt at the end of a bus reset, after endpoint 0
// has been configured and before the end-of-reset flag is cleared. Default:
// nothing.
void USBDCallbacks_Reset(void);

// Called by the port interrupt on suspend, after the port has been powered
// down. Default: switches the awake and activity LEDs off.
void USBDCallbacks_Suspended(void);

// Called by the port interrupt on every wake-up or resume, before the state
// is restored. Default: configures the awake and activity LEDs, lights the
// awake LED and switches the activity LED off.
void USBDCallbacks_Resumed(void);

// Called by the port interrupt for every SETUP packet received on endpoint
// 0; pRequest is valid during the call only. No default: defined by the
// class driver or the program that is linked (which answers its own requests
// and hands the others to USBDDriver_RequestHandler).
void USBDCallbacks_RequestReceived(const USBGenericRequest *pRequest);

#endif // KV32_USB_DEVICE_CORE_USBDCALLBACKS_H
