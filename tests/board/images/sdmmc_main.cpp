// Card stack check image: the card interface driver and the SD/MMC card
// layer linked in, with C entry points the host calls. main sets up the
// console and the card interface's interrupt, binds the driver to slot A
// (4-bit bus) and returns; the host then calls in.

#include <board.h>
#include "test_image.h"
#include <components/sdmmc/sdmmc.h>
#include <peripherals/aic/aic.h>
#include <peripherals/mci/mci.h>

extern "C" {
Mci mciDrv;
SdCard sdDrv;
unsigned char buffer[5 * 512];

void ISR_Mci0() { MCI_Handler(&mciDrv); }

void t_MCI_Init(unsigned int mode) { MCI_Init(&mciDrv, MCI_REGS, AIC_SRC_MCI, mode); }
void t_MCI_SetSpeed(unsigned int speed) { MCI_SetSpeed(&mciDrv, speed); }
unsigned int t_SD_Init() { return SD_Init(&sdDrv, &mciDrv); }
unsigned int t_SD_ReadBlock(unsigned int block, unsigned int n) { return SD_ReadBlock(&sdDrv, block, n, buffer); }
unsigned int t_SD_WriteBlock(unsigned int block, unsigned int n) { return SD_WriteBlock(&sdDrv, block, n, buffer); }
unsigned int t_SD_Stop() { return SD_Stop(&sdDrv, &mciDrv); }

// The card record's fields the host checks.
unsigned int t_cardType() { return sdDrv.cardType; }
unsigned int t_cardAddress() { return sdDrv.cardAddress; }
unsigned int t_blockNr() { return sdDrv.blockNr; }
unsigned int t_totalSize() { return sdDrv.totalSize; }
unsigned int t_state() { return sdDrv.state; }
unsigned int t_semaphore() { return mciDrv.semaphore; }

// Two commands started back to back: the second must be refused while the
// first is in flight. Returns both results and the second's status.
unsigned int t_SendTwice()
{
    static MciCmd first, second;
    static unsigned int response;
    first.cmd = 0x104D;     // CMD13
    first.arg = (unsigned int) sdDrv.cardAddress << 16;
    first.pResp = &response;
    first.resSize = 1;
    second = first;
    second.status = 0x55;
    unsigned int a = MCI_SendCommand(&mciDrv, &first);
    unsigned int b = MCI_SendCommand(&mciDrv, &second);
    while (!MCI_IsTxComplete(&first)) {
    }
    return a | (b << 8) | ((unsigned int) second.status << 16);
}
}

namespace {

void* const volatile keep[] = {
    KEEP(t_MCI_Init), KEEP(t_MCI_SetSpeed), KEEP(t_SD_Init), KEEP(t_SD_ReadBlock), KEEP(t_SD_WriteBlock),
    KEEP(t_SD_Stop), KEEP(t_cardType), KEEP(t_cardAddress), KEEP(t_blockNr), KEEP(t_totalSize), KEEP(t_state),
    KEEP(t_semaphore), KEEP(t_SendTwice)};
}  // namespace

int main()
{
    setUpConsole();
    keepLinked(keep);
    AIC_ConfigureIT(AIC_SRC_MCI, AIC_MODE_LEVEL_PRIO0, ISR_Mci0);
    MCI_Init(&mciDrv, MCI_REGS, AIC_SRC_MCI, MCI_BUS_SLOTA_4BIT);
    AIC_EnableIT(AIC_SRC_MCI);
    return 0;
}
