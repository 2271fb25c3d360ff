// Alarm-clock program: the real-time timer as a console clock. The counter
// counts seconds from 0; the whole terminal screen is redrawn every second
// and after every accepted key, with the time, an alarm notice once the
// alarm has gone off, and a small menu:
//
//   r  restart the count from 0 (an alarm time set earlier goes off again
//      when the new count reaches it)
//   s  enter an alarm time in seconds (an absolute count): digits,
//      backspace, carriage return to set it (0 sets nothing)
//   c  clear the alarm notice (only while it is shown)
//
// Other keys are ignored without a redraw.

#include <board.h>
#include <peripherals/aic/aic.h>
#include <peripherals/dbgu/dbgu.h>
#include <peripherals/pio/pio.h>
#include <peripherals/rtt/rtt.h>
#include <utility/stdio.h>

//------------------------------------------------------------------------------
// Definitions
//------------------------------------------------------------------------------

// States of the console dialogue
#define STATE_MENU          0
#define STATE_SET_ALARM     1

#define KEY_BACKSPACE       8
#define KEY_RETURN          13
#define CHAR_ESCAPE         27

//------------------------------------------------------------------------------
// Data
//------------------------------------------------------------------------------

static const Pin pinsDbgu[] = {PINS_DEBUG_PORT};

// Dialogue state (STATE_*), written by the foreground only.
static volatile unsigned char state;

// Alarm time being typed, in seconds.
static volatile unsigned int newAlarm;

// 1 from the alarm going off until the operator clears the notice.
static volatile unsigned char alarmed;

//------------------------------------------------------------------------------
// Screen
//------------------------------------------------------------------------------

// Clears the terminal and draws the banner, the time and what the state
// shows. Called by the foreground and by the timer's interrupt.
static void RefreshDisplay(void)
{
    printf("%c[2J\r", CHAR_ESCAPE);
    printf("-- Alarm Clock Project 1.4 --\n\r");
    printf("Time: %u\n\r", RTT_GetTime(RTT_REGS));

    if (alarmed == 1) {
        printf("!!! ALARM !!!\n\r");
    }

    if (state == STATE_MENU) {
        printf("Menu:\n\r");
        printf(" r - Reset timer\n\r");
        printf(" s - Set alarm\n\r");
        if (alarmed == 1) {
            printf(" c - Clear alarm notification\n\r");
        }
        printf("\n\rChoice? ");
    }
    else if (state == STATE_SET_ALARM) {
        printf("Enter alarm time: ");
        if (newAlarm != 0) {
            printf("%u", newAlarm);
        }
    }
}

//------------------------------------------------------------------------------
// Real-time timer
//------------------------------------------------------------------------------

// System interrupt: a new second redraws the screen; the alarm (noticed by
// the increment interrupt, whose status read shows both bits) sets the
// notice and redraws again.
static void ISR_Rtt(void)
{
    unsigned int status = RTT_GetStatus(RTT_REGS);

    if ((status & RTT_STATUS_INCREMENT) != 0) {
        RefreshDisplay();
    }
    if ((status & RTT_STATUS_ALARM) != 0) {
        alarmed = 1;
        RefreshDisplay();
    }
}

// Restarts the count from 0 at one a second, waits for the first second to
// begin and enables the increment interrupt.
static void ConfigureRtt(void)
{
    unsigned int previousTime;

    RTT_SetPrescaler(RTT_REGS, RTT_PRESCALE_1S);
    previousTime = RTT_GetTime(RTT_REGS);
    while (previousTime == RTT_GetTime(RTT_REGS)) {
    }

    AIC_ConfigureIT(AIC_SRC_SYSTEM, AIC_MODE_LEVEL_PRIO0, ISR_Rtt);
    AIC_EnableIT(AIC_SRC_SYSTEM);
    RTT_EnableIT(RTT_REGS, RTT_IT_INCREMENT);
}

//------------------------------------------------------------------------------
// Main
//------------------------------------------------------------------------------

int main(void)
{
    PIO_Configure(pinsDbgu, sizeof(pinsDbgu) / sizeof(pinsDbgu[0]));
    DBGU_Configure(DBGU_MODE_8N1, CONSOLE_BITRATE, BOARD_MASTER_CLOCK);

    ConfigureRtt();
    state = STATE_MENU;
    alarmed = 0;
    RefreshDisplay();

    while (1) {
        unsigned char c = DBGU_GetChar();

        if (state == STATE_MENU) {
            if (c == 'r') {
                ConfigureRtt();
                RefreshDisplay();
            }
            else if (c == 's') {
                state = STATE_SET_ALARM;
                newAlarm = 0;
                RefreshDisplay();
            }
            else if ((c == 'c') && (alarmed == 1)) {
                alarmed = 0;
                RefreshDisplay();
            }
        }
        else if (state == STATE_SET_ALARM) {
            if ((c >= '0') && (c <= '9')) {
                newAlarm = newAlarm * 10 + (c - '0');
                RefreshDisplay();
            }
            else if (c == KEY_BACKSPACE) {
                newAlarm = newAlarm / 10;
                RefreshDisplay();
            }
            else if (c == KEY_RETURN) {
                if (newAlarm != 0) {
                    RTT_SetAlarm(RTT_REGS, newAlarm);
                }
                state = STATE_MENU;
                RefreshDisplay();
            }
        }
    }
}
