// Serial flash driver: devices that take a one-byte op code and a 24-bit
// byte address over SPI and are identified by their 3-byte JEDEC
// identifier. An instance carries one command at a time on an SPI command
// driver (spid) and chip select; the command routines (status, write
// enable, unprotect, chip erase, page program, read) are built on
// VR58_SendCommand by the program that uses them.
//
// The JEDEC identifiers of the maker's own rows (VR58QB, VR58QA, VR58QC,
// VR58QD) are build constants: KV32_JEDEC_MANUFACTURER_ID and
// KV32_VR58Q*_DEVICE_ID, set in cmake/spi-flash-ids.cmake.

#ifndef VR58_H
#define VR58_H

#include "spid.h"

// Status register bits (op code 0x05)
#define VR58_STATUS_BUSY                (1u << 0)
#define VR58_STATUS_PROTECTION          (3u << 2)
#define VR58_STATUS_PROGRAM_ERROR       (1u << 5)
#define VR58_STATUS_PROTECTION_LOCKED   (1u << 7)

// Op codes
#define VR58_READ_STATUS        0x05
#define VR58_WRITE_STATUS       0x01
#define VR58_READ_JEDEC_ID      0x9F
#define VR58_WRITE_ENABLE       0x06
#define VR58_CHIP_ERASE         0xC7
#define VR58_PAGE_PROGRAM       0x02
#define VR58_READ               0x03

// Results of the driver and the command routines
#define VR58_RESULT_SUCCESS         0
#define VR58_RESULT_PROTECTED       1
#define VR58_RESULT_BUSY            2
#define VR58_RESULT_PROGRAM_FAILED  3
#define VR58_RESULT_SPI_REFUSED     4

// Largest data phase of one command: the SPI command counts its data bytes
// in 16 bits.
#define VR58_MAX_DATA_SIZE      65535u

// The JEDEC identifier of a device as VR58_ReadJedecId returns it: the
// manufacturer code in bits 0 to 7, the two device bytes as the device
// sends them above it. deviceId is written as data sheets write it, the
// first byte sent in its high half.
#define VR58_JEDEC_ID(manufacturer, deviceId) \
    (((manufacturer) & 0xFFu) | ((((deviceId) >> 8) & 0xFFu) << 8) | (((deviceId) & 0xFFu) << 16))

// One supported device.
typedef struct _Vr58Desc {
    const char *name;
    unsigned int jedecId;       // the three identification bytes, first one lowest
    unsigned int size;          // bytes
    unsigned int pageSize;      // bytes: the program granule
    unsigned int blockSize;     // bytes: the erase block
} Vr58Desc;

// One driver instance, owned by the program.
typedef struct _Vr58 {
    Spid *pSpid;                // SPI command driver carrying the commands
    SpidCmd command;            // the one command record, reused by every command
    const Vr58Desc *pDesc;      // the identified device, or null
    unsigned int pCmdBuffer[2]; // command bytes (only the first word is used)
} Vr58;

// The supported devices, searched in this order.
extern const Vr58Desc vr58Devices[20];

// Binds the instance to the SPI driver and chip select cs (at most 3) and
// writes the chip-select register. Called once, after SPID_Configure.
void VR58_Configure(Vr58 *pVr58, Spid *pSpid, unsigned char cs);

// 1 while the instance's SPI driver has a command in flight, else 0.
// Inline: callers spin on it.
inline unsigned char VR58_IsBusy(Vr58 *pVr58)
{
    return SPID_IsBusy(pVr58->pSpid);
}

// Starts one command: op code cmd, then the 24-bit address, most significant
// byte first; cmdSize of these four bytes go out, then dataSize bytes of
// pData. Returns VR58_RESULT_SUCCESS, VR58_RESULT_BUSY while a command is in
// flight, or VR58_RESULT_SPI_REFUSED when the SPI driver refuses, cmdSize is
// above the 8 bytes of the command buffer or the data phase is longer than
// VR58_MAX_DATA_SIZE (nothing is sent then). The caller polls VR58_IsBusy
// (or passes a callback) and leaves pData untouched until the command has
// ended.
unsigned char VR58_SendCommand(Vr58 *pVr58, unsigned char cmd, unsigned char cmdSize,
                               unsigned char *pData, unsigned int dataSize, unsigned int address,
                               SpidCallback callback, void *pArgument);

// Identifies the device from its JEDEC identifier: the first table row that
// matches all 32 bits, also stored in pDesc, or null (an earlier
// identification is forgotten).
const Vr58Desc *VR58_FindDevice(Vr58 *pVr58, unsigned int jedecId);

#endif // VR58_H
