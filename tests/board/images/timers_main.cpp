// Timer driver check image: the periodic interval timer, timer/counter and
// real-time timer modules linked in, with C entry points the host calls.
// main sets up the console and returns; the host then calls in.

#include <board.h>
#include "test_image.h"
#include <peripherals/dbgu/dbgu.h>
#include <peripherals/pio/pio.h>
#include <peripherals/pit/pit.h>
#include <peripherals/rtt/rtt.h>
#include <peripherals/tc/tc.h>

extern "C" {
unsigned int found[2];   // what TC_FindMckDivisor stores: divisor, clock selection

void t_PIT_Init(unsigned int period, unsigned int frequency) { PIT_Init(period, frequency); }
void t_PIT_Enable() { PIT_Enable(); }
void t_PIT_EnableIT() { PIT_EnableIT(); }
unsigned int t_PIT_GetStatus() { return PIT_GetStatus(); }
unsigned int t_PIT_GetPIVR() { return PIT_GetPIVR(); }

void t_TC_Configure(unsigned int mode) { TC_Configure(TC0_REGS, mode); }
void t_TC_Start() { TC_Start(TC0_REGS); }
// withDiv / withClks: pass the address of found[0] / found[1], or null.
unsigned char t_TC_FindMckDivisor(unsigned int freq, unsigned int mck, unsigned int withDiv, unsigned int withClks)
{
    return TC_FindMckDivisor(freq, mck, withDiv ? &found[0] : 0, withClks ? &found[1] : 0);
}

void t_RTT_SetPrescaler(unsigned int prescaler) { RTT_SetPrescaler(RTT_REGS, static_cast<unsigned short>(prescaler)); }
unsigned int t_RTT_GetTime() { return RTT_GetTime(RTT_REGS); }
void t_RTT_EnableIT(unsigned int sources) { RTT_EnableIT(RTT_REGS, sources); }
unsigned int t_RTT_GetStatus() { return RTT_GetStatus(RTT_REGS); }
void t_RTT_SetAlarm(unsigned int time) { RTT_SetAlarm(RTT_REGS, time); }

// Busy waits on a variable that something else sets, as the programs wait
// on their time stamps: one that only reads it, one that counts meanwhile.
volatile unsigned int flag;
volatile unsigned int counter;
void t_waitFlag()
{
    while (flag == 0) {
    }
}
void t_waitFlagAcrossPages();  // wait_across_pages.S
void t_countUntilFlag()
{
    while (flag == 0) {
        counter = counter + 1;
    }
}
}

namespace {

void* const volatile keep[] = {
    KEEP(t_PIT_Init), KEEP(t_PIT_Enable), KEEP(t_PIT_EnableIT), KEEP(t_PIT_GetStatus), KEEP(t_PIT_GetPIVR),
    KEEP(t_TC_Configure), KEEP(t_TC_Start), KEEP(t_TC_FindMckDivisor), KEEP(t_RTT_SetPrescaler),
    KEEP(t_RTT_GetTime), KEEP(t_RTT_EnableIT), KEEP(t_RTT_GetStatus), KEEP(t_RTT_SetAlarm),
    KEEP(t_waitFlag), KEEP(t_waitFlagAcrossPages), KEEP(t_countUntilFlag)};
}  // namespace

int main()
{
    setUpConsole();
    keepLinked(keep);
    return 0;
}
