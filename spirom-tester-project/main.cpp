// Spirom-tester program: tests the serial flash in the board's SPI flash
// socket (chip select 0 of SPI controller 0). It identifies the device by
// its JEDEC identifier, removes its write protection, erases the whole chip,
// checks that every byte reads 0xFF, then programs a walking one into every
// page and reads each page back. The test destroys the device's contents.
//
// The serial flash command routines (VR58_ReadStatus to VR58_Read) live
// here, built on the vr58 driver; each is synchronous: it starts one command
// and polls the driver until the SPI command has ended.

#include <board.h>
#include <components/spi-flash/spid.h>
#include <components/spi-flash/vr58.h>
#include <peripherals/aic/aic.h>
#include <peripherals/dbgu/dbgu.h>
#include <peripherals/pio/pio.h>
#include <utility/assert.h>
#include <utility/math.h>
#include <utility/stdio.h>
#include <utility/string.h>

// Largest page size the program handles (its page buffer).
#define MAXPAGESIZE 256

// Argument checks of the command routines.
#define CHECK(condition) \
    do { \
        if (!(condition)) { \
            SanityCheckFailed("../spirom-tester-project/main", __LINE__); \
        } \
    } while (0)

//------------------------------------------------------------------------------
// Serial flash command routines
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
void sendAndWait(Vr58 *pVr58, unsigned char cmd, unsigned char cmdSize, unsigned char *pData,
                 unsigned int dataSize, unsigned int address, const char *message)
{
    if (VR58_SendCommand(pVr58, cmd, cmdSize, pData, dataSize, address, 0, 0) != 0) {
        halt(message);
    }
    while (VR58_IsBusy(pVr58)) {
    }
}

} // namespace

// Returns the device's status register.
unsigned char VR58_ReadStatus(Vr58 *pVr58)
{
    CHECK(pVr58 != 0);
    unsigned char status;
    sendAndWait(pVr58, VR58_READ_STATUS, 1, &status, 1, 0,
                "-F- VR58_GetStatus: Failed to issue command.\n\r");
    return status;
}

// Writes status into the device's status register (write enable first).
void VR58_WriteStatus(Vr58 *pVr58, unsigned char status)
{
    CHECK(pVr58 != 0);
    sendAndWait(pVr58, VR58_WRITE_STATUS, 1, &status, 1, 0,
                "-F- VR58_WriteStatus: Failed to issue command.\n\r");
}

// Waits until the device no longer reports busy.
void VR58_WaitReady(Vr58 *pVr58)
{
    CHECK(pVr58 != 0);
    while ((VR58_ReadStatus(pVr58) & VR58_STATUS_BUSY) != 0) {
    }
}

// Returns the device's JEDEC identifier, the first byte received lowest.
unsigned int VR58_ReadJedecId(Vr58 *pVr58)
{
    CHECK(pVr58 != 0);
    unsigned int id = 0;
    sendAndWait(pVr58, VR58_READ_JEDEC_ID, 1, reinterpret_cast<unsigned char *>(&id), 3, 0,
                "-F- VR58_GetJedecId: Could not issue command.\n\r");
    return id;
}

// Sets the device's write-enable latch.
void VR58_EnableWrite(Vr58 *pVr58)
{
    CHECK(pVr58 != 0);
    sendAndWait(pVr58, VR58_WRITE_ENABLE, 1, 0, 0, 0,
                "-F- VR58_EnableWrite: Could not issue command.\n\r");
}

// Clears the device's protection bits, unlocking them first when they are
// locked. Returns 0 when the device was not protected, else
// VR58_RESULT_PROTECTED (the status is not read back).
unsigned char VR58_Unprotect(Vr58 *pVr58)
{
    CHECK(pVr58 != 0);
    unsigned char status = VR58_ReadStatus(pVr58);
    if ((status & VR58_STATUS_PROTECTION) == 0) {
        return 0;
    }
    if ((status & VR58_STATUS_PROTECTION_LOCKED) != 0) {
        VR58_EnableWrite(pVr58);
        VR58_WriteStatus(pVr58, 0);
    }
    VR58_EnableWrite(pVr58);
    VR58_WriteStatus(pVr58, 0);
    return VR58_RESULT_PROTECTED;
}

// Erases the whole device and waits until it is done. A protected device is
// not erased: warns and returns VR58_RESULT_PROTECTED.
unsigned char VR58_EraseChip(Vr58 *pVr58)
{
    CHECK(pVr58 != 0);
    if ((VR58_ReadStatus(pVr58) & VR58_STATUS_PROTECTION) != 0) {
        printf("-W- VR58_EraseBlock: Device is protected.\n\r");
        return VR58_RESULT_PROTECTED;
    }
    VR58_EnableWrite(pVr58);
    sendAndWait(pVr58, VR58_CHIP_ERASE, 1, 0, 0, 0,
                "-F- VR58_ChipErase: Could not issue command.\n\r");
    VR58_WaitReady(pVr58);
    return 0;
}

// Programs size bytes of pData from address on, in chunks that do not cross
// a page of the identified device, each waited for. Returns 0, or
// VR58_RESULT_PROGRAM_FAILED after the first chunk the device reports failed.
// The bytes of pData are replaced by those the device drove meanwhile.
unsigned char VR58_Write(Vr58 *pVr58, unsigned char *pData, unsigned int size, unsigned int address)
{
    CHECK(pVr58 != 0);
    CHECK(pData != 0);
    // The page size comes from the identified device.
    CHECK(pVr58->pDesc != 0);

    unsigned int pageSize = pVr58->pDesc->pageSize;
    while (size != 0) {
        unsigned int chunk = min(size, pageSize - (address % pageSize));
        VR58_EnableWrite(pVr58);
        sendAndWait(pVr58, VR58_PAGE_PROGRAM, 4, pData, chunk, address,
                    "-F- VR58_WritePage: Failed to issue command.\n\r");
        VR58_WaitReady(pVr58);
        if ((VR58_ReadStatus(pVr58) & VR58_STATUS_PROGRAM_ERROR) != 0) {
            return VR58_RESULT_PROGRAM_FAILED;
        }
        pData += chunk;
        address += chunk;
        size -= chunk;
    }
    return 0;
}

// Reads size bytes from address on into pData, in one command.
void VR58_Read(Vr58 *pVr58, unsigned char *pData, unsigned int size, unsigned int address)
{
    sendAndWait(pVr58, VR58_READ, 4, pData, size, address,
                "-F- VR58_Read: Could not issue command.\n\r");
}

//------------------------------------------------------------------------------
// The test
//------------------------------------------------------------------------------

namespace {

const Pin pinsDbgu[] = {PINS_DEBUG_PORT};

// SPI controller 0 lines.
const Pin pins[] = {PINS_SPI0};

Spid spid;
Vr58 vr58;

void ISR_Spi(void)
{
    SPID_Handler(&spid);
}

// Byte j of every page: a walking one.
inline unsigned char pattern(unsigned int j)
{
    return static_cast<unsigned char>(1u << (j & 7));
}

} // namespace

// Returns 0 when the test passed, 1 when the device is not recognised, 2 when
// the erase check failed and 3 when the program check failed.
int main(void)
{
    unsigned char pBuffer[MAXPAGESIZE];

    PIO_Configure(pinsDbgu, sizeof(pinsDbgu) / sizeof(pinsDbgu[0]));
    DBGU_Configure(DBGU_MODE_8N1, CONSOLE_BITRATE, BOARD_MASTER_CLOCK);
    printf("-- Spirom Tester Project 1.4 --\n\r");

    PIO_Configure(pins, 4);
    AIC_ConfigureIT(AIC_SRC_SPI0, AIC_MODE_LEVEL_PRIO0, ISR_Spi);
    SPID_Configure(&spid, SPI0_REGS, AIC_SRC_SPI0);
    VR58_Configure(&vr58, &spid, 0);
    AIC_EnableIT(AIC_SRC_SPI0);
    printf("-I- SPI and VR58 drivers initialized\n\r");

    unsigned int jedecId = VR58_ReadJedecId(&vr58);
    const Vr58Desc *pDesc = VR58_FindDevice(&vr58, jedecId);
    if (pDesc == 0) {
        printf("-E- Failed to recognize the device (JEDEC ID is 0x%08X).\n\r", jedecId);
        return 1;
    }
    printf("-I- %s serial flash detected\n\r", pDesc->name);

    if (pDesc->pageSize > MAXPAGESIZE) {
        halt("-F- MAXPAGESIZE too small\n\r");
    }
    unsigned int numPages = pDesc->size / pDesc->pageSize;
    unsigned int pageSize = pDesc->pageSize;

    VR58_Unprotect(&vr58);
    printf("-I- Flash unprotected\n\r");

    printf("-I- Chip is being erased...\n\r");
    VR58_EraseChip(&vr58);

    printf("-I- Checking erase ...\n\r");
    unsigned int address = 0;
    for (unsigned int i = 0; i < numPages; i++) {
        printf("-I- Checking page #%u\r", i);
        VR58_Read(&vr58, pBuffer, pageSize, address);
        for (unsigned int j = 0; j < pageSize; j++) {
            if (pBuffer[j] != 0xFF) {
                printf("\n-E- Failed erase on page%u:byte%u\n\r", i, j);
                printf("-E- Expected 0xFF, read 0x%02X\n\r", pBuffer[j]);
                return 2;
            }
        }
        address += pageSize;
    }
    printf("\n-I- Erase successful.\n\r");

    printf("-I- Programming a walking 1 on all pages ...\n\r");
    address = 0;
    for (unsigned int i = 0; i < numPages; i++) {
        printf("-I- Programming page #%u\r", i);
        for (unsigned int j = 0; j < pageSize; j++) {
            pBuffer[j] = pattern(j);
        }
        VR58_Write(&vr58, pBuffer, pageSize, address);
        memset(pBuffer, 0, pageSize);
        VR58_Read(&vr58, pBuffer, pageSize, address);
        // Against the pattern computed anew: the write left the bytes the
        // device drove meanwhile in the buffer.
        for (unsigned int j = 0; j < pageSize; j++) {
            if (pBuffer[j] != pattern(j)) {
                printf("-E- Failed program on page%u:byte%u\n\r", i, j);
                printf("-E- Expected 0x%02X, read 0x%02X\n\r", pattern(j), pBuffer[j]);
                return 3;
            }
        }
        address += pageSize;
    }
    printf("\n-I- Walking 1 test successful.\n\r");
    return 0;
}
