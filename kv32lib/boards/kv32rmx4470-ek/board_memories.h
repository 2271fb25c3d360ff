// External memories and the remap of the KV32RMX4470-EK.

#ifndef BOARD_MEMORIES_H
#define BOARD_MEMORIES_H

// Returns 1 when internal SRAM is mapped at address 0, else 0. Probes by
// changing the first SRAM word and comparing it with address 0; the word is
// restored on both paths. Used by BOARD_RemapRam.
unsigned char BOARD_GetRemap(void);

// Maps internal SRAM at address 0 for the instruction and data masters,
// unless it is already there. Called by LowLevelInit, in every image.
void BOARD_RemapRam(void);

#endif // BOARD_MEMORIES_H
