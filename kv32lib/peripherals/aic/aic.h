// Interrupt controller driver: installs a handler for an interrupt source
// and enables or disables the source. Handlers run through the interrupt
// entry stub of the start-up code, in supervisor mode with interrupts
// enabled; they take no arguments and must clear their peripheral's cause.
//
// Source numbers are 0 to 31 (AIC_SRC_* in board.h) and are not checked.

#ifndef AIC_H
#define AIC_H

// Source mode: priority 0, level-sensitive. Every source of this system is
// installed with it.
#define AIC_MODE_LEVEL_PRIO0    0u

// Called by drivers and programs before enabling a source. Leaves the
// source disabled, its mode and vector set and any pending request of it
// cleared.
void AIC_ConfigureIT(unsigned int source, unsigned int mode, void (*handler)(void));

// Enables the source in the controller (a single write, safe anywhere).
void AIC_EnableIT(unsigned int source);

// Disables the source in the controller (a single write, safe anywhere).
void AIC_DisableIT(unsigned int source);

#endif // AIC_H
