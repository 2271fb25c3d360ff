// Periodic interval timer driver.

#include "pit.h"
#include <board_registers.h>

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
