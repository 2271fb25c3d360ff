// SCSI block command processor. READ(10) and WRITE(10) move one block per
// round of five steps through the unit's buffer; the single-transfer
// commands send their record, bounded by its size, in one IN transfer.
//
// Choices made here:
// - READ(10) and WRITE(10) check the whole block range of the command
//   before any data moves and refuse it whole (SBC_RESULT_OUT_OF_RANGE):
//   a write that stopped at the end of the unit would be lost data
//   reported as a failure, and a read that stopped there a data phase cut
//   short.
// - The bytes of the data budget that make no whole block are kept in the
//   command state's length, so that the transport reports them as residue
//   and ends the host's data phase instead of leaving the host waiting.
// - A single-transfer command with no data budget (READ CAPACITY(10) or
//   MODE SENSE(6) where the host expects no data in) sends nothing, as
//   INQUIRY and REQUEST SENSE do: a zero-length packet there would reach the
//   host in place of the status wrapper.

#include <usb/device/massstorage/SBC.h>

#include <usb/device/core/USBD.h>
#include <usb/device/massstorage/MSDDriver.h>
#include <usb/device/massstorage/MSDLun.h>
#include <utility/irq.h>
#include <utility/stdio.h>
#include <utility/trace.h>

#define SBC_EP_OUT 1
#define SBC_EP_IN  2

const SBCModeParameterHeader6 modeParameterHeader6 = {3, 0, 0, 0, 0, 0, 0};

// Completion of every transfer started here, on the command state's
// transfer record: the same work as the transport's MSDDriver_Callback
// (this module keeps its own copy, so it stands without the transport).
static void SBC_Completed(void *argument, uint8_t status, uint32_t transferred, uint32_t remaining)
{
    DEBUG_TRACE("Cbk ");
    MSDTransfer *transfer = static_cast<MSDTransfer *>(argument);
    transfer->semaphore = transfer->semaphore + 1;
    transfer->status = status;
    transfer->transferred = transferred;
    transfer->remaining = remaining;
}

static unsigned int SBC_Min(unsigned int a, unsigned int b)
{
    return a < b ? a : b;
}

// The transport's reset count and the value it had when the step began.
static const volatile uint8_t *guardGeneration;
static uint8_t guardValue;

void SBC_GuardSteps(const volatile uint8_t *pGeneration, uint8_t generation)
{
    guardGeneration = pGeneration;
    guardValue = generation;
}

// Whether the transport has been reset since the step began; asked with the
// USB interrupt masked.
static bool SBC_Stale(void)
{
    return (guardGeneration != 0) && (*guardGeneration != guardValue);
}

// A USB transfer of the step (IN when `in`), started unless the transport
// has been reset since the step began (USBD_RESULT_RESET then).
static uint8_t SBC_Start(bool in, uint8_t eptnum, void *data, uint32_t size, MSDTransfer *transfer)
{
    const uint32_t cpsr = IRQ_Mask();
    uint8_t result = USBD_RESULT_RESET;
    if (!SBC_Stale()) {
        result = in ? USBD_Write(eptnum, data, size, SBC_Completed, transfer)
                    : USBD_Read(eptnum, data, size, SBC_Completed, transfer);
    }
    IRQ_Restore(cpsr);
    return result;
}

// Takes one completion when there is one (and the step is not stale: a
// completion after a reset belongs to the transport's next wrapper).
static bool SBC_TakeCompletion(MSDTransfer *transfer)
{
    const uint32_t cpsr = IRQ_Mask();
    bool taken = false;
    if (!SBC_Stale() && transfer->semaphore != 0) {
        transfer->semaphore = transfer->semaphore - 1;
        taken = true;
    }
    IRQ_Restore(cpsr);
    return taken;
}

// Whether every block of the command (its address and transfer length as
// the host gave them) lies inside the unit.
static bool SBC_IsInside(const MSDLun *lun, const uint8_t *pBlockAddress,
                         const uint8_t *pTransferLength)
{
    return LUN_IsInside(lun, SBC_GetDword(pBlockAddress), SBC_GetWord(pTransferLength)) != 0;
}

static void SBC_AdvanceBlock(uint8_t *pBlockAddress)
{
    SBC_SetDword(pBlockAddress, SBC_GetDword(pBlockAddress) + 1);
}

uint8_t SBC_GetCommandInformation(void *command, unsigned int *length, unsigned char *type,
                                  MSDLun *lun)
{
    const SBCCommand *pCommand = static_cast<const SBCCommand *>(command);
    uint8_t supported = 1;
    *type = MSD_DIR_NONE;
    *length = 0;
    switch (pCommand->bOperationCode) {
    case SBC_TEST_UNIT_READY:
    case SBC_PREVENT_ALLOW_MEDIUM_REMOVAL:
    case SBC_VERIFY_10:
        break;
    case SBC_REQUEST_SENSE:
        *type = MSD_DIR_TO_HOST;
        *length = SBC_Min(pCommand->requestSense.bAllocationLength, sizeof(SBCRequestSenseData));
        break;
    case SBC_INQUIRY:
        *type = MSD_DIR_TO_HOST;
        *length = SBC_Min(SBC_GetWord(pCommand->inquiry.pAllocationLength), sizeof(SBCInquiryData));
        break;
    case SBC_MODE_SENSE_6:
        if (pCommand->modeSense6.bPageCode != 0x3F) {
            printf("W: SBC_GetCommandInformation: Page code not supported (0x%02X)\n\r",
                   (unsigned int) pCommand->modeSense6.bPageCode);
            return 0;
        }
        *type = MSD_DIR_TO_HOST;
        *length = SBC_Min(pCommand->modeSense6.bAllocationLength, sizeof(SBCModeParameterHeader6));
        break;
    case SBC_READ_CAPACITY_10:
        *type = MSD_DIR_TO_HOST;
        *length = sizeof(SBCReadCapacity10Data);
        break;
    case SBC_READ_10:
        *type = MSD_DIR_TO_HOST;
        *length = SBC_GetWord(pCommand->read10.pTransferLength) * lun->blockSize;
        break;
    case SBC_WRITE_10:
        *type = MSD_DIR_FROM_HOST;
        *length = SBC_GetWord(pCommand->write10.pTransferLength) * lun->blockSize;
        break;
    default:
        supported = 0;
        break;
    }
    if (*length == 0) {
        *type = MSD_DIR_NONE;
    }
    return supported;
}

static uint8_t SBC_Read10(MSDLun *lun, MSDCommandState *commandState)
{
    MSDTransfer *transfer = &commandState->transfer;
    SBCRead10 *command = reinterpret_cast<SBCRead10 *>(commandState->cbw.pCommand);
    uint8_t result = SBC_RESULT_INCOMPLETE;

    if (commandState->state == 0) {
        if (!SBC_IsInside(lun, command->pLogicalBlockAddress, command->pTransferLength)) {
            printf("W: RBC_Read10: Block address out of range\n\r");
            return SBC_RESULT_OUT_OF_RANGE;
        }
        commandState->state = SBC_STEP_READ;
    }
    unsigned int blocks = commandState->length / lun->blockSize;
    const unsigned int rest = commandState->length % lun->blockSize;
    if (blocks == 0) {
        return SBC_RESULT_SUCCESS;
    }
    switch (commandState->state) {
    case SBC_STEP_READ:
        if (LUN_Read(lun, SBC_GetDword(command->pLogicalBlockAddress), lun->readWriteBuffer, 1,
                     SBC_Completed, transfer)
            != LUN_RESULT_SUCCESS) {
            printf("W: RBC_Read10: Failed to start reading media\n\r");
            result = SBC_RESULT_ERROR;
        } else {
            commandState->state = SBC_STEP_WAIT_READ;
        }
        break;
    case SBC_STEP_WAIT_READ:
        if (SBC_TakeCompletion(transfer)) {
            DEBUG_TRACE("Ok ");
            commandState->state = SBC_STEP_WRITE;
        }
        break;
    case SBC_STEP_WRITE:
        if (transfer->status != 0) {
            printf("W: RBC_Read10: Failed to read media\n\r");
            result = SBC_RESULT_ERROR;
        } else {
            const uint8_t started =
                SBC_Start(true, SBC_EP_IN, lun->readWriteBuffer, lun->blockSize, transfer);
            if (started == USBD_RESULT_RESET) {
                result = SBC_RESULT_ERROR;
            } else if (started != USBD_RESULT_SUCCESS) {
                printf("W: RBC_Read10: Failed to start to send data\n\r");
                result = SBC_RESULT_ERROR;
            } else {
                DEBUG_TRACE("Sending ");
                commandState->state = SBC_STEP_WAIT_WRITE;
            }
        }
        break;
    case SBC_STEP_WAIT_WRITE:
        if (SBC_TakeCompletion(transfer)) {
            DEBUG_TRACE("Sent ");
            commandState->state = SBC_STEP_NEXT_BLOCK;
        }
        break;
    case SBC_STEP_NEXT_BLOCK:
        if (transfer->status != 0) {
            printf("W: RBC_Read10: Failed to send data\n\r");
            result = SBC_RESULT_ERROR;
        } else {
            DEBUG_TRACE("Next ");
            SBC_AdvanceBlock(command->pLogicalBlockAddress);
            blocks--;
            if (blocks == 0) {
                result = SBC_RESULT_SUCCESS;
            } else {
                commandState->state = SBC_STEP_READ;
            }
        }
        break;
    default:
        break;
    }
    commandState->length = blocks * lun->blockSize + rest;
    return result;
}

static uint8_t SBC_Write10(MSDLun *lun, MSDCommandState *commandState)
{
    MSDTransfer *transfer = &commandState->transfer;
    SBCWrite10 *command = reinterpret_cast<SBCWrite10 *>(commandState->cbw.pCommand);
    uint8_t result = SBC_RESULT_INCOMPLETE;

    if (commandState->state == 0) {
        if (!SBC_IsInside(lun, command->pLogicalBlockAddress, command->pTransferLength)) {
            printf("W: RBC_Write10: Block address out of range\n\r");
            return SBC_RESULT_OUT_OF_RANGE;
        }
        commandState->state = SBC_STEP_READ;
    }
    unsigned int blocks = commandState->length / lun->blockSize;
    const unsigned int rest = commandState->length % lun->blockSize;
    if (blocks == 0) {
        DEBUG_TRACE("End ");
        return SBC_RESULT_SUCCESS;
    }
    switch (commandState->state) {
    case SBC_STEP_READ: {
        DEBUG_TRACE("Receive ");
        const uint8_t started =
            SBC_Start(false, SBC_EP_OUT, lun->readWriteBuffer, lun->blockSize, transfer);
        if (started == USBD_RESULT_RESET) {
            result = SBC_RESULT_ERROR;
        } else if (started != USBD_RESULT_SUCCESS) {
            printf("W: RBC_Write10: Failed to start receiving data\n\r");
            result = SBC_RESULT_ERROR;
        } else {
            commandState->state = SBC_STEP_WAIT_READ;
        }
        break;
    }
    case SBC_STEP_WAIT_READ:
        DEBUG_TRACE("Wait ");
        if (SBC_TakeCompletion(transfer)) {
            commandState->state = SBC_STEP_WRITE;
        }
        break;
    case SBC_STEP_WRITE:
        if (transfer->status != 0) {
            printf("W: RBC_Write10: Failed to received data\n\r");
            result = SBC_RESULT_ERROR;
        } else if (LUN_Write(lun, SBC_GetDword(command->pLogicalBlockAddress),
                             lun->readWriteBuffer, 1, SBC_Completed, transfer)
                   != LUN_RESULT_SUCCESS) {
            printf("W: RBC_Write10: Failed to start media write\n\r");
            result = SBC_RESULT_ERROR;
        } else {
            commandState->state = SBC_STEP_WAIT_WRITE;
        }
        break;
    case SBC_STEP_WAIT_WRITE:
        DEBUG_TRACE("Wait ");
        if (SBC_TakeCompletion(transfer)) {
            commandState->state = SBC_STEP_NEXT_BLOCK;
        }
        break;
    case SBC_STEP_NEXT_BLOCK:
        if (transfer->status != 0) {
            printf("W: RBC_Write10: Failed to write media\n\r");
            result = SBC_RESULT_ERROR;
        } else {
            blocks--;
            SBC_AdvanceBlock(command->pLogicalBlockAddress);
            if (blocks == 0) {
                result = SBC_RESULT_SUCCESS;
            } else {
                commandState->state = SBC_STEP_READ;
            }
        }
        break;
    default:
        break;
    }
    commandState->length = blocks * lun->blockSize + rest;
    return result;
}

// The messages of one single-transfer command.
struct SBCSend {
    const char *startRefused;
    const char *failed; // null: no message
    bool traceSending;
    bool traceWait;
};

// One IN transfer of the record: starts at step 0, then waits for it.
static uint8_t SBC_SendRecord(MSDCommandState *commandState, const void *record,
                              const SBCSend *messages)
{
    MSDTransfer *transfer = &commandState->transfer;
    if (commandState->state == 0) {
        // Nothing to send (the host expects no data, or data the other way):
        // no packet goes, so that none takes the place of the status.
        if (commandState->length == 0) {
            return SBC_RESULT_SUCCESS;
        }
        commandState->state = SBC_STEP_WRITE;
    }
    switch (commandState->state) {
    case SBC_STEP_WRITE: {
        const uint8_t started =
            SBC_Start(true, SBC_EP_IN, const_cast<void *>(record), commandState->length, transfer);
        if (started == USBD_RESULT_RESET) {
            return SBC_RESULT_ERROR;
        }
        if (started != USBD_RESULT_SUCCESS) {
            printf("%s", messages->startRefused);
            return SBC_RESULT_ERROR;
        }
        if (messages->traceSending) {
            DEBUG_TRACE("Sending ");
        }
        commandState->state = SBC_STEP_WAIT_WRITE;
        return SBC_RESULT_INCOMPLETE;
    }
    case SBC_STEP_WAIT_WRITE:
        if (messages->traceWait) {
            DEBUG_TRACE("Wait ");
        }
        if (!SBC_TakeCompletion(transfer)) {
            return SBC_RESULT_INCOMPLETE;
        }
        commandState->length -= SBC_Min(transfer->transferred, commandState->length);
        if (transfer->status != 0) {
            if (messages->failed != 0) {
                printf("%s", messages->failed);
            }
            return SBC_RESULT_ERROR;
        }
        if (messages->traceSending) {
            DEBUG_TRACE("Sent ");
        }
        return SBC_RESULT_SUCCESS;
    default:
        return SBC_RESULT_INCOMPLETE;
    }
}

static const SBCSend readCapacityMessages = {
    "W: RBC_ReadCapacity: Cannot start sending data\n\r", "W: RBC_ReadCapacity: Cannot send data\n\r",
    true, false};
static const SBCSend inquiryMessages = {"W: SPC_Inquiry: Cannot start sending data\n\r",
                                        "W: SPC_Inquiry: Data transfer failed\n\r", true, false};
static const SBCSend modeSenseMessages = {"W: SPC_ModeSense6: Cannot start data transfer\n\r",
                                          "W: SPC_ModeSense6: Data transfer failed\n\r", false, true};
static const SBCSend requestSenseMessages = {"W: RBC_RequestSense: Cannot start sending data\n\r", 0,
                                             false, false};

uint8_t SBC_ProcessCommand(MSDLun *lun, MSDCommandState *commandState)
{
    const SBCCommand *command = reinterpret_cast<const SBCCommand *>(commandState->cbw.pCommand);
    switch (command->bOperationCode) {
    case SBC_READ_10:
        DEBUG_TRACE("Read(10) ");
        return SBC_Read10(lun, commandState);
    case SBC_WRITE_10:
        DEBUG_TRACE("Write(10) ");
        return SBC_Write10(lun, commandState);
    case SBC_READ_CAPACITY_10:
        DEBUG_TRACE("RdCapacity(10) ");
        return SBC_SendRecord(commandState, &lun->readCapacityData, &readCapacityMessages);
    case SBC_VERIFY_10:
        DEBUG_TRACE("Verify(10) ");
        MED_Flush(lun->media);
        return SBC_RESULT_SUCCESS;
    case SBC_INQUIRY:
        DEBUG_TRACE("Inquiry ");
        if (commandState->length == 0) {
            return SBC_RESULT_SUCCESS;
        }
        if (commandState->state == 0) {
            lun->inquiryData->bAdditionalLength = (uint8_t) (commandState->length - 5);
        }
        return SBC_SendRecord(commandState, lun->inquiryData, &inquiryMessages);
    case SBC_MODE_SENSE_6:
        DEBUG_TRACE("ModeSense(6) ");
        if (command->modeSense6.bPageCode != 0x3F) {
            return SBC_RESULT_UNKNOWN;
        }
        return SBC_SendRecord(commandState, &modeParameterHeader6, &modeSenseMessages);
    case SBC_TEST_UNIT_READY:
        DEBUG_TRACE("TstUnitRdy ");
        switch (lun->media->state) {
        case MED_ACCESS_READY:
            DEBUG_TRACE("Rdy ");
            return SBC_RESULT_SUCCESS;
        case MED_ACCESS_BUSY:
            DEBUG_TRACE("Bsy ");
            return SBC_RESULT_ERROR;
        default:
            DEBUG_TRACE("? ");
            return SBC_RESULT_ERROR;
        }
    case SBC_REQUEST_SENSE:
        DEBUG_TRACE("ReqSense ");
        if (commandState->length == 0) {
            return SBC_RESULT_SUCCESS;
        }
        return SBC_SendRecord(commandState, &lun->requestSenseData, &requestSenseMessages);
    case SBC_PREVENT_ALLOW_MEDIUM_REMOVAL:
        DEBUG_TRACE("PrevAllowRem ");
        return SBC_RESULT_SUCCESS;
    default:
        return SBC_RESULT_UNKNOWN;
    }
}

void SBC_UpdateSenseData(SBCRequestSenseData *requestSenseData, unsigned char senseKey,
                         unsigned char additionalSenseCode,
                         unsigned char additionalSenseCodeQualifier)
{
    requestSenseData->bSenseKey = senseKey & 0x0F;
    requestSenseData->bAdditionalSenseCode = additionalSenseCode;
    requestSenseData->bAdditionalSenseCodeQualifier = additionalSenseCodeQualifier;
}
