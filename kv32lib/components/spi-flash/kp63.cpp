// Paged serial flash driver.

#include "kp63.h"
#include <utility/stdio.h>

// Drives a paged serial flash chip through the SPI driver. KP63_Configure ties a Kp63 record to an
// SPI driver and chip select, and leaves it without a descriptor. In that state KP63_SendCommand
// takes only KP63_STATUS_READ; the status byte so read goes to KP63_FindDevice, which picks the
// entry of this table that later commands use to form addresses. The command bytes and the SPI
// command record live in the Kp63 record and are reused by each command.
const Kp63Desc kp63Devices[10] = {
    {512, 264, 9, 0x0C, "KP63RA"},
    {1024, 264, 9, 0x14, "KP63RB"},
    {2048, 264, 9, 0x1C, "KP63RC"},
    {4096, 264, 9, 0x24, "KP63RD"},
    {4096, 528, 10, 0x2C, "KP63RE"},
    {8192, 528, 10, 0x34, "KP63RF"},
    {8192, 1056, 11, 0x3C, "KP63RG"},
    {16384, 1056, 11, 0x10, "KP63RH"},
    {16384, 2112, 12, 0x18, "KP63RJ"},
    {32768, 2112, 12, 0x20, "KP63RK"},
};

namespace {

const unsigned int numDevices = sizeof(kp63Devices) / sizeof(kp63Devices[0]);

// Does not return, so the code after a failed check may rely on the pointer being valid.
[[noreturn]] void halt(const char *message)
{
    printf("%s", message);
    while (1) {
    }
}

} // namespace

unsigned char KP63_Configure(Kp63 *pKp63, Spid *pSpid, unsigned char spiCs)
{
    if (pSpid == 0) {
        halt("KP63_Configure: pSpid is 0.\n\r");
    }
    if (pKp63 == 0) {
        halt("KP63_Configure: pKp63 is 0.\n\r");
    }
    pKp63->pSpid = pSpid;
    pKp63->pDesc = 0;
    for (unsigned int i = 0; i < KP63_CMD_BUFFER_SIZE; i++) {
        pKp63->pCmdBuffer[i] = 0;
    }
    pKp63->command.pCmd = pKp63->pCmdBuffer;
    pKp63->command.callback = 0;
    pKp63->command.pArgument = 0;
    pKp63->command.spiCs = spiCs;
    return 0;
}

unsigned char KP63_SendCommand(Kp63 *pKp63, unsigned char cmd, unsigned char cmdSize,
                               unsigned char *pData, unsigned int dataSize, unsigned int address,
                               SpidCallback callback, void *pArgument)
{
    if (pKp63 == 0) {
        halt("KP63_Command: pKp63 is 0.\n\r");
    }
    const Kp63Desc *pDesc = pKp63->pDesc;
    if ((pDesc == 0) && (cmd != KP63_STATUS_READ)) {
        halt("KP63_Command: Device has no descriptor, only STATUS_READ command allowed\n\r");
    }
    // Must come before the buffer and record are touched, since a transfer still running would be
    // using them.
    if (KP63_IsBusy(pKp63)) {
        return KP63_RESULT_BUSY;
    }

    unsigned int size = cmdSize;
    bool fourAddressBytes = false;
    if (cmdSize > 1) {
        if (pDesc == 0) {
            halt("KP63_Command: No descriptor for pagestore.\n\r");
        }
        fourAddressBytes = pDesc->pageNumber >= KP63_FOUR_BYTE_PAGES;
        // These two commands go out with the caller's cmdSize unchanged, so it must already count
        // the fourth address byte.
        if (fourAddressBytes && (cmd != KP63_FAST_READ) && (cmd != KP63_PAGE_READ)) {
            size++;
        }
    }
    // A longer command would send and receive past the command bytes, a
    // longer data phase would go out cut to its low 16 bits.
    if ((size > KP63_CMD_BUFFER_SIZE) || (dataSize > KP63_MAX_DATA_SIZE)) {
        return KP63_RESULT_SPI_REFUSED;
    }

    pKp63->pCmdBuffer[0] = cmd;
    if (cmdSize > 1) {
        // The page number sits above pageOffset bits of byte offset. With 264-byte pages and a
        // shift of 9, address 1000 is page 3, offset 208, and becomes 3 * 512 + 208 = 1744
        // (0x6D0), sent as 00 06 D0.
        unsigned int page = address / pDesc->pageSize;
        unsigned int offset = address % pDesc->pageSize;
        unsigned int deviceAddress = (page << pDesc->pageOffset) + offset;
        if (!fourAddressBytes) {
            pKp63->pCmdBuffer[1] = (deviceAddress >> 16) & 0xFFu;
            pKp63->pCmdBuffer[2] = (deviceAddress >> 8) & 0xFFu;
            pKp63->pCmdBuffer[3] = deviceAddress & 0xFFu;
        }
        else {
            pKp63->pCmdBuffer[1] = (deviceAddress >> 24) & 0x0Fu;
            pKp63->pCmdBuffer[2] = (deviceAddress >> 16) & 0xFFu;
            pKp63->pCmdBuffer[3] = (deviceAddress >> 8) & 0xFFu;
            pKp63->pCmdBuffer[4] = deviceAddress & 0xFFu;
        }
    }

    pKp63->command.cmdSize = static_cast<unsigned char>(size);
    pKp63->command.pData = pData;
    pKp63->command.dataSize = static_cast<unsigned short>(dataSize);
    pKp63->command.callback = callback;
    pKp63->command.pArgument = pArgument;

    if (SPID_SendCommand(pKp63->pSpid, &pKp63->command) != 0) {
        return KP63_RESULT_SPI_REFUSED;
    }
    return KP63_RESULT_SUCCESS;
}

// Status 0xFF returns 0 and keeps the current descriptor; an unmatched density code returns 0 and
// clears it, which limits KP63_SendCommand to status reads again.
const Kp63Desc *KP63_FindDevice(Kp63 *pKp63, unsigned char status)
{
    if (status == 0xFF) {
        return 0;
    }
    pKp63->pDesc = 0;
    unsigned char id = status & KP63_STATUS_DENSITY;
    for (unsigned int i = 0; (i < numDevices) && (pKp63->pDesc == 0); i++) {
        if (kp63Devices[i].id == id) {
            pKp63->pDesc = &kp63Devices[i];
        }
    }
    return pKp63->pDesc;
}
