// Serial flash driver.

#include "vr58.h"
#include <utility/assert.h>

// Identifies serial flash devices and turns an op code with an address into a command on the SPI
// command driver. VR58_Configure binds an instance to a driver and chip select, VR58_SendCommand
// fills the instance's one command record and hands it over, and VR58_FindDevice looks a JEDEC id
// up in the device table. Sending returns before the transfer ends, so the record, the command
// bytes and the data buffer stay in use until the SPI interrupt completes the command.
#define KiB 1024u
#define MiB (1024u * KiB)

#if !defined(KV32_JEDEC_MANUFACTURER_ID) || !defined(KV32_VR58QB_DEVICE_ID) || \
    !defined(KV32_VR58QA_DEVICE_ID) || !defined(KV32_VR58QC_DEVICE_ID) || !defined(KV32_VR58QD_DEVICE_ID)
#error "the maker's JEDEC codes come from the build (cmake/spi-flash-ids.cmake)"
#endif

// The literal ids keep the first identification byte lowest: 0x1130EF stands for the bytes EF, 30,
// 11. The length is fixed, so removing a row without lowering it leaves a zeroed entry that an id
// of 0 would match.
const Vr58Desc vr58Devices[20] = {
    {"VR58QB", VR58_JEDEC_ID(KV32_JEDEC_MANUFACTURER_ID, KV32_VR58QB_DEVICE_ID), 1 * MiB, 256, 64 * KiB},
    {"VR58QA", VR58_JEDEC_ID(KV32_JEDEC_MANUFACTURER_ID, KV32_VR58QA_DEVICE_ID), 2 * MiB, 256, 64 * KiB},
    {"VR58QC", VR58_JEDEC_ID(KV32_JEDEC_MANUFACTURER_ID, KV32_VR58QC_DEVICE_ID), 2 * MiB, 256, 64 * KiB},
    {"VR58QD", VR58_JEDEC_ID(KV32_JEDEC_MANUFACTURER_ID, KV32_VR58QD_DEVICE_ID), 8 * MiB, 256, 64 * KiB},
    {"M25P05", 0x102020, 64 * KiB, 256, 32 * KiB},
    {"M25P10", 0x112020, 128 * KiB, 256, 32 * KiB},
    {"M25P20", 0x122020, 256 * KiB, 256, 64 * KiB},
    {"M25P40", 0x132020, 512 * KiB, 256, 64 * KiB},
    {"M25P80", 0x142020, 1 * MiB, 256, 64 * KiB},
    {"M25P16", 0x152020, 2 * MiB, 256, 64 * KiB},
    {"M25P32", 0x162020, 4 * MiB, 256, 64 * KiB},
    {"M25P64", 0x172020, 8 * MiB, 256, 64 * KiB},
    {"W25X10", 0x1130EF, 128 * KiB, 256, 4 * KiB},
    {"W25X20", 0x1230EF, 256 * KiB, 256, 4 * KiB},
    {"W25X40", 0x1330EF, 512 * KiB, 256, 4 * KiB},
    {"W25X80", 0x1430EF, 1 * MiB, 256, 4 * KiB},
    {"MX25L512", 0x1020C2, 64 * KiB, 256, 4 * KiB},
    {"MX25L3205", 0x1620C2, 4 * MiB, 256, 64 * KiB},
    {"MX25L6405", 0x1720C2, 8 * MiB, 256, 64 * KiB},
    {"SST25VF512", 0x0048BF, 64 * KiB, 256, 4 * KiB},
};

namespace {

const unsigned int numDevices = sizeof(vr58Devices) / sizeof(vr58Devices[0]);

// Chip-select register: phase bit set, 8 bits per transfer, serial clock
// BOARD_MASTER_CLOCK / 99 (about 1 MHz), delay before the first clock edge 1,
// delay between consecutive transfers 1.
const unsigned int VR58_CSR = 0x01016302;

} // namespace

void VR58_Configure(Vr58 *pVr58, Spid *pSpid, unsigned char cs)
{
    SANITY_CHECK(pVr58 != 0, "components/spi-flash/vr58", __LINE__);
    SANITY_CHECK(pSpid != 0, "components/spi-flash/vr58", __LINE__);
    SANITY_CHECK(cs <= 3, "components/spi-flash/vr58", __LINE__);

    SPID_ConfigureCS(pSpid, cs, VR58_CSR);

    pVr58->pSpid = pSpid;
    pVr58->pDesc = 0;
    // The record points into the instance itself, so a copied instance would still send the
    // command bytes of the first one.
    pVr58->command.pCmd = reinterpret_cast<unsigned char *>(pVr58->pCmdBuffer);
    pVr58->command.callback = 0;
    pVr58->command.pArgument = 0;
    pVr58->command.spiCs = cs;
}

unsigned char VR58_SendCommand(Vr58 *pVr58, unsigned char cmd, unsigned char cmdSize,
                               unsigned char *pData, unsigned int dataSize, unsigned int address,
                               SpidCallback callback, void *pArgument)
{
    SANITY_CHECK(pVr58 != 0, "components/spi-flash/vr58", __LINE__);

    // Tested before any write, because a command in flight still uses this record and its bytes.
    if (VR58_IsBusy(pVr58)) {
        return VR58_RESULT_BUSY;
    }
    // A longer command would send and receive past the command bytes, a
    // longer data phase would go out cut to its low 16 bits.
    if ((cmdSize > sizeof(pVr58->pCmdBuffer)) || (dataSize > VR58_MAX_DATA_SIZE)) {
        return VR58_RESULT_SPI_REFUSED;
    }

    // Op code, then the address most significant byte first, as one
    // little-endian word; cmdSize decides how many go out.
    pVr58->pCmdBuffer[0] = cmd
                           | (((address >> 16) & 0xFFu) << 8)
                           | (((address >> 8) & 0xFFu) << 16)
                           | ((address & 0xFFu) << 24);

    // With cmdSize 4, op code 0x03 and address 0x012345 give the word 0x45230103, sent as 03 01 23
    // 45; with 1 only the op code goes out. Bytes after the fourth are not rewritten here.
    pVr58->command.cmdSize = cmdSize;
    pVr58->command.pData = pData;
    pVr58->command.dataSize = static_cast<unsigned short>(dataSize);
    pVr58->command.callback = callback;
    pVr58->command.pArgument = pArgument;

    if (SPID_SendCommand(pVr58->pSpid, &pVr58->command) != 0) {
        return VR58_RESULT_SPI_REFUSED;
    }
    return VR58_RESULT_SUCCESS;
}

const Vr58Desc *VR58_FindDevice(Vr58 *pVr58, unsigned int jedecId)
{
    SANITY_CHECK(pVr58 != 0, "components/spi-flash/vr58", __LINE__);

    // Cleared first, so an unknown id forgets an earlier identification; the loop also relies on
    // null to keep searching and stops at the first match.
    pVr58->pDesc = 0;
    for (unsigned int i = 0; (i < numDevices) && (pVr58->pDesc == 0); i++) {
        if (vr58Devices[i].jedecId == jedecId) {
            pVr58->pDesc = &vr58Devices[i];
        }
    }
    return pVr58->pDesc;
}
