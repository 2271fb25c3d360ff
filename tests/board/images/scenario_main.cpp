// Failure scenarios: the host sets `scenario` in the loaded image before the
// run, or types it on the console (a digit, or a letter from 'a' for 10 on);
// main then provokes that one failure.

#include <board.h>
#include <peripherals/aic/aic.h>
#include <peripherals/dbgu/dbgu.h>

extern "C" {
volatile int scenario = -1;  // initialised data, so the loaded value stands
volatile unsigned int reached;
volatile int dividend = 7, divisor;
volatile unsigned int counter;
extern unsigned int _ezero;
}

namespace {

// The stack pointer set just below the end of the zero-initialised data,
// where a stack that ran into the data would be; nothing is written there.
[[gnu::always_inline]] inline void stackBelowData()
{
    asm volatile("mov sp, %0" : : "r"(reinterpret_cast<unsigned int>(&_ezero) - 16) : "memory");
}

}  // namespace

int main()
{
    if (scenario < 0) {
        DBGU_Configure(DBGU_MODE_8N1, CONSOLE_BITRATE, BOARD_MASTER_CLOCK);
        unsigned char c = DBGU_GetChar();
        scenario = c >= 'a' ? c - 'a' + 10 : c - '0';
    }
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
    case 6:  // integer division by zero: the runtime's handler returns
        reached = static_cast<unsigned int>(dividend / divisor);
        break;
    case 7:  // the supervisor stack in the data, busy
        stackBelowData();
        for (;;) ++counter;
    case 8:  // the IRQ-mode stack in the data, idle
        asm volatile("msr cpsr_c, #0xD2" : : : "memory");
        stackBelowData();
        for (;;) {
        }
    case 9:  // an undefined instruction in the undefined-instruction vector
        *reinterpret_cast<volatile unsigned int*>(0x00300004u) = 0xE7F000F0;
        asm volatile(".word 0xE7F000F0");
        break;
    case 10:  // an interrupt whose vector was cleared (scenario 3 otherwise)
        *reinterpret_cast<volatile unsigned int*>(0x00300018u) = 0;
        *reinterpret_cast<volatile unsigned int*>(AIC_REGS + 0x14) = 1u << 5;
        AIC_EnableIT(5);
        *reinterpret_cast<volatile unsigned int*>(AIC_REGS + 0x12C) = 1u << 5;
        break;
    case 11:  // a breakpoint instruction
        asm volatile("bkpt #0x17");
        break;
    case 12:  // an ordinary write to NOR flash
        *reinterpret_cast<volatile unsigned int*>(0x10000000u) = 0;
        break;
    default:
        break;
    }
    reached = 2;
    for (;;) {
    }
}
