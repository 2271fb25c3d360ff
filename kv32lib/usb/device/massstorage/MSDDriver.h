// Mass-storage class driver, bulk-only transport: the device is a
// bulk-only mass-storage disk of up to 16 logical units. The host sends
// each command in a 31-byte command block wrapper on bulk OUT endpoint 1,
// data moves on endpoint 1 or bulk IN endpoint 2, and every command is
// answered with a 13-byte command status wrapper on endpoint 2.
//
// The program's main loop polls MSDDriver_StateMachine; the USB interrupt
// brings the class requests (Get Max LUN, Bulk-Only Mass Storage Reset),
// the halt rules of the reset recovery, the configuration hook and the
// completions. The driver defines the core's hooks
// USBDCallbacks_RequestReceived and USBDDriverCallbacks_ConfigurationChanged,
// so a program links it as the class-driver archive kv32_massstorage.
//
// Also here: the records that the transport and the SCSI command processor
// share (the wrappers as they travel, little-endian; the completion record
// with its counting semaphore; the command in progress).

#ifndef KV32_USB_DEVICE_MASSSTORAGE_MSDDRIVER_H
#define KV32_USB_DEVICE_MASSSTORAGE_MSDDRIVER_H

#include <stdint.h>

#include <usb/common/core/USBGenericRequest.h>

struct MSDLun;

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

// Transport states (single bits); 0 before MSDDriver_Initialize.
#define MSD_STATE_READ_CBW    1
#define MSD_STATE_WAIT_CBW    2
#define MSD_STATE_PROCESS_CBW 4
#define MSD_STATE_SEND_CSW    8
#define MSD_STATE_WAIT_CSW    16
// Reading and dropping the data the host sends beyond what the command took.
#define MSD_STATE_DRAIN_OUT   32

// The transport (one private instance).
struct MSDDriver {
    MSDLun *luns;
    MSDCommandState commandState;
    uint8_t maxLun;            // number of units - 1
    volatile uint8_t state;    // MSD_STATE_*
    volatile uint8_t waitResetRecovery; // 1 after a rejected CBW until MSDDriver_Reset
};

// Binds the transport to the program's numLuns units (1 to 16; any other
// count fails its argument check and halts), sets up the standard request
// handler and calls USBD_Init. Called once by the program before its VBus
// set-up connects the device.
void MSDDriver_Initialize(MSDLun *luns, unsigned char numLuns);

// One poll of the transport (never waits; does nothing while the device is
// not configured); the program's main loop calls it endlessly once the
// device is configured.
void MSDDriver_StateMachine(void);

// Back to waiting for a CBW, reset recovery over. Called by the class
// reset and the configuration hook (USB interrupt) and by initialisation.
void MSDDriver_Reset(void);

// Handles one control request (USB interrupt): the two class requests, the
// endpoint halt rule of the reset recovery, the rest by the standard
// request handler.
void MSDDriver_RequestHandler(const USBGenericRequest *request);

#endif // KV32_USB_DEVICE_MASSSTORAGE_MSDDRIVER_H
