// Debug serial port driver: the console of every program. Sends and
// receives single bytes by polling, without buffering, interrupts or
// time-outs, and provides the character output of the console functions.

#ifndef DBGU_H
#define DBGU_H

#include <utility/stdio.h>

// Mode register value: no parity, normal channel mode (8 data bits, 1 stop
// bit).
#define DBGU_MODE_8N1   0x800u

// Resets and sets up the port for the given mode and bit rate from master
// clock mck, all of its interrupts and DMA transfers off, then enables the
// receiver and transmitter. Called by every program after configuring the
// port's pins, and again after each change of the master clock.
void DBGU_Configure(unsigned int mode, unsigned int baudrate, unsigned int mck);

// Sends one byte; returns when it has left the transmitter. Used by fputc.
void DBGU_PutChar(unsigned char c);

// Waits for a received byte and returns it.
unsigned char DBGU_GetChar(void);

#endif // DBGU_H
