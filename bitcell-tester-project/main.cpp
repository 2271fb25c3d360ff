// Bitcell-tester program: identifies the NAND flash chip on chip select 3,
// prints its geometry and tests every block in turn: erase, check that it
// reads back as 0xFF, program a counting pattern through the error-
// correcting layers and read it back. Blocks marked bad are skipped. The
// test destroys the chip's contents; main returns 0 at the end.
//
// We choose: a block whose pattern write reports a failure fails the test
// even when its read-back happens to match, so that a failed program is
// never reported as a passed test.

#include <board.h>
#include <board_memories.h>
#include <memories/nandflash/SkipBlockNandFlash.h>
#include <peripherals/dbgu/dbgu.h>
#include <peripherals/pio/pio.h>
#include <utility/stdio.h>
#include <utility/string.h>

namespace {

// Debug port pins
const Pin pinsDbgu[] = {PINS_DEBUG_PORT};

// The chip's driver record, for every NAND call and the model accessors.
SkipBlockNandFlash skipBlockNf;

// Control lines, chip enable (released) and ready/busy of the NAND flash.
const Pin pPinsNf[] = {PINS_NAND};
const Pin nfCePin = PIN_NAND_CE;
const Pin nfRbPin = PIN_NAND_RB;

// Command latch, address latch and data port in the chip-select-3 window.
const uint32_t cmdBytesAddr = 0x40200000u;
const uint32_t addrBytesAddr = 0x40400000u;
const uint32_t dataBytesAddr = 0x40000000u;

// Bus width given to the bus set-up: 8 until the chip is known.
uint8_t nfBusWidth = 8;

// Geometry of the chip.
uint32_t memSize;
uint32_t blockSize;
uint32_t numBlocks;
uint32_t pageSize;
uint32_t numPages;

// One block's data, up to the largest block size of 512 KiB.
uint8_t *const pBuffer = reinterpret_cast<uint8_t *>(EXT_SDRAM_BASE + 0x01000000u);

} // namespace

int main(void)
{
    PIO_Configure(pinsDbgu, sizeof(pinsDbgu) / sizeof(pinsDbgu[0]));
    DBGU_Configure(DBGU_MODE_8N1, CONSOLE_BITRATE, BOARD_MASTER_CLOCK);
    printf("-- Bitcell Tester Project 1.4 --\n\r");

#if BITCELL_TESTER_SETS_UP_SDRAM
    // The test buffer is in SDRAM, which nothing has set up in this layout.
    BOARD_ConfigureSdram();
#endif
    BOARD_ConfigureNandFlash48MHz(nfBusWidth);
    PIO_Configure(pPinsNf, sizeof(pPinsNf) / sizeof(pPinsNf[0]));

    memset(&skipBlockNf, 0, sizeof(skipBlockNf));
    if (SkipBlockNandFlash_Initialize(&skipBlockNf, 0, cmdBytesAddr, addrBytesAddr, dataBytesAddr,
                                      nfCePin, nfRbPin) != NAND_RESULT_SUCCESS) {
        printf("-E- \tDevice Unknown\n\r");
        return 0;
    }

    const NandFlashModel *model = &skipBlockNf.ecc.raw.model;
    nfBusWidth = NandFlashModel_GetDataBusWidth(model);
    BOARD_ConfigureNandFlash48MHz(nfBusWidth);
    printf("-I- \tNandflash driver initialized\n\r");

    memSize = static_cast<uint32_t>(NandFlashModel_GetDeviceSizeInBytes(model));
    blockSize = NandFlashModel_GetBlockSizeInBytes(model);
    numBlocks = NandFlashModel_GetDeviceSizeInBlocks(model);
    pageSize = NandFlashModel_GetPageDataSize(model);
    numPages = NandFlashModel_GetDeviceSizeInPages(model);
    printf("-I- Size of the whole device in bytes : 0x%x \n\r", static_cast<unsigned int>(memSize));
    printf("-I- Size in bytes of one single block of a device : 0x%x \n\r", static_cast<unsigned int>(blockSize));
    printf("-I- Number of blocks in the entire device : 0x%x \n\r", static_cast<unsigned int>(numBlocks));
    printf("-I- Size of the data area of a page in bytes : 0x%x \n\r", static_cast<unsigned int>(pageSize));
    printf("-I- Number of pages in the entire device : 0x%x \n\r", static_cast<unsigned int>(numPages));
    printf("-I- Bud width : 0x%x \n\r", nfBusWidth);

    for (uint16_t block = 0; block < numBlocks; block++) {
        printf("-I- Test in progress on block: %6d\r", block);

        if (SkipBlockNandFlash_EraseBlock(&skipBlockNf, block, NAND_ERASE_SAFE) == NAND_RESULT_BAD_BLOCK) {
            printf("\n\r-I- Skip bad block %6d: \n\r", block);
            continue;
        }

        // The erased block must read back as 0xFF.
        uint8_t testFailed = 0;
        memset(pBuffer, 0, blockSize);
        SkipBlockNandFlash_ReadBlock(&skipBlockNf, block, pBuffer);
        for (uint32_t i = 0; i < blockSize; i++) {
            if (pBuffer[i] != 0xFF) {
                printf("\n-E- Could not erase block %d\n\r", block);
                testFailed = 1;
                break;
            }
        }

        // Then hold the pattern.
        for (uint32_t i = 0; i < blockSize; i++) {
            pBuffer[i] = static_cast<uint8_t>(i & 0xFF);
        }
        uint8_t written = SkipBlockNandFlash_WriteBlock(&skipBlockNf, block, pBuffer);
        memset(pBuffer, 0, blockSize);
        SkipBlockNandFlash_ReadBlock(&skipBlockNf, block, pBuffer);
        for (uint32_t i = 0; i < blockSize; i++) {
            if ((pBuffer[i] != (i & 0xFF)) || (written != NAND_RESULT_SUCCESS)) {
                printf("\n-E- Could not write block %d\n\r", block);
                printf("-E- Test failed.\n\r");
                return 0;
            }
        }

        if (testFailed) {
            printf("-E- Test failed.\n\r");
            return 0;
        }
    }
    printf("\n\r-I- Test passed.\n\r");
    return 0;
}
