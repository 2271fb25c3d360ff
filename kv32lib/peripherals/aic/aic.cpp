// Interrupt controller driver.

#include "aic.h"
#include <board.h>

namespace {

const unsigned int AIC_SMR = AIC_REGS + 0x000;     // source mode n at +4n
const unsigned int AIC_SVR = AIC_REGS + 0x080;     // source vector n at +4n
const unsigned int AIC_IECR = AIC_REGS + 0x120;    // enable command
const unsigned int AIC_IDCR = AIC_REGS + 0x124;    // disable command
const unsigned int AIC_ICCR = AIC_REGS + 0x128;    // clear command

inline volatile unsigned int &Reg(unsigned int address)
{
    return *reinterpret_cast<volatile unsigned int *>(address);
}

} // namespace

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
