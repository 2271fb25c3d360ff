// SD/MMC card layer: commands, initialisation and block transfers.
//
// Choices made here:
// - A read that finds the card in its stand-by state selects it (CMD7), as a
//   write does, and polls on; without it the poll would never end.
// - SD_Stop stops any open transfer (the card is in its data or receive
//   state whenever a CMD18 or CMD25 has opened one), not only one that was
//   last continued: a transfer opened and never continued would otherwise
//   leave the card sending or receiving.
// - A transfer call that failed is never continued: the next call of the
//   same direction and the next block stops it with CMD12 and opens a new
//   one, as after a jump. Continuing it would re-arm the DMA for a transfer
//   the card may not have opened, and report data as moved that never were.

#include "sdmmc.h"
#include <utility/assert.h>
#include <utility/stdio.h>
#include <utility/string.h>

namespace {

#define SDMMC_MODULE "components/sdmmc/sdmmc"

// Command register values (index, response type, latency, open drain,
// special command, transfer command, direction, type).
const unsigned int CMD_PON = 0x900u;
const unsigned int CMD_CMD0 = 0x0u;
const unsigned int CMD_CMD1 = 0x841u;
const unsigned int CMD_CMD2 = 0x82u;
const unsigned int CMD_CMD3 = 0x1043u;
const unsigned int CMD_CMD7 = 0x1047u;
const unsigned int CMD_CMD8 = 0x1048u;
const unsigned int CMD_CMD9 = 0x1089u;
const unsigned int CMD_CMD12 = 0x2104Cu;
const unsigned int CMD_CMD13 = 0x104Du;
const unsigned int CMD_CMD16 = 0x1050u;
const unsigned int CMD_CMD18 = 0xD1052u;
const unsigned int CMD_CMD25 = 0x91059u;
const unsigned int CMD_CMD55 = 0x1077u;
const unsigned int CMD_ACMD6 = 0x1046u;
const unsigned int CMD_ACMD41 = 0x69u;

// Voltage window of the operating condition commands, OCR bits 15-20
// (2.7 V to 3.3 V), and the host capacity support bit of ACMD41.
const unsigned int OCR_VOLTAGE_WINDOW = 0x1F8000u;
const unsigned int OCR_HCS = 1u << 30;
const unsigned int OCR_POWER_UP_DONE = 1u << 31;
const unsigned int OCR_CCS_SHIFT = 30;

const unsigned int BLOCK_SIZE = 512;

// Card status word (CMD13): READY_FOR_DATA and CURRENT_STATE.
const unsigned int STATUS_READY_FOR_DATA = 1u << 8;
inline unsigned int currentState(unsigned int status)
{
    return (status >> 9) & 0xFu;
}
const unsigned int STATE_IDENT = 2;
const unsigned int STATE_STBY = 3;
const unsigned int STATE_TRAN = 4;
const unsigned int STATE_DATA = 5;
const unsigned int STATE_RCV = 6;

// Runs the card's command record: starts it, waits for its end, after a
// stop command for the card to release its data line, and for an MMC or an
// unknown card a short pause. Returns 1 when the driver refused, else the
// command's status.
unsigned char SendCommand(SdCard *pSd)
{
    MciCmd *pCommand = &pSd->command;
    unsigned char error = MCI_SendCommand(pSd->pMci, pCommand);
    if (error != 0) {
        printf("-E- SendCommand: Failed to send command (%d)\n\r", error);
        return 1;
    }
    // The status leaves pending once, in the interrupt: wait for that in a
    // loop of its own, then let MCI_IsTxComplete take (and report) the end.
    while (pCommand->status == MCI_STATUS_PENDING) {
    }
    while (!MCI_IsTxComplete(pCommand)) {
    }
    if (pCommand->cmd == CMD_CMD12) {
        while (MCI_CheckBusy(pSd->pMci)) {
        }
    }
    if ((pSd->cardType == SD_TYPE_UNKNOWN) || (pSd->cardType == SD_TYPE_MMC)) {
        for (volatile unsigned int i = 0; i <= 1278; i++) {
        }
    }
    return pCommand->status;
}

// Clears the command record and sets its command and argument; the open
// transfer is forgotten (the data builders set it again).
MciCmd *prepare(SdCard *pSd, unsigned int cmd, unsigned int arg)
{
    MciCmd *pCommand = &pSd->command;
    memset(const_cast<MciCmd *>(pCommand), 0, sizeof(MciCmd));
    pCommand->cmd = cmd;
    pCommand->arg = arg;
    pSd->state = SD_STATE_NONE;
    return pCommand;
}

// Sets up a data command of nbBlock 512-byte blocks.
void prepareData(SdCard *pSd, unsigned short nbBlock, unsigned char *pData, unsigned char isRead,
                 unsigned char conTrans)
{
    MciCmd *pCommand = &pSd->command;
    pCommand->blockSize = BLOCK_SIZE;
    pCommand->nbBlock = nbBlock;
    pCommand->pData = pData;
    pCommand->isRead = isRead;
    pCommand->conTrans = conTrans;
    pSd->state = isRead ? SD_STATE_READING : SD_STATE_WRITING;
}

unsigned char sendWithResponse(SdCard *pSd, unsigned int *pResp, unsigned char resSize)
{
    pSd->command.pResp = pResp;
    pSd->command.resSize = resSize;
    return SendCommand(pSd);
}

// Power-on initialisation sequence (no card command).
unsigned char Pon(SdCard *pSd)
{
    prepare(pSd, CMD_PON, 0);
    return SendCommand(pSd);
}

unsigned char Cmd0(SdCard *pSd)
{
    prepare(pSd, CMD_CMD0, 0);
    return SendCommand(pSd);
}

// 0 once the MMC reports its power-up done, 1 while it is busy.
unsigned char Cmd1(SdCard *pSd)
{
    unsigned int ocr = 0;
    prepare(pSd, CMD_CMD1, OCR_VOLTAGE_WINDOW);
    unsigned char error = sendWithResponse(pSd, &ocr, 1);
    if (error != 0) {
        return error;
    }
    return ((ocr & OCR_POWER_UP_DONE) != 0) ? 0 : 1;
}

unsigned char Cmd2(SdCard *pSd, unsigned int *pCid)
{
    prepare(pSd, CMD_CMD2, 0);
    return sendWithResponse(pSd, pCid, 4);
}

// The relative card address: the SD card names its own, an MMC is given 1.
unsigned char Cmd3(SdCard *pSd)
{
    unsigned int response = 0;
    bool mmc = pSd->cardType == SD_TYPE_MMC;
    prepare(pSd, CMD_CMD3, mmc ? 0x10000u : 0);
    unsigned char error = sendWithResponse(pSd, &response, 1);
    if (error == 0) {
        pSd->cardAddress = mmc ? 1 : (unsigned short) (response >> 16);
    }
    return error;
}

unsigned char Cmd7(SdCard *pSd, unsigned int address)
{
    prepare(pSd, CMD_CMD7, address << 16);
    return SendCommand(pSd);
}

// 0 for the right echo, 2 when the card did not answer, 1 otherwise.
unsigned char Cmd8(SdCard *pSd, unsigned char supplyVoltage)
{
    unsigned int response = 0;
    unsigned int arg = ((unsigned int) supplyVoltage << 8) | 0xAAu;
    prepare(pSd, CMD_CMD8, arg);
    unsigned char error = sendWithResponse(pSd, &response, 1);
    if (error == MCI_STATUS_NORESPONSE) {
        return 2;
    }
    if ((error == MCI_STATUS_SUCCESS) && (response == arg)) {
        return 0;
    }
    return 1;
}

unsigned char Cmd9(SdCard *pSd)
{
    prepare(pSd, CMD_CMD9, (unsigned int) pSd->cardAddress << 16);
    return sendWithResponse(pSd, pSd->csd, 4);
}

unsigned char Cmd12(SdCard *pSd)
{
    prepare(pSd, CMD_CMD12, 0);
    return SendCommand(pSd);
}

unsigned char Cmd13(SdCard *pSd, unsigned int *pStatus)
{
    prepare(pSd, CMD_CMD13, (unsigned int) pSd->cardAddress << 16);
    return sendWithResponse(pSd, pStatus, 1);
}

unsigned char Cmd16(SdCard *pSd, unsigned short blockLength)
{
    prepare(pSd, CMD_CMD16, blockLength);
    return SendCommand(pSd);
}

unsigned char Cmd18(SdCard *pSd, unsigned short nbBlock, unsigned char *pData, unsigned int address)
{
    prepare(pSd, CMD_CMD18, address);
    prepareData(pSd, nbBlock, pData, 1, 0);
    return SendCommand(pSd);
}

unsigned char Cmd25(SdCard *pSd, unsigned short nbBlock, unsigned char *pData, unsigned int address)
{
    prepare(pSd, CMD_CMD25, address);
    prepareData(pSd, nbBlock, pData, 0, 0);
    return SendCommand(pSd);
}

unsigned char Cmd55(SdCard *pSd)
{
    prepare(pSd, CMD_CMD55, (unsigned int) pSd->cardAddress << 16);
    return SendCommand(pSd);
}

unsigned char Acmd6(SdCard *pSd, unsigned char busWidth)
{
    unsigned char error = Cmd55(pSd);
    if (error != 0) {
        return error;
    }
    prepare(pSd, CMD_ACMD6, (busWidth == 4) ? 2 : 0);
    return SendCommand(pSd);
}

// Repeats CMD55 and ACMD41 until the card reports its power-up done; *pCCS
// is its capacity status.
unsigned char Acmd41(SdCard *pSd, unsigned char hcs, unsigned char *pCCS)
{
    while (1) {
        unsigned char error = Cmd55(pSd);
        if (error != 0) {
            return error;
        }
        unsigned int ocr = 0;
        prepare(pSd, CMD_ACMD41, OCR_VOLTAGE_WINDOW | (hcs ? OCR_HCS : 0));
        error = sendWithResponse(pSd, &ocr, 1);
        if (error != 0) {
            return error;
        }
        *pCCS = (unsigned char) ((ocr >> OCR_CCS_SHIFT) & 1);
        if ((ocr & OCR_POWER_UP_DONE) != 0) {
            return 0;
        }
    }
}

unsigned char ContinuousRead(SdCard *pSd, unsigned short nbBlock, unsigned char *pData)
{
    prepare(pSd, 0, 0);
    prepareData(pSd, nbBlock, pData, 1, 1);
    return SendCommand(pSd);
}

unsigned char ContinuousWrite(SdCard *pSd, unsigned short nbBlock, unsigned char *pData)
{
    prepare(pSd, 0, 0);
    prepareData(pSd, nbBlock, pData, 0, 1);
    return SendCommand(pSd);
}

// The card's address argument of a block: the block number for SDHC, the
// byte address for the others.
unsigned int cardAddressOf(const SdCard *pSd, unsigned int block)
{
    return (pSd->cardType == SD_TYPE_SDHC) ? block : (block << 9);
}

// Stops the open transfer if there is one, brings the card to where a new
// transfer can start and opens it for nbBlocks blocks from address.
unsigned char MoveToTransferState(SdCard *pSd, unsigned int address, unsigned short nbBlocks,
                                  unsigned char *pData, unsigned char isRead)
{
    unsigned char error;
    unsigned int status;

    if ((pSd->state == SD_STATE_READING) || (pSd->state == SD_STATE_WRITING)) {
        error = Cmd12(pSd);
        if (error != 0) {
            return error;
        }
    }
    pSd->preBlock = address + nbBlocks - 1;

    if (isRead) {
        while (1) {
            error = Cmd13(pSd, &status);
            if (error != 0) {
                return error;
            }
            unsigned int state = currentState(status);
            if (state <= STATE_IDENT) {
                printf("state = %x\n\r", state);
                return 3;
            }
            if ((state == STATE_DATA) || (state == STATE_RCV)) {
                printf("state = %x\n\r", state);
            }
            if (state == STATE_STBY) {
                error = Cmd7(pSd, pSd->cardAddress);
                if (error != 0) {
                    return error;
                }
                continue;
            }
            if (((status & STATUS_READY_FOR_DATA) != 0) && (state == STATE_TRAN)) {
                return Cmd18(pSd, nbBlocks, pData, cardAddressOf(pSd, address));
            }
        }
    }

    do {
        error = Cmd13(pSd, &status);
        if (error != 0) {
            return error;
        }
    } while ((status & STATUS_READY_FOR_DATA) == 0);
    if (currentState(status) == STATE_STBY) {
        error = Cmd7(pSd, pSd->cardAddress);
        if (error != 0) {
            return error;
        }
    }
    return Cmd25(pSd, nbBlocks, pData, cardAddressOf(pSd, address));
}

// Whether a call of the given direction for block address continues the
// open transfer: same direction, the very next block, and the last
// command of the card ended well.
bool continues(const SdCard *pSd, unsigned char state, unsigned int address)
{
    return (pSd->state == state) && (address == pSd->preBlock + 1)
           && (pSd->command.status == MCI_STATUS_SUCCESS);
}

// A failed call leaves its command marked failed, so that the next call
// does not continue it (a refused command never got a status of its own).
unsigned char transferResult(SdCard *pSd, unsigned char result)
{
    if ((result != 0) && (pSd->command.status == MCI_STATUS_SUCCESS)) {
        pSd->command.status = MCI_STATUS_ERROR;
    }
    return result;
}

} // namespace

unsigned char SD_Init(SdCard *pSd, Mci *pMci)
{
    unsigned char error;
    unsigned char ccs = 0;
    unsigned int cid[4];
    unsigned int status;

    printf("-D- SD_Init()\n\r");
    pSd->pMci = pMci;
    pSd->cardAddress = 0;
    pSd->preBlock = 0xFFFFFFFFu;
    pSd->state = SD_STATE_NONE;
    pSd->cardType = SD_TYPE_UNKNOWN;
    memset(const_cast<MciCmd *>(&pSd->command), 0, sizeof(MciCmd));

    printf("-D- Pon()\n\r");
    error = Pon(pSd);
    if (error != 0) {
        goto failed;
    }

    printf("-D- Cmd0()\n\r");
    error = Cmd0(pSd);
    if (error != 0) {
        goto failed;
    }

    printf("-D- Cmd8()\n\r");
    for (int round = 0; round < 3; round++) {
        error = Cmd8(pSd, 1);
        if (error != 2) {
            break;
        }
    }

    if (error == 2) {
        printf("-D- No response to Cmd8\n\r");
        printf("-D- Acmd41()\n\r");
        error = Acmd41(pSd, 0, &ccs);
        if (error != 0) {
            // Taken for an MMC.
            error = Cmd0(pSd);
            if (error != 0) {
                goto failed;
            }
            for (int round = 0; round < 101; round++) {
                error = Cmd1(pSd);
                if (error == 0) {
                    break;
                }
            }
            if (error != 0) {
                goto failed;
            }
            pSd->cardType = SD_TYPE_MMC;
        }
        else if (ccs == 0) {
            pSd->cardType = SD_TYPE_SD;
        }
    }
    else if (error == 0) {
        printf("-D- Acmd41()\n\r");
        error = Acmd41(pSd, 1, &ccs);
        if (error != 0) {
            goto failed;
        }
        pSd->cardType = (ccs != 0) ? SD_TYPE_SDHC : SD_TYPE_SD;
    }
    else {
        goto failed;
    }

    printf("-D- Cmd2()\n\r");
    error = Cmd2(pSd, cid);
    if (error != 0) {
        goto failed;
    }

    printf("-D- Cmd3()\n\r");
    error = Cmd3(pSd);
    if (error != 0) {
        goto failed;
    }

    printf("-D- Cmd9()\n\r");
    error = Cmd9(pSd);
    if (error != 0) {
        goto failed;
    }

    printf("-D- Cmd13()\n\r");
    do {
        error = Cmd13(pSd, &status);
        if (error != 0) {
            goto failed;
        }
    } while ((status & STATUS_READY_FOR_DATA) == 0);

    printf("-D- Cmd7()\n\r");
    error = Cmd7(pSd, pSd->cardAddress);
    if (error != 0) {
        goto failed;
    }

    if (pSd->cardType == SD_TYPE_MMC) {
        MCI_SetBusWidth(pMci, 0);
    }
    else {
        printf("-D- Acmd6()\n\r");
        error = Acmd6(pSd, 4);
        if (error != 0) {
            goto failed;
        }
    }

    if (pSd->cardType == SD_TYPE_SD) {
        printf("-D- Cmd16()\n\r");
        error = Cmd16(pSd, BLOCK_SIZE);
        if (error != 0) {
            goto failed;
        }
    }

    if (pSd->cardType == SD_TYPE_SDHC) {
        // CSD version 2: C_SIZE, bits 69-48, in units of 512 KiB.
        unsigned int cSize = ((pSd->csd[1] & 0x3Fu) << 16) | (pSd->csd[2] >> 16);
        pSd->blockNr = (cSize + 1) * 1024;
        pSd->totalSize = (cSize + 1) * 0x80000u;
    }
    else {
        // C_SIZE bits 73-62, C_SIZE_MULT bits 49-47, READ_BL_LEN bits 83-80.
        unsigned int cSize = ((pSd->csd[1] & 0x3FFu) << 2) | (pSd->csd[2] >> 30);
        unsigned int cSizeMult = (pSd->csd[2] >> 15) & 7;
        unsigned int readBlLen = SD_CSD_READ_BL_LEN(pSd);
        pSd->blockNr = (cSize + 1) << (cSizeMult + 2);
        pSd->totalSize = pSd->blockNr << readBlLen;
    }

    return (pSd->cardType == SD_TYPE_UNKNOWN) ? 3 : 0;

failed:
    printf("-E- Error during initialization (%d)\n\r", error);
    return error;
}

unsigned char SD_ReadBlock(SdCard *pSd, unsigned int address, unsigned short nbBlocks, unsigned char *pData)
{
    SANITY_CHECK(pSd != 0, SDMMC_MODULE, __LINE__);
    SANITY_CHECK(pData != 0, SDMMC_MODULE, __LINE__);
    SANITY_CHECK(nbBlocks != 0, SDMMC_MODULE, __LINE__);

    unsigned char result;
    if (continues(pSd, SD_STATE_READING, address)) {
        result = ContinuousRead(pSd, nbBlocks, pData);
        pSd->preBlock = address + nbBlocks - 1;
    }
    else {
        result = MoveToTransferState(pSd, address, nbBlocks, pData, 1);
    }
    return transferResult(pSd, result);
}

unsigned char SD_WriteBlock(SdCard *pSd, unsigned int address, unsigned short nbBlocks,
                            const unsigned char *pData)
{
    SANITY_CHECK(pSd != 0, SDMMC_MODULE, __LINE__);
    SANITY_CHECK(pData != 0, SDMMC_MODULE, __LINE__);
    SANITY_CHECK(nbBlocks != 0, SDMMC_MODULE, __LINE__);

    // The DMA only reads the buffer of a write.
    unsigned char *pBuffer = const_cast<unsigned char *>(pData);
    unsigned char result;
    if (continues(pSd, SD_STATE_WRITING, address)) {
        result = ContinuousWrite(pSd, nbBlocks, pBuffer);
        pSd->preBlock = address + nbBlocks - 1;
    }
    else {
        result = MoveToTransferState(pSd, address, nbBlocks, pBuffer, 0);
    }
    return transferResult(pSd, result);
}

unsigned char SD_Stop(SdCard *pSd, Mci *pMci)
{
    SANITY_CHECK(pSd != 0, SDMMC_MODULE, __LINE__);
    SANITY_CHECK(pMci != 0, SDMMC_MODULE, __LINE__);

    if ((pSd->state == SD_STATE_READING) || (pSd->state == SD_STATE_WRITING)) {
        printf("-D- SD_StopTransmission()\n\r");
        unsigned char error = Cmd12(pSd);
        if (error != 0) {
            return error;
        }
    }
    MCI_Close(pMci);
    return 0;
}
