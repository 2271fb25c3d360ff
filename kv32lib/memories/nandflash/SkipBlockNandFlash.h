// Bad-block skipping over the ECC NAND layer: blocks carrying a bad-block
// marker are refused, a block that cannot be erased is marked bad, and
// whole blocks are read and written page by page with error correction.
//
// A block is bad when the marker byte (at the spare layout's marker
// position) of its page 0 or page 1 is not 0xFF; this layer marks a block
// with 0xBA in page 0. No table is kept: the markers are read again before
// every page operation (two raw spare reads per page).

#ifndef KV32_MEMORIES_NANDFLASH_SKIPBLOCKNANDFLASH_H
#define KV32_MEMORIES_NANDFLASH_SKIPBLOCKNANDFLASH_H

#include <stdint.h>

#include "EccNandFlash.h"

// Status of a block's marker check (or the read result when a spare area
// could not be read).
#define NAND_BLOCK_GOOD           0xFE
#define NAND_BLOCK_BAD            0xFF

// Erase types: an unconditional erase ignores the markers; every other
// value refuses a marked block.
#define NAND_ERASE_SAFE           0
#define NAND_ERASE_UNCONDITIONAL  0xEA11

// Marker this layer programs into a block it cannot erase.
#define NAND_BLOCK_MARK_BAD       0xBA

// A chip with error correction and bad-block skipping. The ECC record
// comes first, so a pointer to this record serves every lower layer and the
// model accessors. Owned by the program.
struct SkipBlockNandFlash {
    EccNandFlash ecc;
};

// EccNandFlash_Initialize (its failure returned at once), then every
// block's markers are read; a block whose spare area cannot be read is
// reported with "SkipBlockNandFlash_Initialize: Cannot retrieve info from
// block #%d\n\r" and initialisation goes on. Returns NAND_RESULT_SUCCESS
// or the lower layers' result. Called once by the program.
uint8_t SkipBlockNandFlash_Initialize(SkipBlockNandFlash *skipBlock,
                                      const NandFlashModel *model,
                                      uint32_t commandAddress,
                                      uint32_t addressAddress,
                                      uint32_t dataAddress,
                                      Pin pinChipEnable,
                                      Pin pinReadyBusy);

// Erases block. Unless eraseType is NAND_ERASE_UNCONDITIONAL a marked block
// is refused with NAND_RESULT_BAD_BLOCK and not erased. A block that fails
// to erase twice gets the marker 0xBA programmed into page 0 (spare area
// only, no code): NAND_RESULT_SUCCESS when that program worked,
// NAND_RESULT_BAD_BLOCK when it failed too.
uint8_t SkipBlockNandFlash_EraseBlock(SkipBlockNandFlash *skipBlock,
                                      uint16_t block,
                                      uint32_t eraseType);

// EccNandFlash_ReadPage / EccNandFlash_WritePage of a block that checks
// good; NAND_RESULT_BAD_BLOCK for any other block.
uint8_t SkipBlockNandFlash_ReadPage(const SkipBlockNandFlash *skipBlock,
                                    uint16_t block,
                                    uint16_t page,
                                    void *data,
                                    void *spare);
uint8_t SkipBlockNandFlash_WritePage(const SkipBlockNandFlash *skipBlock,
                                     uint16_t block,
                                     uint16_t page,
                                     const void *data,
                                     void *spare);

// Reads the data areas of every page of block into data (block size
// bytes), page by page; stops at the first page that fails with
// NAND_RESULT_BAD_BLOCK, the pages before it copied.
uint8_t SkipBlockNandFlash_ReadBlock(const SkipBlockNandFlash *skipBlock,
                                     uint16_t block,
                                     void *data);

// Programs every page of block from data (block size bytes), each with its
// code; stops at the first page that fails, with NAND_RESULT_BAD_BLOCK when
// the block does not check good and NAND_RESULT_WRITE_FAILED when the
// page's program failed, the pages before it programmed.
uint8_t SkipBlockNandFlash_WriteBlock(const SkipBlockNandFlash *skipBlock,
                                      uint16_t block,
                                      const void *data);

#endif // KV32_MEMORIES_NANDFLASH_SKIPBLOCKNANDFLASH_H
