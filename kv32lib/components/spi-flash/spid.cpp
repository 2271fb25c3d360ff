// SPI command driver.

#include "spid.h"
#include <board_registers.h>

// Moves one command at a time through the controller's DMA. SPID_SendCommand takes the semaphore,
// turns on the peripheral clock and loads both directions; SPID_Handler, run from the interrupt,
// undoes this and gives the semaphore back. SPID_Configure has to come first, since it sets the
// register pointer and the semaphore the others depend on.
unsigned char SPID_Configure(Spid *pSpid, KV32S_SPI *pSpiHw, unsigned char spiId)
{
    pSpid->pSpiHw = pSpiHw;
    pSpid->spiId = spiId;
    pSpid->semaphore = 1;
    pSpid->pCurrentCommand = 0;

    Reg(PMC_PCER) = 1u << spiId;
    pSpiHw->SPI_CR = SPI_CR_SWRST;
    pSpiHw->SPI_MR = SPI_MR_MSTR | SPI_MR_MODFDIS | SPI_MR_PCS;
    pSpiHw->SPI_PTCR = SPI_PTCR_RXTDIS | SPI_PTCR_TXTDIS;
    pSpiHw->SPI_CR = SPI_CR_SPIEN;
    Reg(PMC_PCDR) = 1u << spiId;
    return 0;
}

void SPID_ConfigureCS(Spid *pSpid, unsigned char cs, unsigned int csr)
{
    pSpid->pSpiHw->SPI_CSR[cs] = csr;
}

unsigned char SPID_SendCommand(Spid *pSpid, SpidCmd *pCommand)
{
    KV32S_SPI *pSpiHw = pSpid->pSpiHw;

    if (pSpid->semaphore == 0) {
        return SPID_RESULT_BUSY;
    }
    pSpid->semaphore--;

    Reg(PMC_PCER) = 1u << pSpid->spiId;
    pSpiHw->SPI_PTCR = SPI_PTCR_RXTDIS | SPI_PTCR_TXTDIS;

    // Only the command's chip select is chosen; the other mode bits stay.
    unsigned int mode = pSpiHw->SPI_MR | SPI_MR_PCS;
    // Selection is active low: for spiCs 2 bit 18 is cleared, leaving the field at binary 1011.
    mode &= ~(1u << (16 + pCommand->spiCs));
    pSpiHw->SPI_MR = mode;

    // Both directions over the same buffers: command bytes first, then data.
    pSpiHw->SPI_RPR = reinterpret_cast<unsigned int>(pCommand->pCmd);
    pSpiHw->SPI_RCR = pCommand->cmdSize;
    pSpiHw->SPI_TPR = reinterpret_cast<unsigned int>(pCommand->pCmd);
    pSpiHw->SPI_TCR = pCommand->cmdSize;
    pSpiHw->SPI_RNPR = reinterpret_cast<unsigned int>(pCommand->pData);
    pSpiHw->SPI_RNCR = pCommand->dataSize;
    pSpiHw->SPI_TNPR = reinterpret_cast<unsigned int>(pCommand->pData);
    pSpiHw->SPI_TNCR = pCommand->dataSize;

    pSpid->pCurrentCommand = pCommand;

    pSpiHw->SPI_PTCR = SPI_PTCR_RXTEN | SPI_PTCR_TXTEN;
    // Enabled last: the flag means both receive counters are zero, so before they were loaded it
    // could signal a completion at once.
    pSpiHw->SPI_IER = SPI_RXBUFF;
    return SPID_RESULT_SUCCESS;
}

void SPID_Handler(Spid *pSpid)
{
    SpidCmd *pCommand = pSpid->pCurrentCommand;
    KV32S_SPI *pSpiHw = pSpid->pSpiHw;
    unsigned int status = pSpiHw->SPI_SR;

    if ((status & SPI_RXBUFF) == 0) {
        return;
    }
    // DMA, clock and interrupt are shut down before the callback runs; done afterwards, this would
    // stop a command the callback had just started.
    pSpiHw->SPI_PTCR = SPI_PTCR_RXTDIS | SPI_PTCR_TXTDIS;
    Reg(PMC_PCDR) = 1u << pSpid->spiId;
    pSpiHw->SPI_IDR = SPI_RXBUFF;
    pSpid->semaphore++;

    if ((pCommand != 0) && (pCommand->callback != 0)) {
        pCommand->callback(0, pCommand->pArgument);
    }
}
