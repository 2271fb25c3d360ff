// Low-level initialisation of the KV32RMX4470-EK: clocks, interrupt
// controller defaults, watchdog, remap, and the default interrupt handlers.
//
// In the NOR-flash layout this whole module runs from internal SRAM: the
// start-up code copies it there before calling LowLevelInit, so it must not
// use initialised or zero-initialised data (neither is in place yet).

#ifndef BOARD_LOWLEVEL_H
#define BOARD_LOWLEVEL_H

// Called once by the start-up code, before the data is copied and cleared.
// Leaves: processor clock 198.656 MHz from PLL A, master clock
// BOARD_MASTER_CLOCK, 48 MHz USB clock from PLL B, every interrupt source
// disabled with the default vectors, watchdog off, internal SRAM at address
// 0, real-time timer and periodic interval timer interrupts disabled.
extern "C" void LowLevelInit(void);

// Spurious vector of the interrupt controller: returns at once.
void defaultSpuriousHandler(void);

// Vector of source 0 (FIQ): loops forever.
void defaultFiqHandler(void);

// Vector of sources 1 to 30 until a program installs its own handler:
// loops forever.
void defaultIrqHandler(void);

#endif // BOARD_LOWLEVEL_H
