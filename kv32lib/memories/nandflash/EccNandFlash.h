// Error correction over the raw NAND layer: every page programmed through
// it carries the Hamming code of its data area (3 bytes per 256 bytes) at
// the positions of the chip's spare layout, and every page read through it
// is checked against that code, one wrong bit per 256 bytes being corrected
// in the copy handed to the caller (not on the chip).
//
// Working buffers live on the caller's stack for the call only: a page of
// at most 2048 data bytes, a spare area of at most 64 bytes and 24 code
// bytes. A chip outside these limits, or whose spare layout places a code
// byte or the marker beyond its spare area (the large-page layout on 1 KiB
// pages, whose spare area is 32 bytes; 8 KiB pages, whose spare size is
// counted as 0), is refused at initialisation, so that no page operation
// writes past a buffer or leaves data unprotected; a page operation on
// such a chip (a raw record set up without this layer) is an argument error.

#ifndef KV32_MEMORIES_NANDFLASH_ECCNANDFLASH_H
#define KV32_MEMORIES_NANDFLASH_ECCNANDFLASH_H

#include <stdint.h>

#include "RawNandFlash.h"

// Largest page data size, spare size and code size the layer works with.
#define NAND_ECC_MAXPAGEDATASIZE  2048
#define NAND_ECC_MAXSPARESIZE     64
#define NAND_ECC_MAXECCSIZE       24

// A chip with error correction. The raw record comes first, so a pointer
// to this record serves the raw layer and the model accessors.
struct EccNandFlash {
    RawNandFlash raw;
};

// RawNandFlash_Initialize on the embedded record; its failure is returned
// unchanged. A chip whose page and spare layout the layer cannot serve is
// refused with "EccNandFlash_Initialize: Page layout not supported (%u data
// bytes, %u spare bytes)\n\r" and NAND_RESULT_UNKNOWN_CHIP. Called by the
// bad-block layer's initialisation.
uint8_t EccNandFlash_Initialize(EccNandFlash *ecc,
                                const NandFlashModel *model,
                                uint32_t commandAddress,
                                uint32_t addressAddress,
                                uint32_t dataAddress,
                                Pin pinChipEnable,
                                Pin pinReadyBusy);

// Programs page of block with the code of data in its spare area: data and
// spare (which receives the code at the layout's positions), data alone
// (the spare area all 0xFF but the code), or spare alone (its code
// positions set to 0xFF). Both null is a usage error that halts. Returns
// NAND_RESULT_SUCCESS or the raw layer's failure, after "EccNandFlash_
// WritePage: Failed to write page\n\r".
uint8_t EccNandFlash_WritePage(const EccNandFlash *ecc,
                               uint16_t block,
                               uint16_t page,
                               const void *data,
                               void *spare);

// Reads the whole page, checks and corrects its data against the stored
// code, then copies the data into data and the spare area as read into
// spare, each only when given. Returns NAND_RESULT_SUCCESS (also after a
// correction), or NAND_RESULT_UNCORRECTABLE after "EccNandFlash_ReadPage:
// Unrecoverable data\n\r" when the code shows more than one wrong data bit
// in a 256-byte block or a damaged code byte; the caller's buffers are then
// not written.
uint8_t EccNandFlash_ReadPage(const EccNandFlash *ecc,
                              uint16_t block,
                              uint16_t page,
                              void *data,
                              void *spare);

#endif // KV32_MEMORIES_NANDFLASH_ECCNANDFLASH_H
