// Board LEDs by number (0 to 2), hiding which are lit by a high and which by
// a low level. The functions are safe from interrupt handlers; LED_Toggle
// reads then writes, so a change of the same LED by an interrupt in between
// is lost.

#ifndef KV32_UTILITY_LED_H
#define KV32_UTILITY_LED_H

#include <peripherals/pio/pio.h>

// The LED pins: an LED whose kind is PIO_PINTYPE_OUT_LOW is lit by a high
// level, every other LED by a low level. Configuring an LED leaves it off.
extern const Pin pinsLeds[];
extern const unsigned int numLeds;

// Configures the LED's pin (LED off); returns PIO_Configure's result, or 0
// when led is not a board LED.
unsigned char LED_Configure(unsigned int led);

// Lights the LED; returns 1, or 0 when led is not a board LED.
unsigned char LED_Set(unsigned int led);

// Turns the LED off; returns 1, or 0 when led is not a board LED.
unsigned char LED_Clear(unsigned int led);

// Inverts the level driven on the LED's pin; returns 1, or 0 when led is
// not a board LED.
unsigned char LED_Toggle(unsigned int led);

#endif // KV32_UTILITY_LED_H
