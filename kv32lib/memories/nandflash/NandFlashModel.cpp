// Chip identification from the ID word and the geometry accessors.

#include "NandFlashModel.h"
#include <utility/stdio.h>

namespace {

const uint32_t ONE_MEGABYTE = 1024 * 1024;

} // namespace

uint8_t NandFlashModel_Find(const NandFlashModel *modelList,
                            uint32_t size,
                            uint32_t chipId,
                            NandFlashModel *model)
{
    // Bits 8 to 15 select the row; the lowest byte of the identifier is not compared.
    uint8_t deviceCode = static_cast<uint8_t>((chipId >> 8) & 0xFF);
    uint8_t fourthByte = static_cast<uint8_t>((chipId >> 24) & 0xFF);

    printf("Nandflash ID is 0x%08X\n\r", static_cast<unsigned int>(chipId));

    for (uint32_t i = 0; i < size; i++) {
        if (modelList[i].deviceId != deviceCode) {
            continue;
        }
        // A null model turns the call into a plain test of whether the chip is listed.
        if (model == 0) {
            return NAND_RESULT_SUCCESS;
        }
        *model = modelList[i];
        // If either size is zero in the table, both are taken from the fourth byte. For 0x95 the
        // low two bits are 1, giving 2048-byte pages, and bits 4 and 5 are 1, giving 128 KiB
        // blocks. The table row itself is not changed.
        if ((model->blockSizeInBytes == 0) || (model->pageSizeInBytes == 0)) {
            model->pageSizeInBytes = 1024u << (fourthByte & 0x03);
            model->blockSizeInBytes = (64u * 1024u) << ((fourthByte >> 4) & 0x03);
        }
        return NAND_RESULT_SUCCESS;
    }
    return NAND_RESULT_UNKNOWN_CHIP;
}

const NandSpareScheme *NandFlashModel_GetScheme(const NandFlashModel *model)
{
    return model->scheme;
}

uint16_t NandFlashModel_GetDeviceSizeInBlocks(const NandFlashModel *model)
{
    // Dividing first keeps the numbers small: 128 KiB blocks give 8 per megabyte, and 256
    // megabytes give 2048 blocks. The block size must already be filled in, as zero would divide
    // by zero.
    return static_cast<uint16_t>((ONE_MEGABYTE / model->blockSizeInBytes) * model->deviceSizeInMegaBytes);
}

uint64_t NandFlashModel_GetDeviceSizeInBytes(const NandFlashModel *model)
{
    // Widened before multiplying, since 4096 megabytes already need more than 32 bits.
    return static_cast<uint64_t>(model->deviceSizeInMegaBytes) * ONE_MEGABYTE;
}

uint16_t NandFlashModel_GetBlockSizeInPages(const NandFlashModel *model)
{
    return static_cast<uint16_t>(model->blockSizeInBytes / model->pageSizeInBytes);
}

uint32_t NandFlashModel_GetDeviceSizeInPages(const NandFlashModel *model)
{
    return static_cast<uint32_t>(NandFlashModel_GetDeviceSizeInBlocks(model))
         * NandFlashModel_GetBlockSizeInPages(model);
}

uint32_t NandFlashModel_GetBlockSizeInBytes(const NandFlashModel *model)
{
    return model->blockSizeInBytes;
}

uint16_t NandFlashModel_GetPageDataSize(const NandFlashModel *model)
{
    return static_cast<uint16_t>(model->pageSizeInBytes);
}

uint8_t NandFlashModel_GetPageSpareSize(const NandFlashModel *model)
{
    // 16 spare bytes per 512 data bytes: 2048 gives 64. At 8192 the quotient 256 no longer fits
    // the return type and becomes 0.
    return static_cast<uint8_t>(model->pageSizeInBytes / 32);
}

uint8_t NandFlashModel_GetDataBusWidth(const NandFlashModel *model)
{
    return ((model->options & NAND_OPTION_BUS16) != 0) ? 16 : 8;
}

uint8_t NandFlashModel_HasSmallBlocks(const NandFlashModel *model)
{
    return (model->pageSizeInBytes <= 512) ? 1 : 0;
}
