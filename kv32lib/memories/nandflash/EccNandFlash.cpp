// ECC NAND layer: Hamming code per 256 data bytes in the spare area.

#include "EccNandFlash.h"

#include <utility/assert.h>
#include <utility/hamming.h>
#include <utility/stdio.h>
#include <utility/string.h>

namespace {

// Whether the chip's page, spare area and spare layout fit the working
// buffers, and every code byte and the marker lie inside the spare area.
bool IsLayoutSupported(const NandFlashModel *model)
{
    uint16_t pageDataSize = NandFlashModel_GetPageDataSize(model);
    uint8_t spareSize = NandFlashModel_GetPageSpareSize(model);
    const NandSpareScheme *scheme = NandFlashModel_GetScheme(model);

    // The code is computed per 256-byte block, so a page with a remainder would have bytes that no
    // code covers.
    if ((pageDataSize == 0) || (pageDataSize > NAND_ECC_MAXPAGEDATASIZE) || ((pageDataSize % 256) != 0)) {
        return false;
    }
    if ((spareSize == 0) || (spareSize > NAND_ECC_MAXSPARESIZE) || (scheme == 0)) {
        return false;
    }
    // Three code bytes per block: a 2048-byte page has 8 blocks and needs 24, exactly the size of
    // the code buffer. A scheme may list more positions than the page needs, but not more than the
    // buffer holds.
    if ((scheme->numEccBytes < 3 * (pageDataSize / 256)) || (scheme->numEccBytes > NAND_ECC_MAXECCSIZE)) {
        return false;
    }
    if (scheme->badBlockMarkerPosition >= spareSize) {
        return false;
    }
    // Each position is used as an index into the spare buffer, so a single one out of range is
    // enough to refuse the chip.
    for (uint8_t i = 0; i < scheme->numEccBytes; i++) {
        if (scheme->eccBytesPositions[i] >= spareSize) {
            return false;
        }
    }
    return true;
}

} // namespace

uint8_t EccNandFlash_Initialize(EccNandFlash *ecc,
                                const NandFlashModel *model,
                                uint32_t commandAddress,
                                uint32_t addressAddress,
                                uint32_t dataAddress,
                                Pin pinChipEnable,
                                Pin pinReadyBusy)
{
    uint8_t result = RawNandFlash_Initialize(&ecc->raw, model, commandAddress, addressAddress,
                                             dataAddress, pinChipEnable, pinReadyBusy);
    if (result != NAND_RESULT_SUCCESS) {
        return result;
    }
    // Judged on the record embedded in ecc, not on the model argument, because that is the one
    // page operations read later. The check therefore has to follow the raw initialisation.
    if (!IsLayoutSupported(&ecc->raw.model)) {
        printf("EccNandFlash_Initialize: Page layout not supported (%u data bytes, %u spare bytes)\n\r",
               static_cast<unsigned int>(NandFlashModel_GetPageDataSize(&ecc->raw.model)),
               static_cast<unsigned int>(NandFlashModel_GetPageSpareSize(&ecc->raw.model)));
        return NAND_RESULT_UNKNOWN_CHIP;
    }
    return NAND_RESULT_SUCCESS;
}

uint8_t EccNandFlash_WritePage(const EccNandFlash *ecc,
                               uint16_t block,
                               uint16_t page,
                               const void *data,
                               void *spare)
{
    const NandFlashModel *model = &ecc->raw.model;
    if ((data == 0) && (spare == 0)) {
        printf("EccNandFlash_WritePage: At least one area must be written\n\r");
        while (1) {
        }
    }
    SANITY_CHECK(IsLayoutSupported(model), "memories/nandflash/EccNandFlash", __LINE__);

    alignas(2) uint8_t code[NAND_ECC_MAXECCSIZE];
    alignas(2) uint8_t ownSpare[NAND_ECC_MAXSPARESIZE];
    // 0xFF leaves NAND cells unprogrammed. The fill matters when there is no data to compute a
    // code from, and when the scheme has more code positions than the page needs: a 512-byte page
    // fills 6 bytes and the others stay 0xFF.
    memset(code, 0xFF, sizeof(code));
    if (data != 0) {
        Hamming_Compute256x(static_cast<const uint8_t *>(data), NandFlashModel_GetPageDataSize(model), code);
    }
    uint8_t *spareBuffer = static_cast<uint8_t *>(spare);
    if (spareBuffer == 0) {
        // With no spare area from the caller, everything except the code, the bad-block marker
        // included, goes out as 0xFF and so stays unprogrammed.
        memset(ownSpare, 0xFF, sizeof(ownSpare));
        spareBuffer = ownSpare;
    }
    // This writes into the caller's own spare buffer when one was given, which is why that
    // parameter is not const.
    NandSpareScheme_WriteEcc(NandFlashModel_GetScheme(model), spareBuffer, code);

    uint8_t result = RawNandFlash_WritePage(&ecc->raw, block, page, data, spareBuffer);
    if (result != NAND_RESULT_SUCCESS) {
        printf("EccNandFlash_WritePage: Failed to write page\n\r");
    }
    return result;
}

uint8_t EccNandFlash_ReadPage(const EccNandFlash *ecc,
                              uint16_t block,
                              uint16_t page,
                              void *data,
                              void *spare)
{
    const NandFlashModel *model = &ecc->raw.model;
    SANITY_CHECK(IsLayoutSupported(model), "memories/nandflash/EccNandFlash", __LINE__);

    // The page goes into local buffers even if the caller wants only one area: the check needs
    // both data and code, and a correction needs a writable copy. Together the three arrays take
    // 2136 bytes of stack, which the calling task or interrupt has to have free.
    alignas(2) uint8_t pageData[NAND_ECC_MAXPAGEDATASIZE];
    alignas(2) uint8_t pageSpare[NAND_ECC_MAXSPARESIZE];
    alignas(2) uint8_t code[NAND_ECC_MAXECCSIZE];
    uint16_t pageDataSize = NandFlashModel_GetPageDataSize(model);

    uint8_t result = RawNandFlash_ReadPage(&ecc->raw, block, page, pageData, pageSpare);
    if (result != NAND_RESULT_SUCCESS) {
        printf("EccNandFlash_ReadPage: Failed to read page\n\r");
        return result;
    }
    memset(code, 0xFF, sizeof(code));
    NandSpareScheme_ReadEcc(NandFlashModel_GetScheme(model), pageSpare, code);
    // Corrects pageData in place, so it must run before the copy below. The comparison relies on
    // the order of the result values: HAMMING_RESULT_CORRECTED and anything below it count as
    // usable data.
    if (Hamming_Verify256x(pageData, pageDataSize, code) > HAMMING_RESULT_CORRECTED) {
        printf("EccNandFlash_ReadPage: Unrecoverable data\n\r");
        return NAND_RESULT_UNCORRECTABLE;
    }
    if (data != 0) {
        memcpy(data, pageData, pageDataSize);
    }
    if (spare != 0) {
        // The spare bytes are passed on as read; the Hamming code covers the data area alone.
        memcpy(spare, pageSpare, NandFlashModel_GetPageSpareSize(model));
    }
    return NAND_RESULT_SUCCESS;
}
