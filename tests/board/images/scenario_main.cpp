// Failure scenarios: the host sets `scenario` in the loaded image before the
// run; main then provokes that one failure.

#include <board.h>
#include <peripherals/aic/aic.h>

extern "C" {
volatile int scenario = -1;  // initialised data, so the loaded value stands
volatile unsigned int reached;
}

int main()
{
    reached = 1;
    switch (scenario) {
    case 1:  // software interrupt: its vector branches to itself
        asm volatile("svc #0x42");
        break;
    case 2:  // undefined instruction
        asm volatile(".word 0xE7F000F0");
        break;
    case 3:  // a source enabled without a handler of the program's own
        *reinterpret_cast<volatile unsigned int*>(AIC_REGS + 0x14) = 1u << 5;  // source 5: edge-triggered
        AIC_EnableIT(5);
        *reinterpret_cast<volatile unsigned int*>(AIC_REGS + 0x12C) = 1u << 5;  // set it pending
        break;
    case 4:  // a register that no block defines
        reached = *reinterpret_cast<volatile unsigned int*>(PMC_REGS + 0x7C);
        break;
    case 5:  // memory that does not exist
        *reinterpret_cast<volatile unsigned int*>(0x50000000u) = 1;
        break;
    default:
        break;
    }
    reached = 2;
    for (;;) {
    }
}
