// Slot-tester program: initialises the SD or MMC card in slot A of the card
// interface, reports its size and block size, then runs two destructive
// passes over it: multi-block groups of 1 to 5 blocks written and read back
// at a 10 MHz card clock, then single blocks in groups of five at 1 MHz.
// Any failure stops the program with a "-F- " line and a halt.
//
// Choices made here:
// - After an initialisation failure the passes are skipped (they take their
//   bounds from a capacity that was never read): the driver is closed with
//   SD_Stop and main returns 1.
// - The size is reported from the block count, exact for every card,
//   rather than from the byte count, which wraps at 4 GiB.
// - A pass's bound is written so that it cannot wrap for a card of fewer
//   blocks than a group: the group's last block stays below blockNr - 1.

#include <board.h>
#include <components/sdmmc/sdmmc.h>
#include <peripherals/aic/aic.h>
#include <peripherals/dbgu/dbgu.h>
#include <peripherals/mci/mci.h>
#include <peripherals/pio/pio.h>
#include <utility/stdio.h>
#include <utility/string.h>

namespace {

// Debug port pins
const Pin pinsDbgu[] = {PINS_DEBUG_PORT};

// The six lines of the card interface.
const Pin pinsSd[] = {PINS_CARD};

Mci mciDrv;
SdCard sdDrv;

const unsigned int BLOCK_SIZE = 512;
const unsigned int BUFFER_BLOCKS = 5;

// A failure: the message, then the program stops here.
[[noreturn]] void halt()
{
    while (1) {
    }
}

void ISR_Mci0(void)
{
    MCI_Handler(&mciDrv);
}

// Card detection is not wired to this program.
void WaitSdConn(void)
{
    printf("-I- SD card detection not available, assuming card is present\n\r");
}

// Neither is the write-protect switch.
void CheckProtection(void)
{
    printf("-I- Cannot check if SD card is write-protected\n\r");
}

// The card's capacity in whole MiB, from its block count.
unsigned int CardSizeMb(const SdCard *pSd)
{
    unsigned int blockLength = (pSd->cardType == SD_TYPE_SDHC) ? 9 : SD_CSD_READ_BL_LEN(pSd);
    unsigned long long bytes = (unsigned long long) pSd->blockNr << blockLength;
    return (unsigned int) (bytes >> 20);
}

// Pass 1's pattern byte at index i of a group.
inline unsigned char Pattern(unsigned int i)
{
    return (unsigned char) (((i & 1) == 0) ? (i & 0x55) : (i & 0xAA));
}

} // namespace

int main(void)
{
    unsigned char pBuffer[BLOCK_SIZE * BUFFER_BLOCKS];
    unsigned int block;
    unsigned short multiBlock;
    unsigned int i;
    unsigned char error;

    PIO_Configure(pinsDbgu, sizeof(pinsDbgu) / sizeof(pinsDbgu[0]));
    DBGU_Configure(DBGU_MODE_8N1, CONSOLE_BITRATE, BOARD_MASTER_CLOCK);
    printf("-- Slot Tester Project 1.3 --\n\r");

    PIO_Configure(pinsSd, 1);
    WaitSdConn();
    CheckProtection();

    AIC_ConfigureIT(AIC_SRC_MCI, AIC_MODE_LEVEL_PRIO0, ISR_Mci0);
    MCI_Init(&mciDrv, MCI_REGS, AIC_SRC_MCI, MCI_BUS_SLOTA_4BIT);
    AIC_EnableIT(AIC_SRC_MCI);

    if (SD_Init(&sdDrv, &mciDrv) != 0) {
        printf("-E- SD/MMC card initialization failed\n\r");
        SD_Stop(&sdDrv, &mciDrv);
        return 1;
    }
    printf("-I- SD/MMC card initialization successful\n\r");
    printf("-I- Card size: %u MB\n\r", CardSizeMb(&sdDrv));
    printf("-I- Block size: %d Bytes\n\r", 1 << SD_CSD_READ_BL_LEN(&sdDrv));

    // Pass 1: groups of 1 to 5 blocks at 10 MHz.
    MCI_SetSpeed(&mciDrv, 10000000);
    block = 0;
    multiBlock = 1;
    while (block + multiBlock < sdDrv.blockNr) {
        unsigned int size = multiBlock * BLOCK_SIZE;
        printf("\r-I- Testing block [%6u - %6u] ...", block, block + multiBlock - 1);

        memset(pBuffer, 0, size);
        for (i = 0; i < size; i++) {
            if (pBuffer[i] != 0) {
                printf("\n\r-F- Invalid data at pBuffer[%u] before write ! (expected 0x00, read 0x%02X)\n\r",
                       i, pBuffer[i]);
                halt();
            }
        }
        error = SD_WriteBlock(&sdDrv, block, multiBlock, pBuffer);
        if (error != 0) {
            printf("\n\r-F- Failed to write block (%d) #%u\n\r", error, block);
            halt();
        }
        memset(pBuffer, 0xFF, size);
        error = SD_ReadBlock(&sdDrv, block, multiBlock, pBuffer);
        if (error != 0) {
            printf("\n\r-F- Failed to read block (%d) #%u\n\r", error, block);
            halt();
        }
        for (i = 0; i < size; i++) {
            if (pBuffer[i] != 0) {
                printf("\n\r-F- Invalid data at pBuffer[%u] (expected 0x00, read 0x%02X)\n\r", i, pBuffer[i]);
                halt();
            }
        }

        for (i = 0; i < size; i++) {
            pBuffer[i] = Pattern(i);
        }
        error = SD_WriteBlock(&sdDrv, block, multiBlock, pBuffer);
        if (error != 0) {
            printf("\n\r-F- Failed to write block #%u\n\r", block);
            halt();
        }
        memset(pBuffer, 0, size);
        error = SD_ReadBlock(&sdDrv, block, multiBlock, pBuffer);
        if (error != 0) {
            printf("\n\r-F- Failed to read block #%u\n\r", block);
            halt();
        }
        for (i = 0; i < size; i++) {
            if (pBuffer[i] != Pattern(i)) {
                printf("\n\r-F- Invalid data at pBuffer[%u] (expected 0x%02X, read 0x%02X)\n\r", i, Pattern(i),
                       pBuffer[i]);
                halt();
            }
        }

        block += multiBlock;
        multiBlock = (multiBlock == BUFFER_BLOCKS) ? 1 : multiBlock + 1;
    }

    // Pass 2: single blocks in groups of five at 1 MHz.
    MCI_SetSpeed(&mciDrv, 1000000);
    block = 0;
    while (block + BUFFER_BLOCKS < sdDrv.blockNr) {
        for (multiBlock = 0; multiBlock < BUFFER_BLOCKS; multiBlock++) {
            unsigned int current = block + multiBlock;
            memset(pBuffer, (int) (current & 0xFF), BLOCK_SIZE);
            printf("\r-I- Writing block [%6u] ...             ", current);
            error = SD_WriteBlock(&sdDrv, current, 1, pBuffer);
            if (error != 0) {
                printf("\n\r-F- Failed to write block #%u\n\r", current);
                halt();
            }
        }
        printf("\n\r");
        for (multiBlock = 0; multiBlock < BUFFER_BLOCKS; multiBlock++) {
            unsigned int current = block + multiBlock;
            printf("\r-I- Reading block [%6u] ... ", current);
            error = SD_ReadBlock(&sdDrv, current, 1, pBuffer);
            if (error != 0) {
                printf("\n\r-F- Failed to read block #%u\n\r", current);
                halt();
            }
            for (i = 0; i < BLOCK_SIZE; i++) {
                if (pBuffer[i] != (current & 0xFF)) {
                    printf("\n\r-F- Invalid data at pBuffer[%u] (expected 0x%02X, read 0x%02X)\n\r", i,
                           current & 0xFF, pBuffer[i]);
                    halt();
                }
            }
        }
        printf("\n\r");
        block += BUFFER_BLOCKS;
    }

    error = SD_Stop(&sdDrv, &mciDrv);
    if (error != 0) {
        printf("\n\r-F- Failed to stop SD card!\n\r");
        halt();
    }
    return 0;
}
