// Bad-block skipping layer: marker checks before every page operation,
// marking of blocks that cannot be erased, block reads and writes.

#include "SkipBlockNandFlash.h"

#include <utility/stdio.h>
#include <utility/string.h>

namespace {

// NAND_BLOCK_GOOD, NAND_BLOCK_BAD, or the raw read result when a spare
// area cannot be read. Page 1 is read only when page 0's marker is 0xFF.
uint8_t CheckBlock(const SkipBlockNandFlash *skipBlock, uint16_t block)
{
    const RawNandFlash *raw = &skipBlock->ecc.raw;
    const NandSpareScheme *scheme = NandFlashModel_GetScheme(&raw->model);
    alignas(2) uint8_t spare[NAND_ECC_MAXSPARESIZE];
    uint8_t marker;

    for (uint16_t page = 0; page < 2; page++) {
        uint8_t result = RawNandFlash_ReadPage(raw, block, page, 0, spare);
        if (result != NAND_RESULT_SUCCESS) {
            printf("CheckBlock: Cannot read page #%d of block #%d\n\r", page, block);
            return result;
        }
        NandSpareScheme_ReadBadBlockMarker(scheme, spare, &marker);
        if (marker != 0xFF) {
            return NAND_BLOCK_BAD;
        }
    }
    return NAND_BLOCK_GOOD;
}

// SkipBlockNandFlash_WritePage, telling a refused block (*refused set)
// from a program that failed: both come back as NAND_RESULT_BAD_BLOCK, as
// the raw layer reports a failed program with that code.
uint8_t WriteCheckedPage(const SkipBlockNandFlash *skipBlock, uint16_t block, uint16_t page,
                         const void *data, void *spare, bool *refused)
{
    *refused = CheckBlock(skipBlock, block) != NAND_BLOCK_GOOD;
    if (*refused) {
        printf("SkipBlockNandFlash_WritePage: Block is BAD.\n\r");
        return NAND_RESULT_BAD_BLOCK;
    }
    return EccNandFlash_WritePage(&skipBlock->ecc, block, page, data, spare);
}

} // namespace

uint8_t SkipBlockNandFlash_Initialize(SkipBlockNandFlash *skipBlock,
                                      const NandFlashModel *model,
                                      uint32_t commandAddress,
                                      uint32_t addressAddress,
                                      uint32_t dataAddress,
                                      Pin pinChipEnable,
                                      Pin pinReadyBusy)
{
    uint8_t result = EccNandFlash_Initialize(&skipBlock->ecc, model, commandAddress, addressAddress,
                                             dataAddress, pinChipEnable, pinReadyBusy);
    if (result != NAND_RESULT_SUCCESS) {
        return result;
    }
    uint16_t numBlocks = NandFlashModel_GetDeviceSizeInBlocks(&skipBlock->ecc.raw.model);
    for (uint32_t block = 0; block < numBlocks; block++) {
        uint8_t status = CheckBlock(skipBlock, static_cast<uint16_t>(block));
        if ((status != NAND_BLOCK_GOOD) && (status != NAND_BLOCK_BAD)) {
            printf("SkipBlockNandFlash_Initialize: Cannot retrieve info from block #%d\n\r",
                   static_cast<int>(block));
        }
    }
    return NAND_RESULT_SUCCESS;
}

uint8_t SkipBlockNandFlash_EraseBlock(SkipBlockNandFlash *skipBlock,
                                      uint16_t block,
                                      uint32_t eraseType)
{
    const RawNandFlash *raw = &skipBlock->ecc.raw;
    if ((eraseType != NAND_ERASE_UNCONDITIONAL) && (CheckBlock(skipBlock, block) != NAND_BLOCK_GOOD)) {
        printf("SkipBlockNandFlash_EraseBlock: Block is BAD\n\r");
        return NAND_RESULT_BAD_BLOCK;
    }
    if (RawNandFlash_EraseBlock(raw, block) == NAND_RESULT_SUCCESS) {
        return NAND_RESULT_SUCCESS;
    }
    printf("SkipBlockNandFlash_EraseBlock: Cannot erase block, try to mark it BAD\n\r");
    alignas(2) uint8_t spare[NAND_ECC_MAXSPARESIZE];
    memset(spare, 0xFF, sizeof(spare));
    NandSpareScheme_WriteBadBlockMarker(NandFlashModel_GetScheme(&raw->model), spare, NAND_BLOCK_MARK_BAD);
    return RawNandFlash_WritePage(raw, block, 0, 0, spare);
}

uint8_t SkipBlockNandFlash_ReadPage(const SkipBlockNandFlash *skipBlock,
                                    uint16_t block,
                                    uint16_t page,
                                    void *data,
                                    void *spare)
{
    if (CheckBlock(skipBlock, block) != NAND_BLOCK_GOOD) {
        printf("SkipBlockNandFlash_ReadPage: Block is BAD.\n\r");
        return NAND_RESULT_BAD_BLOCK;
    }
    return EccNandFlash_ReadPage(&skipBlock->ecc, block, page, data, spare);
}

uint8_t SkipBlockNandFlash_WritePage(const SkipBlockNandFlash *skipBlock,
                                     uint16_t block,
                                     uint16_t page,
                                     const void *data,
                                     void *spare)
{
    bool refused;
    return WriteCheckedPage(skipBlock, block, page, data, spare, &refused);
}

uint8_t SkipBlockNandFlash_ReadBlock(const SkipBlockNandFlash *skipBlock,
                                     uint16_t block,
                                     void *data)
{
    const NandFlashModel *model = &skipBlock->ecc.raw.model;
    uint16_t pagesPerBlock = NandFlashModel_GetBlockSizeInPages(model);
    uint16_t pageDataSize = NandFlashModel_GetPageDataSize(model);
    uint8_t *bytes = static_cast<uint8_t *>(data);

    for (uint16_t i = 0; i < pagesPerBlock; i++) {
        if (SkipBlockNandFlash_ReadPage(skipBlock, block, i, bytes + static_cast<uint32_t>(i) * pageDataSize, 0)
            != NAND_RESULT_SUCCESS) {
            printf("SkipBlockNandFlash_ReadBlock: Cannot read page %d of block %d.\n\r", i, block);
            return NAND_RESULT_BAD_BLOCK;
        }
    }
    return NAND_RESULT_SUCCESS;
}

uint8_t SkipBlockNandFlash_WriteBlock(const SkipBlockNandFlash *skipBlock,
                                      uint16_t block,
                                      const void *data)
{
    const NandFlashModel *model = &skipBlock->ecc.raw.model;
    uint16_t pagesPerBlock = NandFlashModel_GetBlockSizeInPages(model);
    uint16_t pageDataSize = NandFlashModel_GetPageDataSize(model);
    const uint8_t *bytes = static_cast<const uint8_t *>(data);

    for (uint16_t i = 0; i < pagesPerBlock; i++) {
        bool refused;
        if (WriteCheckedPage(skipBlock, block, i, bytes + static_cast<uint32_t>(i) * pageDataSize, 0, &refused)
            != NAND_RESULT_SUCCESS) {
            printf("SkipBlockNandFlash_WriteBlock: Cannot write page %d of block %d.\n\r", i, block);
            return refused ? NAND_RESULT_BAD_BLOCK : NAND_RESULT_WRITE_FAILED;
        }
    }
    return NAND_RESULT_SUCCESS;
}
