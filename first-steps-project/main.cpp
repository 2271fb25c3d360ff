// First-steps program: the basic drivers working together. The periodic
// interval timer gives a 1 ms time base, timer/counter channel 0 a 4 Hz
// interrupt, and two push buttons are handled by pin-change interrupts with
// a software debounce.
//
// LED 0 blinks from the foreground loop every 500 ms and prints "1 " at each
// change; LED 1 blinks from the timer/counter interrupt four changes a second
// and prints "2 " at each. Button 1 switches the blinking of LED 0 on and
// off, button 2 that of LED 1 (stopping and restarting the channel).

#include <board.h>
#include <board_registers.h>
#include <peripherals/aic/aic.h>
#include <peripherals/dbgu/dbgu.h>
#include <peripherals/pio/pio.h>
#include <peripherals/pio/pio_it.h>
#include <peripherals/pit/pit.h>
#include <peripherals/tc/tc.h>
#include <utility/led.h>
#include <utility/stdio.h>

//------------------------------------------------------------------------------
// Definitions
//------------------------------------------------------------------------------

// Time base period in microseconds, and the master clock in whole MHz for it
#define PIT_PERIOD          1000
#define PIT_MCK_MHZ         (BOARD_MASTER_CLOCK / 1000000)

// Presses closer than this to the last accepted one are bounces (ms)
#define DEBOUNCE_TIME       500

// LED 0 blinking period (ms) and timer/counter rate (Hz)
#define LED0_PERIOD         500
#define TC_FREQUENCY        4

#define BOARD_NAME          "KV32RMX4470-EK"

//------------------------------------------------------------------------------
// Data
//------------------------------------------------------------------------------

static const Pin pinsDbgu[] = {PINS_DEBUG_PORT};
static const Pin pinPB1 = PIN_BUTTON_1;
static const Pin pinPB2 = PIN_BUTTON_2;

// Milliseconds since the time base started; written only by ISR_Pit.
static volatile unsigned int timestamp = 0;

// Blinking of LED 0 and of LED 1 on (1) or off (0); written only by the
// button handlers.
static volatile unsigned char pLedStates[2] = {1, 1};

//------------------------------------------------------------------------------
// Interrupt handlers
//------------------------------------------------------------------------------

// System interrupt: counts the time base periods elapsed since the last read.
static void ISR_Pit(void)
{
    if ((PIT_GetStatus() & PIT_PITS) != 0) {
        timestamp = timestamp + (PIT_GetPIVR() >> PIT_PICNT_SHIFT);
    }
}

// Timer/counter channel 0, four times a second: toggles LED 1.
static void ISR_Tc0(void)
{
    (void) TC0_REGS->TC_SR;             // acknowledges the compare
    LED_Toggle(1);
    printf("2 ");
}

// Button 1 changed: a debounced press switches the blinking of LED 0.
static void ISR_Bp1(const Pin *)
{
    static unsigned int lastPress = 0;

    if (PIO_Get(&pinPB1) != 0) {
        return;                         // released
    }
    if ((timestamp - lastPress) <= DEBOUNCE_TIME) {
        return;                         // a bounce, or too soon
    }
    lastPress = timestamp;
    pLedStates[0] = !pLedStates[0];
    if (pLedStates[0] == 0) {
        LED_Clear(0);                   // when on again, the loop resumes
    }
}

// Button 2 changed: a debounced press switches the blinking of LED 1 and
// stops or restarts the timer/counter.
static void ISR_Bp2(const Pin *)
{
    static unsigned int lastPress = 0;

    if (PIO_Get(&pinPB2) != 0) {
        return;
    }
    if ((timestamp - lastPress) <= DEBOUNCE_TIME) {
        return;
    }
    lastPress = timestamp;
    if (pLedStates[1] == 1) {
        pLedStates[1] = 0;
        LED_Clear(1);
        TC0_REGS->TC_CCR = TC_CCR_CLKDIS;
    }
    else {
        pLedStates[1] = 1;
        LED_Set(1);
        TC0_REGS->TC_CCR = TC_CCR_CLKEN | TC_CCR_SWTRG;
    }
}

//------------------------------------------------------------------------------
// Set-up
//------------------------------------------------------------------------------

static void ConfigurePit(void)
{
    PIT_Init(PIT_PERIOD, PIT_MCK_MHZ);
    AIC_DisableIT(AIC_SRC_SYSTEM);
    AIC_ConfigureIT(AIC_SRC_SYSTEM, AIC_MODE_LEVEL_PRIO0, ISR_Pit);
    AIC_EnableIT(AIC_SRC_SYSTEM);
    PIT_EnableIT();
    PIT_Enable();
}

static void ConfigureTc(void)
{
    unsigned int div;
    unsigned int tcclks;

    Reg(PMC_PCER) = 1u << AIC_SRC_TC0;

    TC_FindMckDivisor(TC_FREQUENCY, BOARD_MASTER_CLOCK, &div, &tcclks);
    TC_Configure(TC0_REGS, tcclks | TC_CMR_CPCTRG);
    TC0_REGS->TC_RC = (BOARD_MASTER_CLOCK / TC_FREQUENCY) / div;

    AIC_ConfigureIT(AIC_SRC_TC0, AIC_MODE_LEVEL_PRIO0, ISR_Tc0);
    TC0_REGS->TC_IER = TC_CPCS;
    AIC_EnableIT(AIC_SRC_TC0);

    if (pLedStates[1] == 1) {
        TC_Start(TC0_REGS);
    }
}

static void ConfigureButtons(void)
{
    PIO_Configure(&pinPB1, 1);
    PIO_Configure(&pinPB2, 1);
    PIO_InitializeInterrupts(AIC_MODE_LEVEL_PRIO0);
    PIO_ConfigureIt(&pinPB1, ISR_Bp1);
    PIO_ConfigureIt(&pinPB2, ISR_Bp2);
    PIO_EnableIt(&pinPB1);
    PIO_EnableIt(&pinPB2);
}

static void ConfigureLeds(void)
{
    LED_Configure(0);
    LED_Configure(1);
}

// Spins until delay milliseconds of the time base have passed (an unsigned
// difference, so it keeps working when the time stamp wraps).
static void Wait(unsigned int delay)
{
    unsigned int start = timestamp;

    while ((timestamp - start) < delay) {
    }
}

//------------------------------------------------------------------------------
// Main
//------------------------------------------------------------------------------

int main(void)
{
    PIO_Configure(pinsDbgu, sizeof(pinsDbgu) / sizeof(pinsDbgu[0]));
    DBGU_Configure(DBGU_MODE_8N1, CONSOLE_BITRATE, BOARD_MASTER_CLOCK);
    printf("-- First Steps Project 1.4 --\n\r");
    printf("Board : %s, Chip ID : 0x%08X\n\r", BOARD_NAME,
           Reg(DBGU_CIDR));

    ConfigurePit();
    ConfigureTc();
    ConfigureButtons();
    ConfigureLeds();

    while (1) {
        while (pLedStates[0] == 0) {
        }
        if (pLedStates[0] == 1) {
            LED_Toggle(0);
            printf("1 ");
        }
        Wait(LED0_PERIOD);
    }
}
