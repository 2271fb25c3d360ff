// SCSI block command processor and its records: the command blocks the
// device understands and the data records it sends (inquiry data,
// fixed-format sense data, capacity data, the mode parameter header). The
// processor runs one command one step per call, starting at most one USB or
// medium transfer per step, so the transport's polled loop never blocks. Multi-byte fields are
// big-endian byte arrays, as on the wire, except the version descriptors of
// the inquiry data, which this device stores least significant byte first.

#ifndef KV32_USB_DEVICE_MASSSTORAGE_SBC_H
#define KV32_USB_DEVICE_MASSSTORAGE_SBC_H

#include <stdint.h>

struct MSDLun;
struct MSDCommandState;

// Operation codes.
#define SBC_TEST_UNIT_READY           0x00
#define SBC_REQUEST_SENSE             0x03
#define SBC_INQUIRY                   0x12
#define SBC_MODE_SENSE_6              0x1A
#define SBC_PREVENT_ALLOW_MEDIUM_REMOVAL 0x1E
#define SBC_READ_CAPACITY_10          0x25
#define SBC_READ_10                   0x28
#define SBC_WRITE_10                  0x2A
#define SBC_VERIFY_10                 0x2F

// Sense keys.
#define SBC_SENSE_KEY_NO_SENSE        0x00
#define SBC_SENSE_KEY_RECOVERED_ERROR 0x01
#define SBC_SENSE_KEY_NOT_READY       0x02
#define SBC_SENSE_KEY_MEDIUM_ERROR    0x03
#define SBC_SENSE_KEY_HARDWARE_ERROR  0x04
#define SBC_SENSE_KEY_ILLEGAL_REQUEST 0x05
#define SBC_SENSE_KEY_UNIT_ATTENTION  0x06
#define SBC_SENSE_KEY_DATA_PROTECT    0x07

// Additional sense codes used by this device.
#define SBC_ASC_LOGICAL_BLOCK_ADDRESS_OUT_OF_RANGE 0x21
#define SBC_ASC_INVALID_FIELD_IN_CDB  0x24

struct __attribute__((packed)) SBCTestUnitReady {
    uint8_t bOperationCode;
    uint8_t pReserved1[4];
    uint8_t bControl;
};

struct __attribute__((packed)) SBCRequestSense {
    uint8_t bOperationCode;
    uint8_t isDesc : 1, bReserved1 : 7;
    uint8_t pReserved2[2];
    uint8_t bAllocationLength;
    uint8_t bControl;
};

struct __attribute__((packed)) SBCInquiry {
    uint8_t bOperationCode;
    uint8_t isEVPD : 1, bReserved1 : 7;
    uint8_t bPageCode;
    uint8_t pAllocationLength[2];
    uint8_t bControl;
};

struct __attribute__((packed)) SBCModeSense6 {
    uint8_t bOperationCode;
    uint8_t bReserved1 : 3, isDBD : 1, bReserved2 : 4;
    uint8_t bPageCode : 6, bPC : 2;
    uint8_t bSubpageCode;
    uint8_t bAllocationLength;
    uint8_t bControl;
};

struct __attribute__((packed)) SBCMediumRemoval {
    uint8_t bOperationCode;
    uint8_t pReserved1[3];
    uint8_t bPrevent : 2, bReserved2 : 6;
    uint8_t bControl;
};

struct __attribute__((packed)) SBCReadCapacity10 {
    uint8_t bOperationCode;
    uint8_t bObsolete1 : 1, bReserved1 : 7;
    uint8_t pLogicalBlockAddress[4];
    uint8_t pReserved2[2];
    uint8_t isPMI : 1, bReserved3 : 7;
    uint8_t bControl;
};

struct __attribute__((packed)) SBCRead10 {
    uint8_t bOperationCode;
    uint8_t bObsolete1 : 1, isFUA_NV : 1, bReserved1 : 1, isFUA : 1, isDPO : 1, bRdProtect : 3;
    uint8_t pLogicalBlockAddress[4];
    uint8_t bGroupNumber : 5, bReserved2 : 3;
    uint8_t pTransferLength[2];
    uint8_t bControl;
};

struct __attribute__((packed)) SBCWrite10 {
    uint8_t bOperationCode;
    uint8_t bObsolete1 : 1, isFUA_NV : 1, bReserved1 : 1, isFUA : 1, isDPO : 1, bWrProtect : 3;
    uint8_t pLogicalBlockAddress[4];
    uint8_t bGroupNumber : 5, bReserved2 : 3;
    uint8_t pTransferLength[2];
    uint8_t bControl;
};

// A received command block, seen through the record of its operation code.
union SBCCommand {
    uint8_t bOperationCode;
    SBCTestUnitReady testUnitReady;
    SBCRequestSense requestSense;
    SBCInquiry inquiry;
    SBCModeSense6 modeSense6;
    SBCMediumRemoval mediumRemoval;
    SBCReadCapacity10 readCapacity10;
    SBCRead10 read10;
    SBCWrite10 write10;
};

// Inquiry data (96 bytes).
struct __attribute__((packed)) SBCInquiryData {
    uint8_t bPeripheralDeviceType : 5, bPeripheralQualifier : 3;
    uint8_t bReserved1 : 7, isRMB : 1;
    uint8_t bVersion;
    uint8_t bResponseDataFormat : 4, isHIGHSUP : 1, isNORMACA : 1, bObsolete1 : 2;
    uint8_t bAdditionalLength;
    uint8_t isSCCS : 1, isACC : 1, bTPGS : 2, is3PC : 1, bReserved2 : 2, isProtect : 1;
    uint8_t bObsolete2 : 1, isEncServ : 1, isVS : 1, isMultiP : 1, bObsolete3 : 3, bUnused1 : 1;
    uint8_t bUnused2 : 6, isCmdQue : 1, isVS2 : 1;
    uint8_t pVendorID[8];
    uint8_t pProductID[16];
    uint8_t pProductRevisionLevel[4];
    uint8_t pVendorSpecific[20];
    uint8_t bUnused3;
    uint8_t bReserved3;
    uint8_t pVersionDescriptors[8][2];
    uint8_t pReserved4[22];
};

// Fixed-format sense data (20 bytes).
struct __attribute__((packed)) SBCRequestSenseData {
    uint8_t bResponseCode : 7, isValid : 1;
    uint8_t bObsolete1;
    uint8_t bSenseKey : 4, bReserved1 : 1, isILI : 1, isEOM : 1, isFilemark : 1;
    uint8_t pInformation[4];
    uint8_t bAdditionalSenseLength;
    uint8_t pCommandSpecificInformation[4];
    uint8_t bAdditionalSenseCode;
    uint8_t bAdditionalSenseCodeQualifier;
    uint8_t bFieldReplaceableUnitCode;
    uint8_t bSenseKeySpecific : 7, isSKSV : 1;
    uint8_t pSenseKeySpecific[2];
    uint8_t pReserved2[2];
};

// READ CAPACITY(10) data (8 bytes): last block address and block length.
struct __attribute__((packed)) SBCReadCapacity10Data {
    uint8_t pLogicalBlockAddress[4];
    uint8_t pLogicalBlockLength[4];
};

// Mode parameter header of MODE SENSE(6) (4 bytes).
struct __attribute__((packed)) SBCModeParameterHeader6 {
    uint8_t bModeDataLength;
    uint8_t bMediumType;
    uint8_t bReserved1 : 4, isDPOFUA : 1, bReserved2 : 2, isWP : 1;
    uint8_t bBlockDescriptorLength;
};

static_assert(sizeof(SBCInquiryData) == 96, "inquiry data is 96 bytes");
static_assert(sizeof(SBCRequestSenseData) == 20, "sense data is 20 bytes");
static_assert(sizeof(SBCReadCapacity10Data) == 8, "capacity data is 8 bytes");
static_assert(sizeof(SBCModeParameterHeader6) == 4, "mode parameter header is 4 bytes");
static_assert(sizeof(SBCRead10) == 10 && sizeof(SBCWrite10) == 10, "READ/WRITE(10) are 10 bytes");

// Big-endian fields assembled from single bytes.
static inline uint32_t SBC_GetDword(const uint8_t *bytes)
{
    return ((uint32_t) bytes[0] << 24) | ((uint32_t) bytes[1] << 16) | ((uint32_t) bytes[2] << 8)
           | bytes[3];
}

static inline uint16_t SBC_GetWord(const uint8_t *bytes)
{
    return (uint16_t) ((bytes[0] << 8) | bytes[1]);
}

static inline void SBC_SetDword(uint8_t *bytes, uint32_t value)
{
    bytes[0] = (uint8_t) (value >> 24);
    bytes[1] = (uint8_t) (value >> 16);
    bytes[2] = (uint8_t) (value >> 8);
    bytes[3] = (uint8_t) value;
}

// Command steps (MSDCommandState.state); 0 is a new command.
#define SBC_STEP_READ       1
#define SBC_STEP_WAIT_READ  2
#define SBC_STEP_WRITE      3
#define SBC_STEP_WAIT_WRITE 4
#define SBC_STEP_NEXT_BLOCK 5

// Results of SBC_ProcessCommand.
#define SBC_RESULT_SUCCESS    0
#define SBC_RESULT_ERROR      1
#define SBC_RESULT_INCOMPLETE 2
#define SBC_RESULT_UNKNOWN    3
// READ(10) or WRITE(10) whose blocks do not all lie inside the unit:
// refused whole before any data moved.
#define SBC_RESULT_OUT_OF_RANGE 4

// The header sent by MODE SENSE(6): no block descriptors, no pages.
extern const SBCModeParameterHeader6 modeParameterHeader6;

// Called by the transport for a new command: 1 when supported, 0 if not;
// the device's expected byte count in *length and its direction
// (MSD_DIR_*) in *type. lun (an existing unit) gives the block size.
uint8_t SBC_GetCommandInformation(void *command, unsigned int *length, unsigned char *type,
                                  MSDLun *lun);

// Called by the transport before each command step: from then on a step
// starts a USB transfer, or takes a completion, only while *pGeneration
// still reads `generation` (the transport counts it at every class reset
// and configuration), the test and the start made one step against the USB
// interrupt. A start refused so ends the step silently with
// SBC_RESULT_ERROR: the transport has been reset and drops the command.
// Null (the start-up value) lets every start through.
void SBC_GuardSteps(const volatile uint8_t *pGeneration, uint8_t generation);

// Called by the transport once per poll: one step of the command in
// commandState->cbw.pCommand on lun; SBC_RESULT_INCOMPLETE until it ends,
// always leaving a non-zero step then. READ(10) and WRITE(10) move whole
// blocks only: bytes of the data budget that make no whole block stay in
// commandState->length, for the transport to report.
uint8_t SBC_ProcessCommand(MSDLun *lun, MSDCommandState *commandState);

// Sets the sense key (bits 0-3 of byte 2), additional sense code and
// qualifier of a unit's sense data; nothing else changes.
void SBC_UpdateSenseData(SBCRequestSenseData *requestSenseData, unsigned char senseKey,
                         unsigned char additionalSenseCode,
                         unsigned char additionalSenseCodeQualifier);

#endif // KV32_USB_DEVICE_MASSSTORAGE_SBC_H
