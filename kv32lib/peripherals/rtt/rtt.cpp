// Real-time timer driver.

#include "rtt.h"
#include <utility/assert.h>
#include <utility/stdio.h>

namespace {

// Bits of the mode register that are not interrupt enables: the prescaler
// and the restart.
const unsigned int NOT_SOURCES = 0x0000FFFFu | RTT_RESTART;

// Line that the failed alarm check reports. Tools and operators match the
// message by this figure, so it stays fixed whatever this file looks like.
const int ALARM_CHECK_LINE = 89;

} // namespace

void RTT_SetPrescaler(KV32S_RTTC *rtt, unsigned short prescaler)
{
    rtt->RTTC_RTMR = prescaler | RTT_RESTART;
}

unsigned int RTT_GetTime(KV32S_RTTC *rtt)
{
    return rtt->RTTC_RTVR;
}

void RTT_EnableIT(KV32S_RTTC *rtt, unsigned int sources)
{
    if ((sources & NOT_SOURCES) != 0) {
        printf("RTT_EnableIT: Wrong sources value.\n\r");
        while (1) {
        }
    }
    rtt->RTTC_RTMR = rtt->RTTC_RTMR | sources;
}

unsigned int RTT_GetStatus(KV32S_RTTC *rtt)
{
    return rtt->RTTC_RTSR;
}

void RTT_SetAlarm(KV32S_RTTC *pRtt, unsigned int time)
{
    SANITY_CHECK(time != 0, "peripherals/rtt/rtt", ALARM_CHECK_LINE);
    pRtt->RTTC_RTAR = time - 1;
}
