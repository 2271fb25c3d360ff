// Pin-change interrupt dispatch.
//
// The table is written only before the change interrupts are enabled, so the
// dispatcher never sees a half-written entry. Of two entries claiming the
// same lines only the first registered one is called: its lines are removed
// from the changes before the later entries are looked at.

#include "pio_it.h"
#include <board_registers.h>
#include <peripherals/aic/aic.h>
#include <utility/stdio.h>

namespace {

InterruptSource pSources[MAX_INTERRUPT_SOURCES];
unsigned int numSources;

void InitializeController(unsigned int id, KV32S_PIO *pBase, unsigned int priority)
{
    Reg(PMC_PCER) = 1u << id;
    (void) pBase->PIO_ISR;              // discard pending changes
    pBase->PIO_IDR = 0xFFFFFFFF;
    AIC_ConfigureIT(id, priority, InterruptHandler);
    AIC_EnableIT(id);
}

} // namespace

void PIO_InitializeInterrupts(unsigned int priority)
{
    numSources = 0;
    InitializeController(AIC_SRC_PIOA, PIOA_REGS, priority);
    InitializeController(AIC_SRC_PIOB, PIOB_REGS, priority);
    InitializeController(AIC_SRC_PIOC, PIOC_REGS, priority);
}

void PIO_ConfigureIt(const Pin *pPin, void (*handler)(const Pin *))
{
    if (numSources >= MAX_INTERRUPT_SOURCES) {
        printf("-E- PIO_ConfigureIt: no room for another pin handler\n\r");
        return;
    }
    pSources[numSources].pPin = pPin;
    pSources[numSources].handler = handler;
    numSources++;
}

void PIO_EnableIt(const Pin *pPin)
{
    (void) pPin->pio->PIO_ISR;          // discard changes that happened before
    pPin->pio->PIO_IER = pPin->mask;
}

void PioInterruptHandler(unsigned int id, KV32S_PIO *pBase)
{
    unsigned int status = pBase->PIO_ISR;   // the read clears it
    status &= pBase->PIO_IMR;

    for (unsigned int i = 0; (i < numSources) && (status != 0); i++) {
        const InterruptSource &source = pSources[i];

        if ((source.pPin->id == id) && ((source.pPin->mask & status) != 0)) {
            source.handler(source.pPin);
            status &= ~source.pPin->mask;
        }
    }
}

void InterruptHandler(void)
{
    PioInterruptHandler(AIC_SRC_PIOA, PIOA_REGS);
    PioInterruptHandler(AIC_SRC_PIOB, PIOB_REGS);
    PioInterruptHandler(AIC_SRC_PIOC, PIOC_REGS);
}
