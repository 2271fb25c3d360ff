// Board LEDs.

#include "led.h"

// The order of the entries in PINS_LEDS gives each LED its number, and numLeds is derived from the
// same list, so the range checks follow it.
const Pin pinsLeds[] = {PINS_LEDS};
const unsigned int numLeds = sizeof(pinsLeds) / sizeof(pinsLeds[0]);

unsigned char LED_Configure(unsigned int led)
{
    if (led >= numLeds) {
        return 0;
    }
    return PIO_Configure(&pinsLeds[led], 1);
}

unsigned char LED_Set(unsigned int led)
{
    if (led >= numLeds) {
        return 0;
    }
    // The pin kind tells the off level, so lighting drives the opposite one.
    if (pinsLeds[led].type == PIO_PINTYPE_OUT_LOW) {
        PIO_Set(&pinsLeds[led]);
    }
    else {
        PIO_Clear(&pinsLeds[led]);
    }
    return 1;
}

unsigned char LED_Clear(unsigned int led)
{
    if (led >= numLeds) {
        return 0;
    }
    if (pinsLeds[led].type == PIO_PINTYPE_OUT_LOW) {
        PIO_Clear(&pinsLeds[led]);
    }
    else {
        PIO_Set(&pinsLeds[led]);
    }
    return 1;
}

unsigned char LED_Toggle(unsigned int led)
{
    if (led >= numLeds) {
        return 0;
    }
    // Inverting needs only the level now driven, so the pin kind is not consulted.
    if (PIO_GetOutputDataStatus(&pinsLeds[led])) {
        PIO_Clear(&pinsLeds[led]);
    }
    else {
        PIO_Set(&pinsLeds[led]);
    }
    return 1;
}
