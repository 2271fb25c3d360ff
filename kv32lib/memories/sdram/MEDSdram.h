// The memory medium: a range of plain processor memory (the ramdisk
// program gives it 1 MiB of SDRAM) served as a Media. Reads and writes copy
// inside the call and run the completion callback before they return.
// Writes move whole 32-bit words (address and length multiples of 4, the
// data word-aligned); reads take any address and length.

#ifndef KV32_MEMORIES_SDRAM_MEDSDRAM_H
#define KV32_MEMORIES_SDRAM_MEDSDRAM_H

#include <memories/sdram/Media.h>

// Makes media the memory medium over the size bytes at baseAddress: the
// read and write slots set, flush and handler null, the transfer record
// cleared, state ready. Called once by the program before LUN_Init.
void MEDSdram_Initialize(Media *media, unsigned int baseAddress, unsigned int size);

#endif // KV32_MEMORIES_SDRAM_MEDSDRAM_H
