// Periodic interval timer driver: a 20-bit period counter on the master
// clock divided by 16, which raises its status (and, when enabled, the
// system interrupt AIC_SRC_SYSTEM) at the end of every period.
//
// The functions do not test their arguments. PIT_Enable and PIT_EnableIT
// read, modify and write the mode register without a lock: call them from
// the foreground, before the interrupt they enable can fire.

#ifndef PIT_H
#define PIT_H

// Mode register fields
#define PIT_PIV_MASK        0x000FFFFFu     // period value
#define PIT_PITEN           (1u << 24)      // timer enable
#define PIT_PITIEN          (1u << 25)      // interrupt enable

// Status register: a period has elapsed
#define PIT_PITS            (1u << 0)

// Value register: bits 20 to 31 count the periods elapsed since its last read
#define PIT_PICNT_SHIFT     20

// Called by a program at start-up: sets the period (period microseconds of
// a master clock of pit_frequency whole MHz) and enables the timer, with its
// interrupt disabled. period x pit_frequency / 16 must stay below 2^20, as
// the value is not masked.
void PIT_Init(unsigned int period, unsigned int pit_frequency);

// Sets the timer enable bit.
void PIT_Enable(void);

// Sets the interrupt enable bit.
void PIT_EnableIT(void);

// Returns the status register.
unsigned int PIT_GetStatus(void);

// Returns the value register; the read acknowledges the period interrupt and
// clears the count of elapsed periods. Called by the program's system
// interrupt handler only.
unsigned int PIT_GetPIVR(void);

#endif // PIT_H
