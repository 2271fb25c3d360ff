// Timer/counter driver.

#include "tc.h"

namespace {

// Master clock divisors of the channel clocks by clock selection value. The
// last one stands for the slow clock: BOARD_MASTER_CLOCK / 32768, truncated.
const unsigned int divisors[5] = {2, 8, 32, 128, BOARD_MASTER_CLOCK / 32768};
const unsigned int numDivisors = sizeof(divisors) / sizeof(divisors[0]);

static_assert(BOARD_MASTER_CLOCK / 32768 == 3031, "slow clock divisor");

} // namespace

void TC_Configure(KV32S_TC *pTc, unsigned int mode)
{
    pTc->TC_CCR = TC_CCR_CLKDIS;
    pTc->TC_IDR = 0xFFFFFFFF;
    (void) pTc->TC_SR;                  // clears pending status
    pTc->TC_CMR = mode;
}

void TC_Start(KV32S_TC *pTc)
{
    pTc->TC_CCR = TC_CCR_CLKEN | TC_CCR_SWTRG;
}

unsigned char TC_FindMckDivisor(unsigned int freq, unsigned int mck,
                                unsigned int *div, unsigned int *tcclks)
{
    unsigned int index = 0;

    // Slow enough that the 16-bit counter does not wrap within one period.
    while (freq < ((mck / divisors[index]) >> 16)) {
        index++;
        if (index == numDivisors) {
            return 0;
        }
    }
    // The largest divisor whose clock still runs at least at freq.
    while ((index < numDivisors - 1) && ((mck / divisors[index + 1]) >= freq)) {
        index++;
    }

    if (div != 0) {
        *div = divisors[index];
    }
    if (tcclks != 0) {
        *tcclks = index;
    }
    return 1;
}
