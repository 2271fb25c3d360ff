// Low-level initialisation: main oscillator, PLL A (processor clock), PLL B
// (USB clock), master clock, interrupt controller defaults, watchdog off,
// remap and the system timers' interrupt enables.

#include "board_lowlevel.h"
#include "board.h"
#include "board_memories.h"

namespace {

inline volatile unsigned int &Reg(unsigned int address)
{
    return *reinterpret_cast<volatile unsigned int *>(address);
}

// Power management controller
const unsigned int PMC_MOR = PMC_REGS + 0x20;      // main oscillator
const unsigned int PMC_PLLAR = PMC_REGS + 0x28;    // PLL A
const unsigned int PMC_PLLBR = PMC_REGS + 0x2C;    // PLL B
const unsigned int PMC_MCKR = PMC_REGS + 0x30;     // master clock
const unsigned int PMC_SR = PMC_REGS + 0x68;       // status
const unsigned int PMC_SR_MOSCS = 1u << 0;         // oscillator stable
const unsigned int PMC_SR_LOCKA = 1u << 1;         // PLL A locked
const unsigned int PMC_SR_LOCKB = 1u << 2;         // PLL B locked
const unsigned int PMC_SR_MCKRDY = 1u << 3;        // master clock ready

// Oscillator enabled, start-up count 0x40.
const unsigned int MOR_VALUE = 0x4001;
// PLL A: divider 9, multiplier field 96 (x97), lock count 63, output range
// field 2, bit 29 set: 18.432 MHz x 97 / 9 = 198.656 MHz.
const unsigned int PLLAR_VALUE = 0x2060BF09;
// PLL B: divider 12, multiplier field 124 (x125), lock count 63, USB divider
// field 2 (/4): 192 MHz, 48 MHz for the USB device port.
const unsigned int PLLBR_VALUE = 0x207C3F0C;
// Master clock = processor clock / 2, prescaler 1, source slow clock ...
const unsigned int MCKR_VALUE = 0x100;
// ... then source PLL A.
const unsigned int MCKR_CSS_PLLA = 0x2;

// Interrupt controller
const unsigned int AIC_SVR = AIC_REGS + 0x80;      // source vector 0
const unsigned int AIC_IDCR = AIC_REGS + 0x124;    // disable command
const unsigned int AIC_EOICR = AIC_REGS + 0x130;   // end of interrupt
const unsigned int AIC_SPU = AIC_REGS + 0x134;     // spurious vector

// Watchdog
const unsigned int WDT_MR = WDT_REGS + 0x04;
const unsigned int WDT_MR_WDDIS = 0x8000;

// Real-time timer mode register (at RTT_REGS + 0) and periodic interval
// timer mode register
const unsigned int RTT_MR_ALMIEN = 1u << 16;
const unsigned int RTT_MR_RTTINCIEN = 1u << 17;
const unsigned int PIT_MR = PIT_REGS + 0x00;
const unsigned int PIT_MR_PITIEN = 1u << 25;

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
    Reg(PMC_MCKR) = Reg(PMC_MCKR) | MCKR_CSS_PLLA;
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
    volatile unsigned int *pRttMr = reinterpret_cast<volatile unsigned int *>(RTT_REGS);
    *pRttMr = *pRttMr & ~(RTT_MR_ALMIEN | RTT_MR_RTTINCIEN);
    Reg(PIT_MR) = Reg(PIT_MR) & ~PIT_MR_PITIEN;
}
