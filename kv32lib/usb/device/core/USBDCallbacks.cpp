// Default definitions of the port driver's event hooks. They are weak: a
// class driver or a program that defines a hook of the same name replaces
// the default. USBDCallbacks_RequestReceived has none on purpose.

#include "USBDCallbacks.h"
#include "USBD.h"

#include <board.h>
#include <peripherals/aic/aic.h>
#include <utility/led.h>

__attribute__((weak)) void USBDCallbacks_Initialized(void)
{
    AIC_ConfigureIT(AIC_SRC_UDP, AIC_MODE_LEVEL_PRIO0, USBD_InterruptHandler);
    AIC_EnableIT(AIC_SRC_UDP);
}

__attribute__((weak)) void USBDCallbacks_Reset(void)
{
}

__attribute__((weak)) void USBDCallbacks_Suspended(void)
{
    LED_Clear(USBD_LED_AWAKE);
    LED_Clear(USBD_LED_ACTIVITY);
}

__attribute__((weak)) void USBDCallbacks_Resumed(void)
{
    LED_Configure(USBD_LED_AWAKE);
    LED_Set(USBD_LED_AWAKE);
    LED_Configure(USBD_LED_ACTIVITY);
    LED_Clear(USBD_LED_ACTIVITY);
}
