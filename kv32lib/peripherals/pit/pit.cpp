// Periodic interval timer driver.

#include "pit.h"
#include <board.h>

namespace {

const unsigned int PIT_MR = PIT_REGS + 0x00;    // mode
const unsigned int PIT_SR = PIT_REGS + 0x04;    // status
const unsigned int PIT_PIVR = PIT_REGS + 0x08;  // value (reading clears)

inline volatile unsigned int &Reg(unsigned int address)
{
    return *reinterpret_cast<volatile unsigned int *>(address);
}

} // namespace

void PIT_Init(unsigned int period, unsigned int pit_frequency)
{
    // Rounded to the nearest count of 16 master clock cycles.
    Reg(PIT_MR) = (period != 0) ? ((period * pit_frequency + 8) >> 4) : 0;
    Reg(PIT_MR) = Reg(PIT_MR) | PIT_PITEN;
}

void PIT_Enable(void)
{
    Reg(PIT_MR) = Reg(PIT_MR) | PIT_PITEN;
}

void PIT_EnableIT(void)
{
    Reg(PIT_MR) = Reg(PIT_MR) | PIT_PITIEN;
}

unsigned int PIT_GetStatus(void)
{
    return Reg(PIT_SR);
}

unsigned int PIT_GetPIVR(void)
{
    return Reg(PIT_PIVR);
}
