// Speed-bench program: how fast the processor runs the Dhrystone benchmark
// under different clock settings. From the console a key chooses one of
// four clock configurations (processor and master clock from PLL A),
// toggles the instruction cache, starts a measurement or shows the menu
// again. A measurement counts how many benchmark runs fit into one second
// of the real-time timer, four times in a row. No interrupt is used.
//
// Configuration 1 is shown as 100 MHz for both clocks and the console is
// set up again for a 100 MHz master clock, so its PLL A value gives
// 18.432 MHz x 38 / 7 = 100.06 MHz: the console then runs 0.5 % fast,
// which every terminal reads.

#include <board.h>
#include <board_registers.h>
#include <peripherals/dbgu/dbgu.h>
#include <peripherals/pio/pio.h>
#include <peripherals/rtt/rtt.h>
#include <utility/stdio.h>

#include "dhry.h"

//------------------------------------------------------------------------------
// Definitions
//------------------------------------------------------------------------------

// Control register of the system control coprocessor: instruction cache
#define CP15_ICACHE         (1u << 12)

// Benchmark runs between two looks at the real-time timer
#define RUNS_PER_BATCH      25

// Measurements per key 'm'
#define NUM_MEASUREMENTS    4

//------------------------------------------------------------------------------
// Data
//------------------------------------------------------------------------------

// One selectable clock configuration.
struct ClockConfiguration {
    unsigned short pck;     // nominal processor clock in MHz, for the menu
    unsigned short mck;     // nominal master clock in MHz, for the menu and the console
    unsigned int pllr;      // PLL A register value
    unsigned int mckr;      // master clock register value
};

// PLL A runs from the 18.432 MHz main oscillator: output = 18.432 MHz x
// (multiplier field + 1) / divider.
static const ClockConfiguration clockConfigurations[] = {
    // x141 / 13 = 199.91 MHz; master clock = processor clock / 2
    {200, 100, 0x208CBF0D, 0x102},
    // x38 / 7 = 100.06 MHz; master clock = processor clock
    {100, 100, 0x20253F07, 0x002},
    // x73 / 14 = 96.11 MHz; master clock = processor clock / 2
    {96, 48, 0x20483F0E, 0x102},
    // x73 / 14 = 96.11 MHz; processor clock = PLL A / 2 = master clock
    {48, 48, 0x20483F0E, 0x006},
};
static const unsigned int numConfigurations = sizeof(clockConfigurations) / sizeof(clockConfigurations[0]);

static const Pin pins[] = {PINS_DEBUG_PORT};

//------------------------------------------------------------------------------
// Clocks
//------------------------------------------------------------------------------

static void WaitStatus(unsigned int bit)
{
    while ((Reg(PMC_SR) & bit) == 0) {
    }
}

// Switches to configuration n. The processor runs from the main oscillator
// while PLL A changes.
static void SetClockConfiguration(unsigned int n)
{
    const ClockConfiguration &configuration = clockConfigurations[n];

    printf("Setting clock configuration #%d ... ", n);

    Reg(PMC_MCKR) = (Reg(PMC_MCKR) & ~PMC_MCKR_CSS) | PMC_MCKR_CSS_MAIN;
    WaitStatus(PMC_SR_MCKRDY);

    Reg(PMC_PLLAR) = configuration.pllr;
    WaitStatus(PMC_SR_LOCKA);

    Reg(PMC_MCKR) = (configuration.mckr & ~PMC_MCKR_CSS) | PMC_MCKR_CSS_MAIN;
    WaitStatus(PMC_SR_MCKRDY);

    Reg(PMC_MCKR) = configuration.mckr;
    WaitStatus(PMC_SR_MCKRDY);

    DBGU_Configure(DBGU_MODE_8N1, CONSOLE_BITRATE, configuration.mck * 1000000);
    printf("done.\n\r");
}

//------------------------------------------------------------------------------
// Instruction cache
//------------------------------------------------------------------------------

// Switches the instruction cache off when it is on, on when it is off; the
// message comes before the change.
static void ToggleInstructionCache(void)
{
    unsigned int control;

    asm volatile("mrc p15, 0, %0, c1, c0, 0" : "=r"(control));
    if ((control & CP15_ICACHE) != 0) {
        printf("Instruction cache disabled.\n\r");
        control &= ~CP15_ICACHE;
    }
    else {
        printf("Instruction cache enabled.\n\r");
        control |= CP15_ICACHE;
    }
    asm volatile("mcr p15, 0, %0, c1, c0, 0" : : "r"(control));
}

//------------------------------------------------------------------------------
// Measurement
//------------------------------------------------------------------------------

// Counts the benchmark runs in each of four whole seconds of the real-time
// timer. A batch that starts just before a second ends is counted in full.
static void PerformMeasurements(void)
{
    printf("Computing dhrystones per second ...\n\r");
    RTT_SetPrescaler(RTT_REGS, RTT_PRESCALE_1S);

    for (unsigned int i = 0; i < NUM_MEASUREMENTS; i++) {
        unsigned int time = RTT_GetTime(RTT_REGS);
        while (time == RTT_GetTime(RTT_REGS)) {
        }

        time = RTT_GetTime(RTT_REGS);
        unsigned int count = 0;
        while (time == RTT_GetTime(RTT_REGS)) {
            testloop(RUNS_PER_BATCH);
            count += RUNS_PER_BATCH;
        }
        printf(" - %u dhrystones per second\n\r", count);
    }
    printf("Finished\n\r");
}

//------------------------------------------------------------------------------
// Menu
//------------------------------------------------------------------------------

static void DisplayMenu(void)
{
    printf("\n\rMenu :\n\r");
    printf("------\n\r");
    for (unsigned int i = 0; i < numConfigurations; i++) {
        printf("  %u: Set PCK = %3d MHz, MCK = %3d MHz\n\r", i,
               clockConfigurations[i].pck, clockConfigurations[i].mck);
    }
    printf("  i: Toggle instruction cache\n\r");
    printf("  m: Perform measurements\n\r");
    printf("  h: Display this menu again\n\r\n\r");
}

//------------------------------------------------------------------------------
// Main
//------------------------------------------------------------------------------

int main(void)
{
    PIO_Configure(pins, sizeof(pins) / sizeof(pins[0]));
    DBGU_Configure(DBGU_MODE_8N1, CONSOLE_BITRATE, BOARD_MASTER_CLOCK);
    printf("-- Speed Bench Project 1.4 --\n\r");

    DisplayMenu();
    while (1) {
        unsigned char key = DBGU_GetChar();

        if ((unsigned char) (key - '0') < numConfigurations) {
            SetClockConfiguration(key - '0');
        }
        else if (key == 'h') {
            DisplayMenu();
        }
        else if (key == 'm') {
            PerformMeasurements();
        }
        else if (key == 'i') {
            ToggleInstructionCache();
        }
        else {
            printf("No menu entry for '%c'\n\r", key);
        }
    }
}
