// What the NAND flash stack knows about one chip model without touching a
// chip: its record, the search that identifies a chip from its ID word, and
// the accessors that derive the geometry the other layers work with.
//
// The ID word holds the four bytes a chip answers to the read-ID command,
// the first byte read (maker code) in bits 0-7, the device code in bits
// 8-15, the third byte in bits 16-23 and the fourth in bits 24-31. Only the
// device code and the fourth byte are interpreted here.
//
// The raw, ECC and bad-block records begin with their chip's model, so a
// pointer to any of them serves the accessors. All functions but
// NandFlashModel_Find are pure reads of the record.

#ifndef KV32_MEMORIES_NANDFLASH_NANDFLASHMODEL_H
#define KV32_MEMORIES_NANDFLASH_NANDFLASHMODEL_H

#include <stdint.h>

#include "NandSpareScheme.h"

// Results of the NAND flash stack's operations.
#define NAND_RESULT_SUCCESS       0
#define NAND_RESULT_WRITE_FAILED  7
#define NAND_RESULT_UNKNOWN_CHIP  8
#define NAND_RESULT_UNCORRECTABLE 9
#define NAND_RESULT_BAD_BLOCK     12

// Bits of NandFlashModel.options.
#define NAND_OPTION_BUS16            (1u << 0)  // 16-bit data bus, else 8-bit
#define NAND_OPTION_GEOMETRY_FROM_ID (1u << 1)  // table row whose sizes come from the ID

// One chip model. In a table row a block or page size of 0 means that the
// geometry is decoded from the fourth ID byte by NandFlashModel_Find. The
// spare area of a page is always the page data size / 32.
struct NandFlashModel {
    uint8_t deviceId;                // device code: the second ID byte
    uint32_t deviceSizeInMegaBytes;  // data areas only, spare areas not counted
    uint32_t blockSizeInBytes;       // data bytes per erase block
    uint32_t pageSizeInBytes;        // data bytes per page, spare not counted
    uint32_t options;                // NAND_OPTION_ bits
    const NandSpareScheme *scheme;   // layout of each page's spare area
};

// Prints "Nandflash ID is 0x%08X\n\r" with chipId, then looks for the first
// of the size rows of modelList whose deviceId is the device code of
// chipId. No match: returns NAND_RESULT_UNKNOWN_CHIP and leaves *model
// untouched. A match with model null: returns NAND_RESULT_SUCCESS. Else the
// row is copied into *model, a row without geometry gets its page size
// (1 KiB << fourth byte bits 0-1) and block size (64 KiB << bits 4-5) from
// the fourth ID byte, and NAND_RESULT_SUCCESS is returned. Called by the
// raw layer's initialisation with nandFlashModelList.
uint8_t NandFlashModel_Find(const NandFlashModel *modelList,
                            uint32_t size,
                            uint32_t chipId,
                            NandFlashModel *model);

// The model's spare-area layout.
const NandSpareScheme *NandFlashModel_GetScheme(const NandFlashModel *model);

// (1 MiB / block size) x size in MiB, truncated to 16 bits.
uint16_t NandFlashModel_GetDeviceSizeInBlocks(const NandFlashModel *model);

// Size in MiB x 1 MiB, in 64 bits.
uint64_t NandFlashModel_GetDeviceSizeInBytes(const NandFlashModel *model);

// Block size / page size, truncated to 16 bits.
uint16_t NandFlashModel_GetBlockSizeInPages(const NandFlashModel *model);

// Blocks per device x pages per block.
uint32_t NandFlashModel_GetDeviceSizeInPages(const NandFlashModel *model);

// Data bytes per erase block.
uint32_t NandFlashModel_GetBlockSizeInBytes(const NandFlashModel *model);

// Data bytes per page, low 16 bits.
uint16_t NandFlashModel_GetPageDataSize(const NandFlashModel *model);

// Spare bytes per page: page size / 32, truncated to 8 bits (an 8 KiB page
// gives 0).
uint8_t NandFlashModel_GetPageSpareSize(const NandFlashModel *model);

// 16 for a 16-bit data bus, else 8.
uint8_t NandFlashModel_GetDataBusWidth(const NandFlashModel *model);

// 1 for a small-page chip (pages of 512 bytes or less), else 0.
uint8_t NandFlashModel_HasSmallBlocks(const NandFlashModel *model);

#endif // KV32_MEMORIES_NANDFLASH_NANDFLASHMODEL_H
