// Card interface driver.
//
// Choices made here:
// - A speed that needs a clock divider above 255 gets 255 (the slowest card
//   clock, about 194 kHz): the 8-bit field must not spill into the
//   power-save divider beside it.
// - A data command whose command response failed (any response error but a
//   lone time-out, which ends a command anyway) is ended by the handler at
//   once: the DMA channel is stopped in both directions and the interface
//   disabled before the command is reported as ended. Its data may never
//   come, so waiting for the end of the data would keep the driver taken
//   (and the error interrupt asserted) for ever, and the buffer would still
//   be written after the caller saw the command end.
// - A data command also enables the data errors, the data CRC error and the
//   data time-out, and either ends it as a failed command (MCI_STATUS_ERROR,
//   ended at once as above). Left out, a card that never sends the data of
//   a read would keep the caller's poll of MCI_IsTxComplete going for ever,
//   and data that arrived damaged would be reported as read.

#include "mci.h"
#include <board_registers.h>
#include <utility/assert.h>
#include <utility/stdio.h>

namespace {

#define MCI_MODULE "peripherals/mci/mci"

// MCI_CR
const unsigned int MCI_CR_MCIEN = 1u << 0;
const unsigned int MCI_CR_MCIDIS = 1u << 1;
const unsigned int MCI_CR_PWSDIS = 1u << 3;
const unsigned int MCI_CR_SWRST = 1u << 7;

// MCI_MR
const unsigned int MCI_MR_CLKDIV = 0xFFu;
const unsigned int MCI_MR_KEPT = 0x7FFFu;       // divider, power-save divider, bit 14
const unsigned int MCI_MR_PDCMODE = 1u << 15;
const unsigned int MCI_MR_INIT = 0x77Bu;        // divider 123 (about 400 kHz), power-save divider 7

// MCI_SDCR
const unsigned int MCI_SDCR_BUSWIDTH = 1u << 7;

// MCI_DTOR: cycle count 15, multiplier 7 (the longest data time-out)
const unsigned int MCI_DTOR_LONGEST = 0x7Fu;

// MCI_SR and the interrupt registers
const unsigned int MCI_CMDRDY = 1u << 0;
const unsigned int MCI_BLKE = 1u << 3;
const unsigned int MCI_DTIP = 1u << 4;
const unsigned int MCI_NOTBUSY = 1u << 5;
const unsigned int MCI_ENDRX = 1u << 6;
const unsigned int MCI_ENDTX = 1u << 7;
const unsigned int MCI_RXBUFF = 1u << 14;
const unsigned int MCI_RCRCE = 1u << 18;
const unsigned int MCI_RTOE = 1u << 20;
const unsigned int MCI_DCRCE = 1u << 21;
const unsigned int MCI_DTOE = 1u << 22;
const unsigned int MCI_DATA_ERRORS = MCI_DCRCE | MCI_DTOE;
const unsigned int MCI_RESPONSE_ERRORS = 0x1Fu << 16;                     // bits 16-20
const unsigned int MCI_ERRORS = (0x7Fu << 16) | (1u << 30) | (1u << 31);  // bits 16-22, 30, 31
const unsigned int MCI_COMPLETIONS = MCI_CMDRDY | MCI_BLKE | MCI_ENDRX | MCI_ENDTX | MCI_RXBUFF | MCI_RTOE;
const unsigned int MCI_DMA_ENDS = MCI_ENDRX | MCI_ENDTX | MCI_RXBUFF;

// MCI_PTCR
const unsigned int PDC_RXTEN = 1u << 0;
const unsigned int PDC_RXTDIS = 1u << 1;
const unsigned int PDC_TXTEN = 1u << 8;
const unsigned int PDC_TXTDIS = 1u << 9;

// Commands whose responses (the OCR) carry no valid CRC: ACMD41 and CMD1.
const unsigned int CMD_ACMD41 = 0x69u;
const unsigned int CMD_CMD1 = 0x841u;

void checkDriver(const Mci *pMci, int line)
{
    SANITY_CHECK(pMci != 0, MCI_MODULE, line);
    SANITY_CHECK(pMci->pMciHw != 0, MCI_MODULE, line);
}

} // namespace

void MCI_Init(Mci *pMci, KV32S_MCI *pMciHw, unsigned char mciId, unsigned int mode)
{
    SANITY_CHECK(pMci != 0, MCI_MODULE, __LINE__);
    SANITY_CHECK(pMciHw != 0, MCI_MODULE, __LINE__);
    SANITY_CHECK((mode == MCI_BUS_SLOTA_1BIT) || (mode == MCI_BUS_SLOTB_1BIT)
                 || (mode == MCI_BUS_SLOTA_4BIT) || (mode == MCI_BUS_SLOTB_4BIT), MCI_MODULE, __LINE__);

    pMci->pMciHw = pMciHw;
    pMci->mciId = mciId;
    pMci->semaphore = 1;
    pMci->pCommand = 0;

    Reg(PMC_PCER) = 1u << mciId;
    pMciHw->MCI_CR = MCI_CR_SWRST;
    pMciHw->MCI_CR = MCI_CR_MCIDIS | MCI_CR_PWSDIS;
    pMciHw->MCI_IDR = 0xFFFFFFFFu;
    pMciHw->MCI_DTOR = MCI_DTOR_LONGEST;
    pMciHw->MCI_MR = MCI_MR_INIT;
    pMciHw->MCI_SDCR = mode;
    pMciHw->MCI_CR = MCI_CR_MCIEN;
    // Off until the first command.
    Reg(PMC_PCDR) = 1u << mciId;
}

void MCI_SetSpeed(Mci *pMci, unsigned int mciSpeed)
{
    checkDriver(pMci, __LINE__);
    // q = BOARD_MASTER_CLOCK / (2 x mciSpeed), rounded down, computed as
    // (BOARD_MASTER_CLOCK / 2) / mciSpeed, which is the same quotient, so
    // that 2 x mciSpeed cannot wrap for the speeds of 2^31 Hz and more. A
    // quotient above 256 asks for a divider wider than the 8-bit field: the
    // slowest clock then, decided on the whole quotient (cut to fewer bits
    // first, a slow speed would come out as a fast clock).
    unsigned int divider = 0;
    if (mciSpeed != 0) {
        unsigned int q = (BOARD_MASTER_CLOCK / 2u) / mciSpeed;
        if (q > MCI_MR_CLKDIV + 1u) {
            divider = MCI_MR_CLKDIV;
        }
        else if (q != 0) {
            divider = q - 1;
        }
    }
    KV32S_MCI *pMciHw = pMci->pMciHw;
    pMciHw->MCI_MR = (pMciHw->MCI_MR & ~MCI_MR_CLKDIV) | divider;
}

void MCI_SetBusWidth(Mci *pMci, unsigned char busWidth)
{
    checkDriver(pMci, __LINE__);
    KV32S_MCI *pMciHw = pMci->pMciHw;
    pMciHw->MCI_SDCR = (pMciHw->MCI_SDCR & ~MCI_SDCR_BUSWIDTH) | busWidth;
}

void MCI_Enable(Mci *pMci, unsigned char enb)
{
    checkDriver(pMci, __LINE__);
    pMci->pMciHw->MCI_CR = (enb != 0) ? MCI_CR_MCIEN : MCI_CR_MCIDIS;
}

unsigned char MCI_SendCommand(Mci *pMci, MciCmd *pCommand)
{
    checkDriver(pMci, __LINE__);
    SANITY_CHECK(pCommand != 0, MCI_MODULE, __LINE__);
    KV32S_MCI *pMciHw = pMci->pMciHw;

    if (pMci->semaphore == 0) {
        return 1;
    }
    pMci->semaphore--;
    pMci->pCommand = pCommand;
    pCommand->status = MCI_STATUS_PENDING;

    Reg(PMC_PCER) = 1u << pMci->mciId;
    pMciHw->MCI_CR = MCI_CR_MCIDIS;
    if (pCommand->blockSize != 0) {
        pMciHw->MCI_PTCR = pCommand->isRead ? PDC_RXTEN : PDC_TXTEN;
    }
    pMciHw->MCI_PTCR = PDC_RXTDIS | PDC_TXTDIS;

    unsigned int mode = pMciHw->MCI_MR & MCI_MR_KEPT;
    unsigned int interrupts;
    if (pCommand->blockSize != 0) {
        interrupts = MCI_DATA_ERRORS;
        // A continuation keeps the block length and DMA mode of the
        // command that opened the transfer.
        if (pCommand->conTrans != 1) {
            pMciHw->MCI_MR = ((unsigned int) pCommand->blockSize << 16) | mode | MCI_MR_PDCMODE;
        }
        if (pCommand->nbBlock == 0) {
            pCommand->nbBlock = 1;
        }
        unsigned int words = (unsigned int) pCommand->nbBlock * pCommand->blockSize / 4;
        if ((pCommand->blockSize % 4) != 0) {
            words++;
        }
        if (pCommand->isRead) {
            pMciHw->MCI_RPR = reinterpret_cast<unsigned int>(pCommand->pData);
            pMciHw->MCI_RCR = words;
            pMciHw->MCI_PTCR = PDC_RXTEN;
            interrupts |= MCI_ENDRX;
        }
        else {
            pMciHw->MCI_TPR = reinterpret_cast<unsigned int>(pCommand->pData);
            pMciHw->MCI_TCR = words;
            interrupts |= MCI_BLKE;
        }
    }
    else {
        pMciHw->MCI_MR = mode;
        interrupts = MCI_CMDRDY;
    }

    pMciHw->MCI_CR = MCI_CR_MCIEN;
    if (!((pCommand->conTrans == 1) && (pCommand->blockSize != 0))) {
        pMciHw->MCI_ARGR = pCommand->arg;
        pMciHw->MCI_CMDR = pCommand->cmd;
    }
    if ((pCommand->blockSize != 0) && !pCommand->isRead) {
        pMciHw->MCI_PTCR = PDC_TXTEN;
    }
    pMciHw->MCI_IER = interrupts | MCI_RESPONSE_ERRORS;
    return 0;
}

void MCI_Handler(Mci *pMci)
{
    checkDriver(pMci, __LINE__);
    SANITY_CHECK(pMci->pCommand != 0, MCI_MODULE, __LINE__);
    KV32S_MCI *pMciHw = pMci->pMciHw;
    MciCmd *pCommand = pMci->pCommand;

    unsigned int status = pMciHw->MCI_SR & pMciHw->MCI_IMR;

    unsigned int errors = status & MCI_ERRORS;
    if (errors != 0) {
        if (errors == MCI_RTOE) {
            pCommand->status = MCI_STATUS_NORESPONSE;
        }
        else if ((errors == MCI_RCRCE) && ((pCommand->cmd == CMD_ACMD41) || (pCommand->cmd == CMD_CMD1))) {
            // The OCR response carries no valid CRC.
        }
        else {
            pCommand->status = MCI_STATUS_ERROR;
        }
    }

    bool failedData = (pCommand->blockSize != 0) && (pCommand->status == MCI_STATUS_ERROR);
    if (((status & MCI_COMPLETIONS) == 0) && !failedData) {
        return;
    }
    if (failedData) {
        pMciHw->MCI_PTCR = PDC_RXTDIS | PDC_TXTDIS;
        pMciHw->MCI_CR = MCI_CR_MCIDIS;
    }
    else if ((status & MCI_DMA_ENDS) != 0) {
        // An open multi-block transfer resumes when the next continuation
        // enables the interface again.
        pMciHw->MCI_CR = MCI_CR_MCIDIS;
    }
    if (pCommand->status == MCI_STATUS_PENDING) {
        pCommand->status = MCI_STATUS_SUCCESS;
    }
    if (pCommand->pResp != 0) {
        for (unsigned int i = 0; i < pCommand->resSize; i++) {
            pCommand->pResp[i] = pMciHw->MCI_RSPR[0];
        }
    }
    pMciHw->MCI_IDR = pMciHw->MCI_IMR;
    pMci->semaphore++;
    if (pCommand->callback != 0) {
        pCommand->callback(pCommand->status, pCommand);
    }
}

unsigned char MCI_IsTxComplete(MciCmd *pCommand)
{
    unsigned char status = pCommand->status;
    if (status == MCI_STATUS_PENDING) {
        return 0;
    }
    if (status != MCI_STATUS_SUCCESS) {
        printf("MCI_IsTxComplete %d\n\r", status);
    }
    return 1;
}

unsigned char MCI_CheckBusy(Mci *pMci)
{
    KV32S_MCI *pMciHw = pMci->pMciHw;
    pMciHw->MCI_CR = MCI_CR_MCIEN;
    unsigned int status = pMciHw->MCI_SR;
    if (((status & MCI_NOTBUSY) != 0) && ((status & MCI_DTIP) == 0)) {
        pMciHw->MCI_CR = MCI_CR_MCIDIS;
        return 0;
    }
    return 1;
}

void MCI_Close(Mci *pMci)
{
    checkDriver(pMci, __LINE__);
    pMci->semaphore = 1;
    pMci->pCommand = 0;
    Reg(PMC_PCDR) = 1u << pMci->mciId;
    pMci->pMciHw->MCI_CR = MCI_CR_MCIDIS;
    pMci->pMciHw->MCI_IDR = 0xFFFFFFFFu;
}
