// Interrupt controller driver.

#include "aic.h"
#include <board_registers.h>

void AIC_ConfigureIT(unsigned int source, unsigned int mode, void (*handler)(void))
{
    // Keep the source off while its mode and vector change.
    Reg(AIC_IDCR) = 1u << source;
    Reg(AIC_SMR + 4 * source) = mode;
    Reg(AIC_SVR + 4 * source) = reinterpret_cast<unsigned int>(handler);
    // Drop a request of the source that is still pending.
    Reg(AIC_ICCR) = 1u << source;
}

void AIC_EnableIT(unsigned int source)
{
    Reg(AIC_IECR) = 1u << source;
}

void AIC_DisableIT(unsigned int source)
{
    Reg(AIC_IDCR) = 1u << source;
}
