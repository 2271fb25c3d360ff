// Paged serial flash driver: devices whose pages are 264, 528, 1056 or 2112
// bytes long, addressed by a page number and a byte offset packed into one
// device address, and identified by the density bits of their status byte.
// An instance carries one command at a time on an SPI command driver (spid)
// and chip select; the command routines (status, identification, read,
// page program, page erase) are built on KP63_SendCommand by the program
// that uses them. The program writes the chip-select register itself.

#ifndef KP63_H
#define KP63_H

#include "spid.h"

// Status byte (op code 0xD7)
#define KP63_STATUS_READY       (1u << 7)
#define KP63_STATUS_DENSITY     (0xFu << 2)

// Op codes
#define KP63_STATUS_READ        0xD7
#define KP63_ID_READ            0x9F
#define KP63_CONTINUOUS_READ    0xE8
#define KP63_PAGE_PROGRAM       0x82
#define KP63_PAGE_ERASE         0x81
// Op codes whose command size is not raised on devices of four address bytes
#define KP63_FAST_READ          0x0B
#define KP63_PAGE_READ          0xD2

// Results of KP63_SendCommand
#define KP63_RESULT_SUCCESS     0
#define KP63_RESULT_BUSY        1
#define KP63_RESULT_SPI_REFUSED 2

// Devices of this many pages and more take four address bytes.
#define KP63_FOUR_BYTE_PAGES    16384u

// Command bytes an instance holds: the longest command, the continuous read
// of a device of four address bytes (op code, four address bytes, four
// don't-care bytes).
#define KP63_CMD_BUFFER_SIZE    9u

// Largest data phase of one command: the SPI command counts its data bytes
// in 16 bits.
#define KP63_MAX_DATA_SIZE      65535u

// One supported device.
typedef struct {
    unsigned int pageNumber;    // number of pages
    unsigned int pageSize;      // bytes per page
    unsigned int pageOffset;    // bits of the byte-in-page field of a device address
    unsigned char id;           // density bits of the status byte (status AND 0x3C)
    const char *name;
} Kp63Desc;

// One driver instance, owned by the program.
typedef struct _Pagestore {
    Spid *pSpid;                // SPI command driver carrying the commands
    SpidCmd command;            // the one command record, reused by every command
    const Kp63Desc *pDesc;      // the identified device, or null
    unsigned char pCmdBuffer[KP63_CMD_BUFFER_SIZE];
} Kp63;

// The supported devices, searched in this order.
extern const Kp63Desc kp63Devices[10];

// Binds the instance to the SPI driver and chip select spiCs and clears its
// command bytes; the device is unidentified. Returns 0.
unsigned char KP63_Configure(Kp63 *pKp63, Spid *pSpid, unsigned char spiCs);

// 1 while the instance's SPI driver has a command in flight, else 0.
// Inline: callers spin on it.
inline unsigned char KP63_IsBusy(Kp63 *pKp63)
{
    return SPID_IsBusy(pKp63->pSpid);
}

// Starts one command: op code cmd and, for commands of more than one byte,
// the device address of the linear byte address (page and offset), then
// dataSize bytes of pData. On devices of four address bytes the command
// grows by one byte (except for 0x0B and 0xD2). Only the status read is
// accepted before the device is identified; anything else halts. Returns
// KP63_RESULT_SUCCESS, KP63_RESULT_BUSY while a command is in flight, or
// KP63_RESULT_SPI_REFUSED when the SPI driver refuses, the command would not
// fit the command bytes or the data phase is longer than KP63_MAX_DATA_SIZE
// (nothing is sent then).
unsigned char KP63_SendCommand(Kp63 *pKp63, unsigned char cmd, unsigned char cmdSize,
                               unsigned char *pData, unsigned int dataSize, unsigned int address,
                               SpidCallback callback, void *pArgument);

// Identifies the device from a status byte: the first row whose density bits
// match, also stored in pDesc, or null. A status of 0xFF (no device) returns
// null and keeps an earlier identification; a status that matches no row
// forgets it.
const Kp63Desc *KP63_FindDevice(Kp63 *pKp63, unsigned char status);

#endif // KP63_H
