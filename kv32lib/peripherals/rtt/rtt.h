// Real-time timer driver: a 32-bit counter on the 32.768 kHz slow clock
// behind a 16-bit prescaler, with an alarm. Every function takes the
// timer's register record (RTT_REGS in board.h).
//
// The timer shares the system interrupt source AIC_SRC_SYSTEM with the
// periodic interval timer; the program's system interrupt handler is the one
// place that reads the status.

#ifndef RTT_H
#define RTT_H

#include <stddef.h>
#include <board.h>

// Register block of the real-time timer.
struct KV32S_RTTC {
    volatile unsigned int RTTC_RTMR;    // 0x00 mode
    volatile unsigned int RTTC_RTAR;    // 0x04 alarm
    volatile unsigned int RTTC_RTVR;    // 0x08 counter value
    volatile unsigned int RTTC_RTSR;    // 0x0C status (reading clears it)
};

static_assert(offsetof(KV32S_RTTC, RTTC_RTMR) == 0x00, "RTTC_RTMR");
static_assert(offsetof(KV32S_RTTC, RTTC_RTAR) == 0x04, "RTTC_RTAR");
static_assert(offsetof(KV32S_RTTC, RTTC_RTVR) == 0x08, "RTTC_RTVR");
static_assert(offsetof(KV32S_RTTC, RTTC_RTSR) == 0x0C, "RTTC_RTSR");

// Prescaler values: one increment a second, or (0 standing for 65536) one
// every 2 seconds.
#define RTT_PRESCALE_1S         0x8000u
#define RTT_PRESCALE_2S         0x0u

// Interrupt enables of the mode register
#define RTT_IT_ALARM            0x10000u
#define RTT_IT_INCREMENT        0x20000u

// Mode register: restart the counter from 0
#define RTT_RESTART             0x40000u

// Status bits
#define RTT_STATUS_ALARM        (1u << 0)
#define RTT_STATUS_INCREMENT    (1u << 1)

// Sets the prescaler and restarts the counter from 0; clears both interrupt
// enables, so RTT_EnableIT must follow when an interrupt is wanted.
void RTT_SetPrescaler(KV32S_RTTC *rtt, unsigned short prescaler);

// Returns the counter (one read).
unsigned int RTT_GetTime(KV32S_RTTC *rtt);

// Enables the interrupts in sources (RTT_IT_ALARM and/or RTT_IT_INCREMENT).
// Reads, modifies and writes the mode register: call it from the
// foreground. A prescaler or restart bit in sources prints
// "RTT_EnableIT: Wrong sources value.\n\r" and halts.
void RTT_EnableIT(KV32S_RTTC *rtt, unsigned int sources);

// Returns the status; the read clears it.
unsigned int RTT_GetStatus(KV32S_RTTC *rtt);

// Sets the alarm so that the alarm status rises when the counter reaches
// time (greater than 0; 0 fails the sanity check and halts).
void RTT_SetAlarm(KV32S_RTTC *pRtt, unsigned int time);

#endif // RTT_H
