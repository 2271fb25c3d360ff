// Mass-storage class driver, bulk-only transport.
//
// Choices made here:
// - A command that the SCSI layer does not support, or one for a unit
//   that does not exist, gets no data phase: its whole expected length H is
//   left as the data not moved, so post-processing reports it as residue
//   and halts the data endpoint the host expects data on (H > 0), and the
//   host is never left waiting for data that will not come.
// - A class reset or a new configuration may arrive in the USB interrupt in
//   the middle of a poll: every reset counts a generation, and a poll that
//   finds the generation changed when it is about to set the next state
//   leaves the state the reset gave.

#include <usb/device/massstorage/MSDDriver.h>

#include <stddef.h>

#include <usb/common/core/USBFeatureRequest.h>
#include <usb/device/core/USBD.h>
#include <usb/device/core/USBDCallbacks.h>
#include <usb/device/core/USBDDriver.h>
#include <usb/device/core/USBDDriverCallbacks.h>
#include <usb/device/massstorage/MSDDriverDescriptors.h>
#include <usb/device/massstorage/MSDLun.h>
#include <usb/device/massstorage/SBC.h>
#include <utility/stdio.h>
#include <utility/trace.h>

#define MSD_GET_MAX_LUN   0xFE
#define MSD_BULK_ONLY_RESET 0xFF
#define MSD_CLEAR_FEATURE 1
#define MSD_FEATURE_ENDPOINT_HALT 0

namespace {

MSDDriver msdDriver;
USBDDriver usbdDriver;
volatile uint8_t resetGeneration;

// Completion of the transport's own transfers.
void MSDDriver_Completed(void *argument, uint8_t status, uint32_t transferred, uint32_t remaining)
{
    MSDDriver_Callback(static_cast<MSDTransfer *>(argument), status, transferred, remaining);
}

bool MSDDriver_TakeCompletion(MSDTransfer *transfer)
{
    if (transfer->semaphore == 0) {
        return false;
    }
    transfer->semaphore = transfer->semaphore - 1;
    return true;
}

// Sets the transport state unless a reset came in since the poll began.
void MSDDriver_SetState(uint8_t state, uint8_t generation)
{
    if (generation == resetGeneration) {
        msdDriver.state = state;
    }
}

// Host side of the CBW: expected length and direction.
void MSDDriver_GetCommandInformation(const MSCbw *cbw, unsigned int *length, unsigned char *type)
{
    *length = cbw->dCBWDataTransferLength;
    if (*length == 0) {
        *type = MSD_DIR_NONE;
    } else if ((cbw->bmCBWFlags & MSD_CBW_DEVICE_TO_HOST) != 0) {
        *type = MSD_DIR_TO_HOST;
    } else {
        *type = MSD_DIR_FROM_HOST;
    }
}

// The thirteen cases of host against device expectation.
void MSDDriver_ApplyCases(MSDCommandState *commandState, unsigned int hostLength,
                          unsigned char hostType, unsigned int deviceLength,
                          unsigned char deviceType)
{
    MSCsw *csw = &commandState->csw;
    commandState->length = 0;
    commandState->postprocess = 0;
    if (hostType == MSD_DIR_NONE) {
        if (deviceType == MSD_DIR_NONE) {
            printf("W: Case 1\n\r");
        } else if (deviceType == MSD_DIR_TO_HOST) {
            printf("W: MSDDriver_PreProcessCommand: Case 2\n\r");
            commandState->postprocess = MSD_POSTPROCESS_PHASE_ERROR;
        } else {
            printf("W: MSDDriver_PreProcessCommand: Case 3\n\r");
            commandState->postprocess = MSD_POSTPROCESS_PHASE_ERROR;
        }
    } else if (hostType == MSD_DIR_TO_HOST) {
        if (deviceType == MSD_DIR_NONE) {
            printf("W: MSDDriver_PreProcessCommand: Case 4\n\r");
            csw->dCSWDataResidue = hostLength;
            commandState->postprocess = MSD_POSTPROCESS_STALL_IN;
        } else if (deviceType == MSD_DIR_TO_HOST) {
            if (hostLength > deviceLength) {
                printf("W: MSDDriver_PreProcessCommand: Case 5\n\r");
                commandState->length = deviceLength;
                csw->dCSWDataResidue = hostLength - deviceLength;
                commandState->postprocess = MSD_POSTPROCESS_STALL_IN;
            } else if (hostLength == deviceLength) {
                commandState->length = hostLength;
            } else {
                printf("W: MSDDriver_PreProcessCommand: Case 7\n\r");
                commandState->length = hostLength;
                commandState->postprocess = MSD_POSTPROCESS_PHASE_ERROR;
            }
        } else {
            printf("W: MSDDriver_PreProcessCommand: Case 8\n\r");
            commandState->postprocess = MSD_POSTPROCESS_PHASE_ERROR | MSD_POSTPROCESS_STALL_IN;
        }
    } else {
        if (deviceType == MSD_DIR_NONE) {
            printf("W: MSDDriver_PreProcessCommand: Case 9\n\r");
            csw->dCSWDataResidue = hostLength;
            commandState->postprocess = MSD_POSTPROCESS_STALL_OUT;
        } else if (deviceType == MSD_DIR_TO_HOST) {
            printf("W: MSDDriver_PreProcessCommand: Case 10\n\r");
            commandState->postprocess = MSD_POSTPROCESS_PHASE_ERROR | MSD_POSTPROCESS_STALL_OUT;
        } else if (hostLength > deviceLength) {
            printf("W: MSDDriver_PreProcessCommand: Case 11\n\r");
            commandState->length = deviceLength;
            csw->dCSWDataResidue = hostLength - deviceLength;
            commandState->postprocess = MSD_POSTPROCESS_STALL_OUT;
        } else if (hostLength == deviceLength) {
            printf("W: MSDDriver_PreProcessCommand: Case 12\n\r");
            commandState->length = deviceLength;
        } else {
            printf("W: MSDDriver_PreProcessCommand: Case 13\n\r");
            commandState->length = hostLength;
            commandState->postprocess = MSD_POSTPROCESS_PHASE_ERROR;
        }
    }
}

// Checks of a new command and its case; false for a rejected CBW.
bool MSDDriver_PreProcessCommand(uint8_t generation)
{
    MSDCommandState *commandState = &msdDriver.commandState;
    MSCbw *cbw = &commandState->cbw;
    MSCsw *csw = &commandState->csw;

    csw->dCSWTag = cbw->dCBWTag;
    bool valid = true;
    if (commandState->transfer.transferred != MSD_CBW_SIZE || commandState->transfer.remaining != 0) {
        printf("W: MSDDriver_StateMachine: Invalid CBW (too short or too long)\n\r");
        valid = false;
    } else if (cbw->dCBWSignature != MSD_CBW_SIGNATURE) {
        printf("W: MSD_BOTStateMachine: Invalid CBW (Bad signature)\n\r");
        valid = false;
    }
    if (!valid) {
        msdDriver.waitResetRecovery = 1;
        USBD_Halt(MSDDriverDescriptors_BULKOUT);
        USBD_Halt(MSDDriverDescriptors_BULKIN);
        MSDDriver_SetState(MSD_STATE_READ_CBW, generation);
        csw->bCSWStatus = MSD_CSW_COMMAND_FAILED;
        return false;
    }

    unsigned int hostLength;
    unsigned char hostType;
    MSDDriver_GetCommandInformation(cbw, &hostLength, &hostType);
    unsigned int deviceLength = 0;
    unsigned char deviceType = MSD_DIR_NONE;
    uint8_t supported = 0;
    if (cbw->bCBWLUN <= msdDriver.maxLun) {
        supported = SBC_GetCommandInformation(cbw->pCommand, &deviceLength, &deviceType,
                                              &msdDriver.luns[cbw->bCBWLUN]);
    }
    csw->dCSWDataResidue = 0;
    csw->bCSWStatus = MSD_CSW_COMMAND_PASSED;
    if (supported) {
        MSDDriver_ApplyCases(commandState, hostLength, hostType, deviceLength, deviceType);
    } else {
        commandState->length = hostLength;
        commandState->postprocess = 0;
    }
    return true;
}

void MSDDriver_PostProcessCommand(uint8_t generation)
{
    MSDCommandState *commandState = &msdDriver.commandState;
    MSCsw *csw = &commandState->csw;

    DEBUG_TRACE("Cplt ");
    if (commandState->length != 0) {
        csw->dCSWDataResidue += commandState->length;
        if ((commandState->cbw.bmCBWFlags & MSD_CBW_DEVICE_TO_HOST) != 0) {
            USBD_Halt(MSDDriverDescriptors_BULKIN);
            DEBUG_TRACE("StaIN ");
        } else {
            USBD_Halt(MSDDriverDescriptors_BULKOUT);
            DEBUG_TRACE("StaOUT ");
        }
    }
    if (generation == resetGeneration) {
        commandState->state = 0;
    }
    if ((commandState->postprocess & MSD_POSTPROCESS_STALL_IN) != 0) {
        DEBUG_TRACE("StallIn ");
        USBD_Halt(MSDDriverDescriptors_BULKIN);
    }
    if ((commandState->postprocess & MSD_POSTPROCESS_STALL_OUT) != 0) {
        DEBUG_TRACE("StallOut ");
        USBD_Halt(MSDDriverDescriptors_BULKOUT);
    }
    if ((commandState->postprocess & MSD_POSTPROCESS_PHASE_ERROR) != 0) {
        DEBUG_TRACE("PhaseErr ");
        csw->bCSWStatus = MSD_CSW_PHASE_ERROR;
    }
    MSDDriver_SetState(MSD_STATE_SEND_CSW, generation);
    printf("\n\r");
}

// One step of the command; true when it has ended.
bool MSDDriver_ProcessCommand(void)
{
    MSDCommandState *commandState = &msdDriver.commandState;
    MSCbw *cbw = &commandState->cbw;
    MSCsw *csw = &commandState->csw;
    uint8_t unit = cbw->bCBWLUN;

    if (unit > msdDriver.maxLun) {
        printf("W: MSDDriver_ProcessCommand: Requested LUN does not exist\n\r");
        printf("W: MSD_ProcessCommand: Command failed\n\r");
        csw->bCSWStatus = MSD_CSW_COMMAND_FAILED;
        return true;
    }
    if (msdDriver.maxLun != 0) {
        DEBUG_TRACE("LUN%d ", unit);
    }
    MSDLun *lun = &msdDriver.luns[unit];
    uint8_t result = SBC_ProcessCommand(lun, commandState);
    if (result == SBC_RESULT_UNKNOWN) {
        printf("W: MSDDriver_ProcessCommand: Unknown command 0x%02X\n\r",
               (unsigned int) cbw->pCommand[0]);
        SBC_UpdateSenseData(&lun->requestSenseData, SBC_SENSE_KEY_ILLEGAL_REQUEST,
                            SBC_ASC_INVALID_FIELD_IN_CDB, 0);
        csw->bCSWStatus = MSD_CSW_COMMAND_FAILED;
        if ((cbw->bmCBWFlags & MSD_CBW_DEVICE_TO_HOST) == 0 && cbw->dCBWDataTransferLength > 0) {
            USBD_Halt(MSDDriverDescriptors_BULKOUT);
            DEBUG_TRACE("StaOUT ");
        } else {
            USBD_Halt(MSDDriverDescriptors_BULKIN);
            DEBUG_TRACE("StaIN ");
        }
        return true;
    }
    if (result == SBC_RESULT_ERROR) {
        printf("W: MSD_ProcessCommand: Command failed\n\r");
        SBC_UpdateSenseData(&lun->requestSenseData, SBC_SENSE_KEY_MEDIUM_ERROR,
                            SBC_ASC_INVALID_FIELD_IN_CDB, 0);
        csw->bCSWStatus = MSD_CSW_COMMAND_FAILED;
        return true;
    }
    SBC_UpdateSenseData(&lun->requestSenseData, SBC_SENSE_KEY_NO_SENSE, 0, 0);
    if (result == SBC_RESULT_INCOMPLETE) {
        printf("\n\r");
        return false;
    }
    return true;
}

} // namespace

void MSDDriver_Callback(MSDTransfer *transfer, unsigned char status, unsigned int transferred,
                        unsigned int remaining)
{
    DEBUG_TRACE("Cbk ");
    transfer->semaphore = transfer->semaphore + 1;
    transfer->status = status;
    transfer->transferred = transferred;
    transfer->remaining = remaining;
}

void MSDDriver_Initialize(MSDLun *luns, unsigned char numLuns)
{
    printf("I: MSD init\n\r");
    msdDriver.maxLun = (uint8_t) (numLuns - 1);
    msdDriver.luns = luns;
    msdDriver.commandState.state = 0;
    msdDriver.commandState.postprocess = 0;
    msdDriver.commandState.length = 0;
    msdDriver.commandState.transfer.semaphore = 0;
    MSDDriver_Reset();
    USBDDriver_Initialize(&usbdDriver, &msdDriverDescriptors, 0);
    USBD_Init();
}

void MSDDriver_Reset(void)
{
    DEBUG_TRACE("MSDReset ");
    resetGeneration = resetGeneration + 1;
    msdDriver.commandState.state = 0;
    msdDriver.state = MSD_STATE_READ_CBW;
    msdDriver.waitResetRecovery = 0;
}

void MSDDriver_StateMachine(void)
{
    MSDCommandState *commandState = &msdDriver.commandState;
    MSDTransfer *transfer = &commandState->transfer;
    uint8_t generation = resetGeneration;

    switch (msdDriver.state) {
    case MSD_STATE_READ_CBW:
        transfer->semaphore = 0;
        if (USBD_Read(MSDDriverDescriptors_BULKOUT, &commandState->cbw, MSD_CBW_SIZE,
                      MSDDriver_Completed, transfer)
            == USBD_RESULT_SUCCESS) {
            MSDDriver_SetState(MSD_STATE_WAIT_CBW, generation);
        }
        break;
    case MSD_STATE_WAIT_CBW:
        if (!MSDDriver_TakeCompletion(transfer)) {
            break;
        }
        if (transfer->status == USBD_RESULT_SUCCESS) {
            DEBUG_TRACE("------------------------------\n\r");
            MSDDriver_SetState(MSD_STATE_PROCESS_CBW, generation);
        } else {
            if (transfer->status == USBD_RESULT_RESET) {
                printf("I: MSDDriver_StateMachine: Endpoint resetted\n\r");
            } else {
                printf("W: MSDDriver_StateMachine: Failed to read CBW\n\r");
            }
            MSDDriver_SetState(MSD_STATE_READ_CBW, generation);
        }
        break;
    case MSD_STATE_PROCESS_CBW:
        if (commandState->state == 0 && !MSDDriver_PreProcessCommand(generation)) {
            break;
        }
        if (MSDDriver_ProcessCommand()) {
            MSDDriver_PostProcessCommand(generation);
        }
        break;
    case MSD_STATE_SEND_CSW:
        commandState->csw.dCSWSignature = MSD_CSW_SIGNATURE;
        if (USBD_Write(MSDDriverDescriptors_BULKIN, &commandState->csw, MSD_CSW_SIZE,
                       MSDDriver_Completed, transfer)
            == USBD_RESULT_SUCCESS) {
            DEBUG_TRACE("SendCSW ");
            MSDDriver_SetState(MSD_STATE_WAIT_CSW, generation);
        }
        break;
    case MSD_STATE_WAIT_CSW:
        if (!MSDDriver_TakeCompletion(transfer)) {
            break;
        }
        if (transfer->status == USBD_RESULT_RESET) {
            printf("MSDDriver_StateMachine: Endpoint resetted\n\r");
        } else if (transfer->status == USBD_RESULT_ABORTED) {
            printf("W: MSDDriver_StateMachine: Failed to send CSW\n\r");
        } else {
            DEBUG_TRACE("ok");
        }
        MSDDriver_SetState(MSD_STATE_READ_CBW, generation);
        break;
    default:
        break;
    }
}

void MSDDriver_RequestHandler(const USBGenericRequest *request)
{
    DEBUG_TRACE("NewReq ");
    uint16_t value = USBGenericRequest_GetValue(request);
    uint16_t index = USBGenericRequest_GetIndex(request);
    uint16_t length = USBGenericRequest_GetLength(request);

    switch (USBGenericRequest_GetRequest(request)) {
    case MSD_GET_MAX_LUN:
        DEBUG_TRACE("gMaxLun ");
        if (value == 0 && index == 0 && length == 1) {
            USBD_Write(0, &msdDriver.maxLun, 1, 0, 0);
        } else {
            printf("W: MSDDriver_RequestHandler: GetMaxLUN(%d,%d,%d)\n\r", value, index, length);
            USBD_Stall(0);
        }
        break;
    case MSD_BULK_ONLY_RESET:
        DEBUG_TRACE("Rst ");
        if (value == 0 && index == 0 && length == 0) {
            MSDDriver_Reset();
            USBD_Write(0, 0, 0, 0, 0);
        } else {
            printf("W: MSDDriver_RequestHandler: Reset(%d,%d,%d)\n\r", value, index, length);
            USBD_Stall(0);
        }
        break;
    case MSD_CLEAR_FEATURE:
        DEBUG_TRACE("ClrFeat ");
        if (USBFeatureRequest_GetFeatureSelector(request) == MSD_FEATURE_ENDPOINT_HALT) {
            DEBUG_TRACE("Hlt ");
            if (msdDriver.waitResetRecovery) {
                DEBUG_TRACE("No ");
                USBD_Write(0, 0, 0, 0, 0);
                break;
            }
        }
        USBDDriver_RequestHandler(&usbdDriver, request);
        break;
    default:
        USBDDriver_RequestHandler(&usbdDriver, request);
        break;
    }
}

void USBDCallbacks_RequestReceived(const USBGenericRequest *request)
{
    MSDDriver_RequestHandler(request);
}

void USBDDriverCallbacks_ConfigurationChanged(unsigned char cfgnum)
{
    if (cfgnum != 0) {
        MSDDriver_Reset();
    }
}
