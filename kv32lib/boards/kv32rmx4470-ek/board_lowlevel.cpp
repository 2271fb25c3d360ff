// Low-level initialisation: main oscillator, PLL A (processor clock), PLL B
// (USB clock), master clock, interrupt controller defaults, watchdog off,
// remap and the system timers' interrupt enables.

#include "board_lowlevel.h"
#include "board.h"
#include "board_memories.h"
#include "board_registers.h"
#include <peripherals/pit/pit.h>
#include <peripherals/rtt/rtt.h>

namespace {

// Oscillator enabled, start-up count 0x40.
const unsigned int MOR_VALUE = 0x4001;
// PLL A: divider 9, multiplier field 96 (x97), lock count 63, output range
// field 2, bit 29 set: 18.432 MHz x 97 / 9 = 198.656 MHz.
const unsigned int PLLAR_VALUE = 0x2060BF09;
// PLL B: divider 12, multiplier field 124 (x125), lock count 63, USB divider
// field 2 (/4): 192 MHz, 48 MHz for the USB device port.
const unsigned int PLLBR_VALUE = 0x207C3F0C;
// Master clock = processor clock / 2, prescaler 1, source slow clock, then
// source PLL A.
const unsigned int MCKR_VALUE = 0x100;

void WaitStatus(unsigned int bit)
{
    while ((Reg(PMC_SR) & bit) == 0) {
    }
}

} // namespace

void defaultSpuriousHandler(void)
{
}

void defaultFiqHandler(void)
{
    while (1) {
    }
}

void defaultIrqHandler(void)
{
    while (1) {
    }
}

extern "C" void LowLevelInit(void)
{
    unsigned int i;

    // Main oscillator
    Reg(PMC_MOR) = MOR_VALUE;
    WaitStatus(PMC_SR_MOSCS);

    // PLL A: processor clock
    Reg(PMC_PLLAR) = PLLAR_VALUE;
    WaitStatus(PMC_SR_LOCKA);

    // PLL B: USB clock
    Reg(PMC_PLLBR) = PLLBR_VALUE;
    WaitStatus(PMC_SR_LOCKB);
    WaitStatus(PMC_SR_MCKRDY);

    // Master clock: prescaler and divider first (on the slow clock), then
    // switch the source to PLL A.
    Reg(PMC_MCKR) = MCKR_VALUE;
    WaitStatus(PMC_SR_MCKRDY);
    Reg(PMC_MCKR) = Reg(PMC_MCKR) | PMC_MCKR_CSS_PLLA;
    WaitStatus(PMC_SR_MCKRDY);

    // Interrupt controller: all sources off, default vectors (source 31's
    // vector is left as it is), then end any interrupt still in progress
    // at each of the 8 priority levels.
    Reg(AIC_IDCR) = 0xFFFFFFFF;
    Reg(AIC_SVR) = reinterpret_cast<unsigned int>(defaultFiqHandler);
    for (i = 1; i < 31; i++) {
        Reg(AIC_SVR + 4 * i) = reinterpret_cast<unsigned int>(defaultIrqHandler);
    }
    Reg(AIC_SPU) = reinterpret_cast<unsigned int>(defaultSpuriousHandler);
    for (i = 0; i < 8; i++) {
        Reg(AIC_EOICR) = 0;
    }

    // Watchdog off
    Reg(WDT_MR) = WDT_MR_WDDIS;

    // Internal SRAM at address 0
    BOARD_RemapRam();

    // System timers: interrupts off, counters keep running
    volatile unsigned int *pRttMr = &RTT_REGS->RTTC_RTMR;
    *pRttMr = *pRttMr & ~(RTT_IT_ALARM | RTT_IT_INCREMENT);
    Reg(PIT_MR) = Reg(PIT_MR) & ~PIT_PITIEN;
}
