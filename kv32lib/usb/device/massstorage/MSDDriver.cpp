// Mass-storage class driver, bulk-only transport.
//
// Choices made here:
// - A command that the SCSI layer does not support, or one for a unit
//   that does not exist, gets no data phase: its whole expected length H is
//   left as the data not moved, so post-processing reports it as residue
//   and ends the data phase the host expects (H > 0), and the host is never
//   left waiting for data that will not come.
// - Data the host sends and the device does not take (cases 9, 10, 11 and
//   13, a refused WRITE(10), an unknown command with data out) is read and
//   dropped before the status wrapper, instead of halting bulk OUT: the port
//   acknowledges up to two packets into its banks before the firmware can
//   stall, so after a short data phase the stall would only land on the
//   host's next command wrapper. Data the device does not send is ended by
//   halting bulk IN, as the case table says.
// - A wrapper whose command length (bCBWCBLength) is 0 or above 16 is not
//   a meaningful wrapper and is rejected as an invalid one (both bulk
//   endpoints halted until the host's reset recovery).
// - A command that fails because its blocks lie outside the unit leaves
//   the sense ILLEGAL REQUEST, LOGICAL BLOCK ADDRESS OUT OF RANGE; other
//   failures keep MEDIUM ERROR.
// - SET_CONFIGURATION sets everything of the old configuration aside at
//   once, in the request (the port has just ended or dropped every
//   transfer of the bulk endpoints): the transport does nothing until the
//   configuration hook resets it at the status stage, so no step of an old
//   command runs on the new endpoints and the first command wrapper of the
//   new configuration is read by a fresh read. A poll also does nothing
//   while the device is not configured (cable pulled, bus reset, suspend).
// - A class reset or a configuration may arrive in the USB interrupt in the
//   middle of a poll, even in the middle of a command step. Every one counts
//   a generation and records the transport state it leaves. A poll notes
//   the generation it began in, and each of its transfer starts, halts and
//   completion takes (the SCSI layer's steps included, through its guard)
//   first tests that the generation is still the same, with the USB
//   interrupt masked for the test and the action: once the reset has come,
//   no step of the old command starts anything, at whatever point of the
//   step it came. A poll that finds the generation changed when it has done
//   its work writes the reset's state back over whatever it wrote itself.
// - A class reset drops what the port has taken on bulk OUT and the
//   firmware has not read yet: the wrapper of a command the host gave up.
//   (The port's interrupt serves endpoint 0 before endpoint 1, so the read
//   of such a wrapper would otherwise end after the reset, as if it were
//   the host's next command.)
// - The core's un-halt drops a transfer armed on the endpoint without a
//   callback (a rule the other class drivers keep). The host clears the
//   halts of both bulk endpoints in every reset recovery, halted or not; a
//   bulk endpoint that is not halted is therefore configured anew instead
//   (its data toggle starts again, as the host's does, and a transfer armed
//   there ends with USBD_RESULT_RESET through its completion), so the
//   transport always sees its wrapper read end and arms it again; reset
//   recovery never leaves the device deaf. A wrapper read still armed when
//   a class reset comes is kept for the next wrapper.
// - The configuration hook and SET_CONFIGURATION are the only resets that
//   touch the endpoints; the class reset leaves halts and toggles to the
//   host's reset recovery, as the class asks.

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
#include <utility/assert.h>
#include <utility/irq.h>
#include <utility/stdio.h>
#include <utility/trace.h>

#define MSD_GET_MAX_LUN   0xFE
#define MSD_BULK_ONLY_RESET 0xFF
#define MSD_CLEAR_FEATURE 1
#define MSD_SET_CONFIGURATION 9
#define MSD_FEATURE_ENDPOINT_HALT 0
#define MSD_REQUEST_STANDARD 0
#define MSD_REQUEST_CLASS 1

// Most logical units a transport serves (a 4-bit unit number).
#define MSD_MAX_LUNS 16
// Longest SCSI command block of a wrapper.
#define MSD_MAX_COMMAND_LENGTH 16
// Bytes read at a time when dropping the host's unwanted data.
#define MSD_DRAIN_SIZE 64

namespace {

MSDDriver msdDriver;
USBDDriver usbdDriver;

// Counted by every reset that may come in during a poll (class reset,
// configuration), after resetState has been set to the transport state it
// leaves; and the count when the poll under way began. A poll starts a
// transfer, halts an endpoint or takes a completion only while the two
// agree, the test and the action made one step against the USB interrupt.
volatile uint8_t resetGeneration;
volatile uint8_t resetState;
uint8_t pollGeneration;
// 1 from the arming of a command wrapper's read until a poll has taken its
// completion, and the generation in which the last one ended: a wrapper
// that came before a reset is not the host's next command, one that came
// after it is, even when it came before the poll that follows the reset.
volatile uint8_t cbwArmed;
volatile uint8_t cbwGeneration;
// Bytes of the host's data phase still to be read and dropped, and whether
// a read of them is armed.
uint32_t drainLength;
uint8_t drainArmed;
uint8_t drainBuffer[MSD_DRAIN_SIZE];
// The data budget the case table gave the command in progress.
uint32_t budget;

// Completion of the transport's own transfers.
void MSDDriver_Completed(void *argument, uint8_t status, uint32_t transferred, uint32_t remaining)
{
    MSDDriver_Callback(static_cast<MSDTransfer *>(argument), status, transferred, remaining);
}

// Completion of a command wrapper's read.
void MSDDriver_CbwReceived(void *argument, uint8_t status, uint32_t transferred, uint32_t remaining)
{
    cbwGeneration = resetGeneration;
    MSDDriver_Callback(static_cast<MSDTransfer *>(argument), status, transferred, remaining);
}

// Whether a reset has come since the poll began; asked with the USB
// interrupt masked.
inline bool MSDDriver_Stale(void)
{
    return resetGeneration != pollGeneration;
}

// Takes one completion of the poll's generation, when there is one. A
// completion that comes after a reset is left for the next poll.
bool MSDDriver_TakeCompletion(MSDTransfer *transfer)
{
    const uint32_t cpsr = IRQ_Mask();
    bool taken = false;
    if (!MSDDriver_Stale() && transfer->semaphore != 0) {
        transfer->semaphore = transfer->semaphore - 1;
        taken = true;
    }
    IRQ_Restore(cpsr);
    return taken;
}

// Starts a read on bulk OUT with a fresh semaphore, unless a reset has come
// since the poll began (USBD_RESULT_RESET then).
uint8_t MSDDriver_StartRead(void *data, uint32_t size, TransferCallback callback)
{
    MSDTransfer *transfer = &msdDriver.commandState.transfer;
    const uint32_t cpsr = IRQ_Mask();
    uint8_t result = USBD_RESULT_RESET;
    if (!MSDDriver_Stale()) {
        transfer->semaphore = 0;
        result = USBD_Read(MSDDriverDescriptors_BULKOUT, data, size, callback, transfer);
    }
    IRQ_Restore(cpsr);
    return result;
}

// Halts a bulk endpoint, unless a reset has come since the poll began: a
// halt of the old command would stall the host's next wrapper or status.
void MSDDriver_HaltEndpoint(uint8_t eptnum)
{
    const uint32_t cpsr = IRQ_Mask();
    if (!MSDDriver_Stale()) {
        USBD_Halt(eptnum);
    }
    IRQ_Restore(cpsr);
}

// Records the state a reset leaves (USB interrupt, or before the port's
// interrupt is on).
void MSDDriver_Leave(uint8_t state)
{
    msdDriver.commandState.state = 0;
    msdDriver.state = state;
    msdDriver.waitResetRecovery = 0;
    drainLength = 0;
    drainArmed = 0;
    resetState = state;
    resetGeneration = resetGeneration + 1;
}

// Arms the read of the next command wrapper; false when bulk OUT refuses.
bool MSDDriver_ArmCbwRead(void)
{
    cbwArmed = 1;
    if (MSDDriver_StartRead(&msdDriver.commandState.cbw, MSD_CBW_SIZE, MSDDriver_CbwReceived)
        != USBD_RESULT_SUCCESS) {
        cbwArmed = 0;
        return false;
    }
    return true;
}

// A reset came in while this poll ran: the state the reset left goes back
// over what the poll wrote after it. (A wrapper read that the poll armed
// before the reset stays marked, and the next poll waits for it.)
void MSDDriver_UndoPoll(void)
{
    uint8_t generation;
    do {
        generation = resetGeneration;
        msdDriver.commandState.state = 0;
        msdDriver.state = resetState;
        msdDriver.waitResetRecovery = 0;
        drainLength = 0;
        drainArmed = 0;
    } while (generation != resetGeneration);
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
bool MSDDriver_PreProcessCommand(void)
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
    } else if (cbw->bCBWCBLength == 0 || cbw->bCBWCBLength > MSD_MAX_COMMAND_LENGTH) {
        printf("W: MSDDriver_StateMachine: Invalid CBW (command length %u)\n\r",
               (unsigned int) cbw->bCBWCBLength);
        valid = false;
    }
    if (!valid) {
        msdDriver.waitResetRecovery = 1;
        MSDDriver_HaltEndpoint(MSDDriverDescriptors_BULKOUT);
        MSDDriver_HaltEndpoint(MSDDriverDescriptors_BULKIN);
        msdDriver.state = MSD_STATE_READ_CBW;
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
    budget = commandState->length;
    return true;
}

void MSDDriver_PostProcessCommand(void)
{
    MSDCommandState *commandState = &msdDriver.commandState;
    MSCbw *cbw = &commandState->cbw;
    MSCsw *csw = &commandState->csw;
    const bool toHost = (cbw->bmCBWFlags & MSD_CBW_DEVICE_TO_HOST) != 0;

    DEBUG_TRACE("Cplt ");
    if (commandState->length != 0) {
        csw->dCSWDataResidue += commandState->length;
        if (toHost) {
            MSDDriver_HaltEndpoint(MSDDriverDescriptors_BULKIN);
            DEBUG_TRACE("StaIN ");
        }
    }
    commandState->state = 0;
    if ((commandState->postprocess & MSD_POSTPROCESS_STALL_IN) != 0) {
        DEBUG_TRACE("StallIn ");
        MSDDriver_HaltEndpoint(MSDDriverDescriptors_BULKIN);
    }
    if ((commandState->postprocess & MSD_POSTPROCESS_PHASE_ERROR) != 0) {
        DEBUG_TRACE("PhaseErr ");
        csw->bCSWStatus = MSD_CSW_PHASE_ERROR;
    }
    // What the host sends beyond the bytes the command took is read and
    // dropped before the status (in place of a stall of bulk OUT).
    drainLength = 0;
    drainArmed = 0;
    if (!toHost) {
        const uint32_t moved = budget - commandState->length;
        drainLength = cbw->dCBWDataTransferLength - moved;
    }
    msdDriver.state = (drainLength != 0) ? MSD_STATE_DRAIN_OUT : MSD_STATE_SEND_CSW;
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
    SBC_GuardSteps(&resetGeneration, pollGeneration);
    uint8_t result = SBC_ProcessCommand(lun, commandState);
    if (resetGeneration != pollGeneration) {
        return false;  // reset during the step: the command is dropped
    }
    switch (result) {
    case SBC_RESULT_UNKNOWN:
        printf("W: MSDDriver_ProcessCommand: Unknown command 0x%02X\n\r",
               (unsigned int) cbw->pCommand[0]);
        SBC_UpdateSenseData(&lun->requestSenseData, SBC_SENSE_KEY_ILLEGAL_REQUEST,
                            SBC_ASC_INVALID_FIELD_IN_CDB, 0);
        csw->bCSWStatus = MSD_CSW_COMMAND_FAILED;
        // Data the host sends is dropped in post-processing.
        if ((cbw->bmCBWFlags & MSD_CBW_DEVICE_TO_HOST) != 0 || cbw->dCBWDataTransferLength == 0) {
            MSDDriver_HaltEndpoint(MSDDriverDescriptors_BULKIN);
            DEBUG_TRACE("StaIN ");
        }
        return true;
    case SBC_RESULT_OUT_OF_RANGE:
    case SBC_RESULT_ERROR:
        printf("W: MSD_ProcessCommand: Command failed\n\r");
        if (result == SBC_RESULT_OUT_OF_RANGE) {
            SBC_UpdateSenseData(&lun->requestSenseData, SBC_SENSE_KEY_ILLEGAL_REQUEST,
                                SBC_ASC_LOGICAL_BLOCK_ADDRESS_OUT_OF_RANGE, 0);
        } else {
            SBC_UpdateSenseData(&lun->requestSenseData, SBC_SENSE_KEY_MEDIUM_ERROR,
                                SBC_ASC_INVALID_FIELD_IN_CDB, 0);
        }
        csw->bCSWStatus = MSD_CSW_COMMAND_FAILED;
        return true;
    default:
        break;
    }
    SBC_UpdateSenseData(&lun->requestSenseData, SBC_SENSE_KEY_NO_SENSE, 0, 0);
    if (result == SBC_RESULT_INCOMPLETE) {
        printf("\n\r");
        return false;
    }
    return true;
}

// One step of dropping the host's unwanted data: a read of the next packet,
// or its end.
void MSDDriver_DrainData(void)
{
    MSDTransfer *transfer = &msdDriver.commandState.transfer;
    if (!drainArmed) {
        const uint32_t size = drainLength < MSD_DRAIN_SIZE ? drainLength : MSD_DRAIN_SIZE;
        if (MSDDriver_StartRead(drainBuffer, size, MSDDriver_Completed) == USBD_RESULT_SUCCESS) {
            drainArmed = 1;
        }
        return;
    }
    if (!MSDDriver_TakeCompletion(transfer)) {
        return;
    }
    drainArmed = 0;
    const uint32_t asked = drainLength < MSD_DRAIN_SIZE ? drainLength : MSD_DRAIN_SIZE;
    const uint32_t got = transfer->transferred < drainLength ? transfer->transferred : drainLength;
    drainLength -= got;
    // A short packet or a failed read ends the host's data phase.
    if (transfer->status != USBD_RESULT_SUCCESS || got < asked) {
        drainLength = 0;
    }
    if (drainLength == 0) {
        msdDriver.state = MSD_STATE_SEND_CSW;
    }
}

// CLEAR_FEATURE(ENDPOINT_HALT) of a bulk endpoint: a halted endpoint is
// un-halted by the standard request handler. One that is not halted has no
// halt to clear but the host starts its data toggle again: the endpoint is
// configured anew, which starts the port's toggle again too and ends a
// transfer armed there with USBD_RESULT_RESET through its completion, so
// that the transport sees it end (the core's un-halt would drop it without
// a word).
void MSDDriver_ClearBulkHalt(const USBGenericRequest *request, uint8_t eptnum)
{
    if (USBD_IsHalted(eptnum)) {
        USBDDriver_RequestHandler(&usbdDriver, request);
        return;
    }
    const MSDConfigurationDescriptors *configuration =
        reinterpret_cast<const MSDConfigurationDescriptors *>(msdDriverDescriptors.pFsConfiguration);
    USBD_ConfigureEndpoint(eptnum == MSDDriverDescriptors_BULKOUT ? &configuration->bulkOut
                                                                  : &configuration->bulkIn);
    USBD_Write(0, 0, 0, 0, 0);
}

// SET_CONFIGURATION has been accepted: nothing of the old configuration
// goes on; the configuration hook resets the transport (or, for 0, leaves
// it idle).
void MSDDriver_SetAside(void)
{
    cbwArmed = 0;
    MSDDriver_Leave(0);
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
    SANITY_CHECK((numLuns >= 1) && (numLuns <= MSD_MAX_LUNS), "usb/device/massstorage/MSDDriver",
                 __LINE__);
    printf("I: MSD init\n\r");
    msdDriver.maxLun = (uint8_t) (numLuns - 1);
    msdDriver.luns = luns;
    msdDriver.commandState.state = 0;
    msdDriver.commandState.postprocess = 0;
    msdDriver.commandState.length = 0;
    msdDriver.commandState.transfer.semaphore = 0;
    cbwArmed = 0;
    MSDDriver_Reset();
    USBDDriver_Initialize(&usbdDriver, &msdDriverDescriptors, 0);
    USBD_Init();
}

void MSDDriver_Reset(void)
{
    DEBUG_TRACE("MSDReset ");
    MSDDriver_Leave(MSD_STATE_READ_CBW);
}

namespace {

// One poll with something to do (see MSDDriver_StateMachine); kept out of
// line, so that the idle test before it needs no stack frame.
__attribute__((noinline)) void MSDDriver_Poll(void)
{
    MSDCommandState *commandState = &msdDriver.commandState;
    MSDTransfer *transfer = &commandState->transfer;
    pollGeneration = resetGeneration;

    if (USBD_GetState() != USBD_DEVSTATE_CONFIGURED) {
        return;
    }
    switch (msdDriver.state) {
    case MSD_STATE_READ_CBW:
        // A read armed before a class reset takes the next wrapper (or has
        // taken it already).
        if (cbwArmed || MSDDriver_ArmCbwRead()) {
            msdDriver.state = MSD_STATE_WAIT_CBW;
        }
        break;
    case MSD_STATE_WAIT_CBW:
        if (!MSDDriver_TakeCompletion(transfer)) {
            break;
        }
        cbwArmed = 0;
        if (cbwGeneration != pollGeneration) {
            msdDriver.state = MSD_STATE_READ_CBW;  // it came before a reset
        } else if (transfer->status == USBD_RESULT_SUCCESS) {
            DEBUG_TRACE("------------------------------\n\r");
            msdDriver.state = MSD_STATE_PROCESS_CBW;
        } else {
            if (transfer->status == USBD_RESULT_RESET) {
                printf("I: MSDDriver_StateMachine: Endpoint resetted\n\r");
            } else {
                printf("W: MSDDriver_StateMachine: Failed to read CBW\n\r");
            }
            msdDriver.state = MSD_STATE_READ_CBW;
        }
        break;
    case MSD_STATE_PROCESS_CBW:
        if (commandState->state == 0 && !MSDDriver_PreProcessCommand()) {
            break;
        }
        if (MSDDriver_ProcessCommand()) {
            MSDDriver_PostProcessCommand();
        }
        break;
    case MSD_STATE_DRAIN_OUT:
        MSDDriver_DrainData();
        break;
    case MSD_STATE_SEND_CSW:
    {
        commandState->csw.dCSWSignature = MSD_CSW_SIGNATURE;
        const uint32_t cpsr = IRQ_Mask();
        const bool started = !MSDDriver_Stale()
                             && USBD_Write(MSDDriverDescriptors_BULKIN, &commandState->csw,
                                           MSD_CSW_SIZE, MSDDriver_Completed, transfer)
                                    == USBD_RESULT_SUCCESS;
        IRQ_Restore(cpsr);
        if (started) {
            DEBUG_TRACE("SendCSW ");
            msdDriver.state = MSD_STATE_WAIT_CSW;
        }
        break;
    }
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
        msdDriver.state = MSD_STATE_READ_CBW;
        break;
    default:
        break;
    }
    if (pollGeneration != resetGeneration) {
        MSDDriver_UndoPoll();
    }
}

} // namespace

void MSDDriver_StateMachine(void)
{
    // Waiting for a wrapper or a status to go, with no completion to take:
    // the poll returns at once and stores nothing, so that the main loop
    // idles.
    const uint8_t state = msdDriver.state;
    if ((state == MSD_STATE_WAIT_CBW || state == MSD_STATE_WAIT_CSW)
        && msdDriver.commandState.transfer.semaphore == 0) {
        return;
    }
    MSDDriver_Poll();
}

void MSDDriver_RequestHandler(const USBGenericRequest *request)
{
    DEBUG_TRACE("NewReq ");
    const uint8_t type = USBGenericRequest_GetType(request);
    const uint8_t code = USBGenericRequest_GetRequest(request);
    uint16_t value = USBGenericRequest_GetValue(request);
    uint16_t index = USBGenericRequest_GetIndex(request);
    uint16_t length = USBGenericRequest_GetLength(request);

    if (type == MSD_REQUEST_CLASS && code == MSD_GET_MAX_LUN) {
        DEBUG_TRACE("gMaxLun ");
        if (value == 0 && index == 0 && length == 1) {
            USBD_Write(0, &msdDriver.maxLun, 1, 0, 0);
        } else {
            printf("W: MSDDriver_RequestHandler: GetMaxLUN(%d,%d,%d)\n\r", value, index, length);
            USBD_Stall(0);
        }
    } else if (type == MSD_REQUEST_CLASS && code == MSD_BULK_ONLY_RESET) {
        DEBUG_TRACE("Rst ");
        if (value == 0 && index == 0 && length == 0) {
            MSDDriver_Reset();
            // What the port took on bulk OUT before the reset (a wrapper the
            // firmware had not read yet) belongs to what the host gave up.
            USBD_DropReceived(MSDDriverDescriptors_BULKOUT);
            USBD_Write(0, 0, 0, 0, 0);
        } else {
            printf("W: MSDDriver_RequestHandler: Reset(%d,%d,%d)\n\r", value, index, length);
            USBD_Stall(0);
        }
    } else if (type == MSD_REQUEST_STANDARD && code == MSD_CLEAR_FEATURE) {
        DEBUG_TRACE("ClrFeat ");
        if (USBFeatureRequest_GetFeatureSelector(request) != MSD_FEATURE_ENDPOINT_HALT) {
            USBDDriver_RequestHandler(&usbdDriver, request);
        } else {
            DEBUG_TRACE("Hlt ");
            if (msdDriver.waitResetRecovery) {
                DEBUG_TRACE("No ");
                USBD_Write(0, 0, 0, 0, 0);
            } else {
                const uint8_t eptnum = USBGenericRequest_GetEndpointNumber(request);
                if (eptnum == MSDDriverDescriptors_BULKOUT || eptnum == MSDDriverDescriptors_BULKIN) {
                    MSDDriver_ClearBulkHalt(request, eptnum);
                } else {
                    USBDDriver_RequestHandler(&usbdDriver, request);
                }
            }
        }
    } else if (type == MSD_REQUEST_STANDARD && code == MSD_SET_CONFIGURATION) {
        USBDDriver_RequestHandler(&usbdDriver, request);
        if (usbdDriver.cfgnum == (value & 0xFF)) {
            MSDDriver_SetAside();
        }
    } else {
        USBDDriver_RequestHandler(&usbdDriver, request);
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
