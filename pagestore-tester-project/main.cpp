// Pagestore-tester program: tests a paged serial flash in the board's SPI
// flash socket (chip select 0 of SPI controller 0). It waits until a device
// of the paged table answers, prints its name and identification bytes,
// then for every page in turn erases it, checks that it reads 0xFF, writes a
// counting pattern and reads it back, stopping after the first page that
// fails. The test destroys the device's contents.
//
// The paged serial flash command routines (KP63_GetStatus to KP63_Erase)
// live here, built on the kp63 driver; each is synchronous: it starts one
// command and polls the driver until the SPI command has ended.

#include <board.h>
#include <components/spi-flash/kp63.h>
#include <components/spi-flash/spid.h>
#include <peripherals/aic/aic.h>
#include <peripherals/dbgu/dbgu.h>
#include <peripherals/pio/pio.h>
#include <utility/stdio.h>
#include <utility/string.h>

// Largest page size of the paged table (the page buffer).
#define MAXPAGESIZE 2112

//------------------------------------------------------------------------------
// Paged serial flash command routines
//------------------------------------------------------------------------------

namespace {

[[noreturn]] void halt(const char *message)
{
    printf("%s", message);
    while (1) {
    }
}

// Sends one command without callback and waits until the SPI command has
// ended; halts with message when it cannot be started.
void sendAndWait(Kp63 *pKp63, unsigned char cmd, unsigned char cmdSize, unsigned char *pData,
                 unsigned int dataSize, unsigned int address, const char *message)
{
    if (KP63_SendCommand(pKp63, cmd, cmdSize, pData, dataSize, address, 0, 0) != 0) {
        halt(message);
    }
    while (KP63_IsBusy(pKp63)) {
    }
}

} // namespace

// Returns the device's status byte.
unsigned char KP63_GetStatus(Kp63 *pKp63)
{
    if (pKp63 == 0) {
        halt("-F- KP63_GetStatus: pKp63 is null\n\r");
    }
    unsigned char status;
    sendAndWait(pKp63, KP63_STATUS_READ, 1, &status, 1, 0,
                "-F- KP63_GetStatus: Failed to issue command.\n\r");
    return status;
}

// Waits until the device reports ready.
void KP63_WaitReady(Kp63 *pKp63)
{
    if (pKp63 == 0) {
        halt("-F- KP63_WaitUntilReady: pKp63 is null\n\r");
    }
    while ((KP63_GetStatus(pKp63) & KP63_STATUS_READY) == 0) {
    }
}

// Returns the four identification bytes, the first one received lowest.
unsigned int KP63_GetJedecId(Kp63 *pKp63)
{
    if (pKp63 == 0) {
        halt("-F- KP63_GetJedecId: pKp63 is null\n\r");
    }
    unsigned int id;
    sendAndWait(pKp63, KP63_ID_READ, 1, reinterpret_cast<unsigned char *>(&id), 4, 0,
                "-F- KP63_GetJedecId: Could not issue command.\n\r");
    return id;
}

// Reads size bytes from the linear address on into pBuffer, in one
// continuous read.
void KP63_Read(Kp63 *pKp63, unsigned char *pBuffer, unsigned int size, unsigned int address)
{
    if (pKp63 == 0) {
        halt("-F- KP63_Read: pKp63 is null\n\r");
    }
    if (pBuffer == 0) {
        halt("-F- KP63_Read: pBuffer is null\n\r");
    }
    sendAndWait(pKp63, KP63_CONTINUOUS_READ, 8, pBuffer, size, address,
                "-F- KP63_Read: Failed to issue command\n\r");
}

// Programs at most one page from the linear address on and waits until the
// device is ready. The bytes of pBuffer are replaced by those the device
// drove meanwhile.
void KP63_Write(Kp63 *pKp63, unsigned char *pBuffer, unsigned int size, unsigned int address)
{
    if (pKp63 == 0) {
        halt("-F- KP63_Write: pKp63 is null.\n\r");
    }
    if (pBuffer == 0) {
        halt("-F- KP63_Write: pBuffer is null.\n\r");
    }
    if (pKp63->pDesc == 0) {
        halt("KP63_Command: Device has no descriptor, only STATUS_READ command allowed\n\r");
    }
    if (size > pKp63->pDesc->pageSize) {
        halt("-F- KP63_Write: Size too big\n\r");
    }
    sendAndWait(pKp63, KP63_PAGE_PROGRAM, 4, pBuffer, size, address,
                "-F- KP63_Write: Could not issue command.\n\r");
    KP63_WaitReady(pKp63);
}

// Erases the page that holds the linear address and waits until the device
// is ready.
void KP63_Erase(Kp63 *pKp63, unsigned int address)
{
    if (pKp63 == 0) {
        halt("-F- KP63_Erase: pKp63 is null\n\r");
    }
    sendAndWait(pKp63, KP63_PAGE_ERASE, 4, 0, 0, address,
                "-F- KP63_Erase: Could not issue command.\n\r");
    KP63_WaitReady(pKp63);
}

//------------------------------------------------------------------------------
// The test
//------------------------------------------------------------------------------

namespace {

const Pin pinsDbgu[] = {PINS_DEBUG_PORT};

// SPI controller 0 lines.
const Pin pins[] = {PINS_SPI0};

// Chip-select register: phase bit set, 8 bits per transfer, serial clock
// BOARD_MASTER_CLOCK / 99 (about 1 MHz), delay before the first clock edge
// 25, delay between consecutive transfers 1.
const unsigned int CSR_PAGESTORE = 0x01196302;

Spid spid;
Kp63 kp63;
unsigned char pBuffer[MAXPAGESIZE];

void ISR_Spi(void)
{
    SPID_Handler(&spid);
}

} // namespace

int main(void)
{
    PIO_Configure(pins, 4);
    PIO_Configure(pinsDbgu, sizeof(pinsDbgu) / sizeof(pinsDbgu[0]));
    DBGU_Configure(DBGU_MODE_8N1, CONSOLE_BITRATE, BOARD_MASTER_CLOCK);
    printf("-- Pagestore Tester Project 1.4 --\n\r");

    printf("-I- Initializing the SPI and KP63 drivers\n\r");
    AIC_ConfigureIT(AIC_SRC_SPI0, AIC_MODE_LEVEL_PRIO0, ISR_Spi);
    SPID_Configure(&spid, SPI0_REGS, AIC_SRC_SPI0);
    SPID_ConfigureCS(&spid, 0, CSR_PAGESTORE);
    KP63_Configure(&kp63, &spid, 0);
    printf("-I- Kp63 enabled\n\r");
    AIC_EnableIT(AIC_SRC_SPI0);
    printf("-I- SPI interrupt enabled\n\r");

    printf("-I- Waiting for a pagestore to be connected ...\n\r");
    const Kp63Desc *pDesc = 0;
    while (pDesc == 0) {
        pDesc = KP63_FindDevice(&kp63, KP63_GetStatus(&kp63));
    }
    printf("-I- %s detected\n\r", pDesc->name);
    printf("-I- Device identifier: 0x%08X\n\r", KP63_GetJedecId(&kp63));

    unsigned int pageSize = kp63.pDesc->pageSize;
    unsigned char failed = 0;
    unsigned int page = 0;
    while ((failed == 0) && (page < kp63.pDesc->pageNumber)) {
        unsigned int address = page * pageSize;
        printf("-I- Test in progress on page: %6u\r", page);

        KP63_Erase(&kp63, address);
        memset(pBuffer, 0, pageSize);
        KP63_Read(&kp63, pBuffer, pageSize, address);
        for (unsigned int i = 0; i < pageSize; i++) {
            if (pBuffer[i] != 0xFF) {
                printf("\n-E- Could not erase page %u\n\r", page);
                failed = 1;
                break;
            }
        }

        for (unsigned int i = 0; i < pageSize; i++) {
            pBuffer[i] = static_cast<unsigned char>(i & 0xFF);
        }
        KP63_Write(&kp63, pBuffer, pageSize, address);
        memset(pBuffer, 0, pageSize);
        KP63_Read(&kp63, pBuffer, pageSize, address);
        for (unsigned int i = 0; i < pageSize; i++) {
            if (pBuffer[i] != (i & 0xFF)) {
                printf("\n-E- Could not write page %u\n\r", page);
                failed = 1;
                break;
            }
        }
        page++;
    }

    if (failed) {
        printf("-E- Test failed.\n\r");
    }
    else {
        printf("\n\r-I- Test passed.\n\r");
    }
    return 0;
}
