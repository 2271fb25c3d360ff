// Timer/counter driver: configures and starts a channel and picks the
// channel's clock divisor for a wanted rate.

#ifndef TC_H
#define TC_H

#include <stddef.h>
#include <board.h>

// Register block of one timer/counter channel (TC0_REGS in board.h).
struct KV32S_TC {
    volatile unsigned int TC_CCR;       // 0x00 channel control
    volatile unsigned int TC_CMR;       // 0x04 channel mode
    volatile unsigned int Reserved0[2];
    volatile unsigned int TC_CV;        // 0x10 counter value
    volatile unsigned int TC_RA;        // 0x14 register A
    volatile unsigned int TC_RB;        // 0x18 register B
    volatile unsigned int TC_RC;        // 0x1C register C
    volatile unsigned int TC_SR;        // 0x20 status (reading clears it)
    volatile unsigned int TC_IER;       // 0x24 interrupt enable
    volatile unsigned int TC_IDR;       // 0x28 interrupt disable
    volatile unsigned int TC_IMR;       // 0x2C interrupt mask
};

static_assert(offsetof(KV32S_TC, TC_CCR) == 0x00, "TC_CCR");
static_assert(offsetof(KV32S_TC, TC_CMR) == 0x04, "TC_CMR");
static_assert(offsetof(KV32S_TC, Reserved0) == 0x08, "Reserved0");
static_assert(offsetof(KV32S_TC, TC_CV) == 0x10, "TC_CV");
static_assert(offsetof(KV32S_TC, TC_RA) == 0x14, "TC_RA");
static_assert(offsetof(KV32S_TC, TC_RB) == 0x18, "TC_RB");
static_assert(offsetof(KV32S_TC, TC_RC) == 0x1C, "TC_RC");
static_assert(offsetof(KV32S_TC, TC_SR) == 0x20, "TC_SR");
static_assert(offsetof(KV32S_TC, TC_IER) == 0x24, "TC_IER");
static_assert(offsetof(KV32S_TC, TC_IDR) == 0x28, "TC_IDR");
static_assert(offsetof(KV32S_TC, TC_IMR) == 0x2C, "TC_IMR");

// Channel control bits
#define TC_CCR_CLKEN        (1u << 0)   // clock enable
#define TC_CCR_CLKDIS       (1u << 1)   // clock disable
#define TC_CCR_SWTRG        (1u << 2)   // software trigger (counter reset)

// Channel mode: the counter restarts when it reaches TC_RC
#define TC_CMR_CPCTRG       (1u << 14)

// Status and interrupt bit: the counter reached TC_RC
#define TC_CPCS             (1u << 4)

// Leaves the channel stopped with its interrupts disabled and its pending
// status cleared, then writes mode to TC_CMR.
void TC_Configure(KV32S_TC *pTc, unsigned int mode);

// Enables the channel's clock and resets the counter with a software
// trigger.
void TC_Start(KV32S_TC *pTc);

// Finds the largest channel clock divisor of master clock mck whose counter
// clock runs at least at freq Hz, among those slow enough for the 16-bit
// counter to hold one period of freq. Stores the divisor through div and its
// clock selection value (for TC_CMR) through tcclks, each unless null, and
// returns 1; returns 0 with nothing stored when even the slowest clock is too
// fast for freq.
unsigned char TC_FindMckDivisor(unsigned int freq, unsigned int mck,
                                unsigned int *div, unsigned int *tcclks);

#endif // TC_H
