// Pin-change interrupt dispatch: a handler per Pin, called in interrupt
// context whenever one of the pin's lines changes level (either direction)
// while its change interrupt is enabled. One dispatcher serves the interrupt
// sources of the three pin controllers and looks the handlers up in a table
// of MAX_INTERRUPT_SOURCES entries that the program fills at start-up.
//
// Order of use: PIO_InitializeInterrupts once, then PIO_ConfigureIt and
// PIO_EnableIt for each pin. Handlers read the level themselves (PIO_Get) to
// tell a press from a release.

#ifndef PIO_IT_H
#define PIO_IT_H

#include "pio.h"

// Entries of the handler table.
#define MAX_INTERRUPT_SOURCES   7

// A pin together with the handler called when one of its lines changes.
struct InterruptSource {
    const Pin *pPin;                    // the registered descriptor
    void (*handler)(const Pin *pPin);   // called with pPin
};

// Called once by a program before any PIO_ConfigureIt. Empties the table,
// switches the three controllers' clocks on, discards their pending changes,
// disables every change interrupt and installs the dispatcher on their
// interrupt sources with the source mode priority (every caller passes
// AIC_MODE_LEVEL_PRIO0).
void PIO_InitializeInterrupts(unsigned int priority);

// Called by a program at start-up, before PIO_EnableIt of the same pin:
// appends (pPin, handler) to the table; enables nothing. pPin must stay valid
// for ever. When the table is full the registration is refused: it prints
// "-E- PIO_ConfigureIt: no room for another pin handler\n\r" and returns, and
// the pin's changes are never dispatched.
void PIO_ConfigureIt(const Pin *pPin, void (*handler)(const Pin *));

// Called by a program after PIO_ConfigureIt: discards the pending changes of
// all lines of pPin's controller, then enables the change interrupt of the
// lines of pPin's mask.
void PIO_EnableIt(const Pin *pPin);

// The dispatcher, installed on AIC_SRC_PIOA, AIC_SRC_PIOB and AIC_SRC_PIOC:
// serves the pending changes of all three controllers in one pass.
void InterruptHandler(void);

// Serves one controller (id its peripheral identifier): calls, in table
// order, the handler of each entry of that controller whose lines changed,
// at most once per call; changes that no entry claims are dropped.
void PioInterruptHandler(unsigned int id, KV32S_PIO *pBase);

#endif // PIO_IT_H
