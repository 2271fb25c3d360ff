// Start-up check image: records what main finds in its data, then installs a
// 1 ms periodic interrupt and returns, so the handler must keep running from
// the start-up code's final loop.

#include <board.h>
#include <peripherals/aic/aic.h>

extern "C" {
volatile unsigned int zeroShared;             // zero-initialised, visible outside
volatile unsigned int dataShared = 0x12345678u;
volatile unsigned int seen[4];                // what main read first
volatile unsigned int ticks;                  // counted by the handler
}

namespace {
volatile unsigned int zeroPrivate;            // zero-initialised, private
volatile unsigned int dataPrivate = 0x0BADF00Du;

volatile unsigned int& reg(unsigned int address) { return *reinterpret_cast<volatile unsigned int*>(address); }

void onTick()
{
    unsigned int periods = reg(PIT_REGS + 0x08);  // the read acknowledges the period
    (void)periods;
    ticks = ticks + 1;
}
}  // namespace

int main()
{
    seen[0] = zeroShared;
    seen[1] = zeroPrivate;
    seen[2] = dataShared;
    seen[3] = dataPrivate;
    AIC_ConfigureIT(AIC_SRC_SYSTEM, AIC_MODE_LEVEL_PRIO0, onTick);
    AIC_EnableIT(AIC_SRC_SYSTEM);
    // 1 ms at the master clock / 16, timer and its interrupt enabled.
    reg(PIT_REGS + 0x00) = 6188u | (1u << 24) | (1u << 25);
    return 0;
}
