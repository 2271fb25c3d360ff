// Mass-storage function, bulk-only transport: the records that the
// transport and the SCSI command processor share. The command block wrapper
// and the command status wrapper as they travel on the bulk endpoints
// (little-endian), the completion record of one transfer with its counting
// semaphore, and the command in progress.

#ifndef KV32_USB_DEVICE_MASSSTORAGE_MSDDRIVER_H
#define KV32_USB_DEVICE_MASSSTORAGE_MSDDRIVER_H

#include <stdint.h>

// Signatures of the wrappers ("USBC" and "USBS" in byte order).
#define MSD_CBW_SIGNATURE 0x43425355
#define MSD_CSW_SIGNATURE 0x53425355

// Wrapper sizes on the wire.
#define MSD_CBW_SIZE 31
#define MSD_CSW_SIZE 13

// bmCBWFlags bit 7: data from device to host.
#define MSD_CBW_DEVICE_TO_HOST 0x80

// bCSWStatus values.
#define MSD_CSW_COMMAND_PASSED 0
#define MSD_CSW_COMMAND_FAILED 1
#define MSD_CSW_PHASE_ERROR    2

// Post-processing bits of MSDCommandState.postprocess.
#define MSD_POSTPROCESS_PHASE_ERROR 1
#define MSD_POSTPROCESS_STALL_IN    2
#define MSD_POSTPROCESS_STALL_OUT   4

// Data directions, of the host's expectation and of the device's.
#define MSD_DIR_TO_HOST   0
#define MSD_DIR_FROM_HOST 1
#define MSD_DIR_NONE      2

// Command block wrapper (31 bytes).
struct __attribute__((packed)) MSCbw {
    uint32_t dCBWSignature;
    uint32_t dCBWTag;
    uint32_t dCBWDataTransferLength;
    uint8_t bmCBWFlags;
    uint8_t bCBWLUN : 4, bReserved1 : 4;
    uint8_t bCBWCBLength : 5, bReserved2 : 3;
    uint8_t pCommand[16];
};

// Command status wrapper (13 bytes).
struct __attribute__((packed)) MSCsw {
    uint32_t dCSWSignature;
    uint32_t dCSWTag;
    uint32_t dCSWDataResidue;
    uint8_t bCSWStatus;
};

static_assert(sizeof(MSCbw) == MSD_CBW_SIZE, "CBW is 31 bytes");
static_assert(sizeof(MSCsw) == MSD_CSW_SIZE, "CSW is 13 bytes");

// Completion of the last transfer. semaphore counts completions not yet
// taken: counted up by MSDDriver_Callback (USB interrupt or foreground),
// taken and cleared by the foreground only, one transfer outstanding.
struct MSDTransfer {
    uint32_t transferred;
    uint32_t remaining;
    volatile uint8_t semaphore;
    uint8_t status;
};

// The command in progress.
struct MSDCommandState {
    MSDTransfer transfer;
    MSCbw cbw;
    MSCsw csw;
    uint8_t state;       // SCSI command step; 0 = a new command
    uint8_t postprocess; // MSD_POSTPROCESS_* bits
    uint32_t length;     // bytes of the data phase still to move
};

// Completion of every transfer of the mass-storage function (USB and
// medium): stores status and counts and counts the semaphore up. Called by
// the USB core, by the logical units and by USBD_Halt's ending of a
// transfer, always with the command state's transfer record.
void MSDDriver_Callback(MSDTransfer *transfer, unsigned char status, unsigned int transferred,
                        unsigned int remaining);

#endif // KV32_USB_DEVICE_MASSSTORAGE_MSDDRIVER_H
