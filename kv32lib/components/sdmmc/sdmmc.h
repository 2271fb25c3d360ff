// SD/MMC card layer: identifies one SD, SDHC or MultiMediaCard through the
// card interface driver (peripherals/mci), works out its capacity and moves
// whole 512-byte blocks to and from it.
//
// Every transfer is an open-ended multi-block command (CMD18 or CMD25) that
// stays open after the requested blocks: a following call of the same
// direction for the very next block continues it by re-arming the DMA only;
// any other call stops it with CMD12 and opens a new one.
//
// Every call waits for its commands to end, so the interface's interrupt
// must be enabled while a card operation runs. One caller at a time per card.

#ifndef SDMMC_H
#define SDMMC_H

#include <peripherals/mci/mci.h>

// Open transfer (SdCard state)
#define SD_STATE_NONE           0
#define SD_STATE_READING        1   // open multi-block read
#define SD_STATE_WRITING        2   // open multi-block write

// Card type (SdCard cardType)
#define SD_TYPE_UNKNOWN         0
#define SD_TYPE_SD              1   // standard capacity
#define SD_TYPE_SDHC            2   // high capacity
#define SD_TYPE_MMC             3

// Result codes: 0 success; 1 the driver refused a command (also CMD1 while
// the card powers up, a wrong CMD8 echo); 2 a command error (also CMD8 left
// unanswered); 3 no response (also an unknown card type after SD_Init, a
// card found in the idle, ready or ident state by a read).
#define SD_RESULT_SUCCESS       0

// One card, owned by the program and filled by SD_Init.
struct SdCard {
    Mci *pMci;                      // the card interface driver instance
    MciCmd command;                 // the one command record of this card
    unsigned short cardAddress;     // relative card address (RCA)
    unsigned int csd[4];            // CSD: csd[0] bits 127-96 ... csd[3] bits 31-0
    unsigned int preBlock;          // last block of the open transfer
    unsigned char state;            // SD_STATE_NONE, _READING, _WRITING
    unsigned char cardType;         // SD_TYPE_*
    unsigned int totalSize;         // capacity in bytes, modulo 2^32
    unsigned int blockNr;           // capacity in blocks of 2^READ_BL_LEN bytes (512 for SDHC)
};

// READ_BL_LEN of the CSD, CSD bits 83-80.
#define SD_CSD_READ_BL_LEN(pSd)     (((pSd)->csd[1] >> 16) & 0xFu)

// Called once the driver is set up (MCI_Init, 4-bit mode for SD cards) and
// its interrupt is installed: identifies the card, gives it its address,
// reads its CSD, selects it, sets its bus width (and for standard-capacity
// SD cards the block length) and works out its capacity. Leaves the card in
// its transfer state and the card clock at the identification speed.
unsigned char SD_Init(SdCard *pSd, Mci *pMci);

// Reads nbBlocks 512-byte blocks from block number address into pData.
unsigned char SD_ReadBlock(SdCard *pSd, unsigned int address, unsigned short nbBlocks, unsigned char *pData);

// Writes nbBlocks 512-byte blocks from pData to block number address.
unsigned char SD_WriteBlock(SdCard *pSd, unsigned int address, unsigned short nbBlocks,
                            const unsigned char *pData);

// Called last: stops an open transfer with CMD12 and closes the driver.
// Returns 0, or the stop command's result (the driver then stays open).
unsigned char SD_Stop(SdCard *pSd, Mci *pMci);

#endif // SDMMC_H
