// External memories and the remap of the KV32RMX4470-EK.

#ifndef BOARD_MEMORIES_H
#define BOARD_MEMORIES_H

// Brings up the external SDRAM (32 MiB at EXT_SDRAM_BASE on chip select 1):
// upper data lines PIOC 16 to 31, chip select 1 to the SDRAM controller (every
// other assignment cleared, the NAND one too), configuration, the power-up
// command sequence with busy delays, refresh every 7 us, normal mode. Writes
// the first ten SDRAM words to trigger the commands. Called by the main of
// a program that keeps data in SDRAM but does not run from it (NOR-flash and
// SRAM layouts), before its first SDRAM access and before
// BOARD_ConfigureNandFlash48MHz; never by an SDRAM-layout image, whose loader
// has done it.
void BOARD_ConfigureSdram(void);

// Gives chip select 3 to the NAND flash logic (added to the assignment) and
// sets its timings for a 48 MHz bus, with an 8-bit data bus, or a 16-bit one
// when busWidth is 16 (any value but 8 and 16 leaves the 8-bit setting).
// Called by the NAND program: with 8 before the chip is detected, then with
// the detected chip's bus width.
void BOARD_ConfigureNandFlash48MHz(unsigned char busWidth);

// Returns 1 when internal SRAM is mapped at address 0, else 0. Probes by
// changing the first SRAM word and comparing it with address 0; the word is
// restored on both paths. Used by BOARD_RemapRam.
unsigned char BOARD_GetRemap(void);

// Maps internal SRAM at address 0 for the instruction and data masters,
// unless it is already there. Called by LowLevelInit, in every image.
void BOARD_RemapRam(void);

#endif // BOARD_MEMORIES_H
