// CDC virtual serial port driver.
//
// SET_LINE_CODING reads its 7-byte data stage straight into the line coding
// record, unchecked, and answers the status stage from the read's
// completion; GET_LINE_CODING always sends the 7 bytes, whatever wLength
// says; SET_CONTROL_LINE_STATE keeps the carrier bit. The requests are told
// apart by bRequest alone: type, direction, recipient and wIndex are not
// looked at. The results of the USBD_Read and USBD_Write calls made here are
// not examined.

#include "CDCDSerialDriver.h"
#include "CDCDSerialDriverDescriptors.h"

#include <stddef.h>

#include <usb/device/cdc/CDCDescriptors.h>
#include <usb/device/cdc/CDCSetControlLineStateRequest.h>
#include <usb/device/core/USBDCallbacks.h>

namespace {

CDCDSerialDriver cdcdSerialDriver;

// Completion of the SET_LINE_CODING data stage, whatever its status: the
// status stage.
void CDCDSerialDriver_SetLineCodingCallback(void *pArgument, uint8_t status, uint32_t transferred,
                                            uint32_t remaining)
{
    (void) pArgument;
    (void) status;
    (void) transferred;
    (void) remaining;
    USBD_Write(0, 0, 0, 0, 0);
}

void CDCDSerialDriver_SetLineCoding()
{
    USBD_Read(0, &cdcdSerialDriver.lineCoding, sizeof(CDCLineCoding), CDCDSerialDriver_SetLineCodingCallback, 0);
}

void CDCDSerialDriver_GetLineCoding()
{
    USBD_Write(0, &cdcdSerialDriver.lineCoding, sizeof(CDCLineCoding), 0, 0);
}

void CDCDSerialDriver_SetControlLineState(unsigned char activateCarrier, unsigned char isDTEPresent)
{
    (void) isDTEPresent;
    cdcdSerialDriver.isCarrierActivated = activateCarrier;
    USBD_Write(0, 0, 0, 0, 0);
}

} // namespace

// The record's layout, which the board tests read.
static_assert(offsetof(CDCDSerialDriver, lineCoding) == 12, "lineCoding at 12");
static_assert(offsetof(CDCDSerialDriver, isCarrierActivated) == 19, "isCarrierActivated at 19");
static_assert(offsetof(CDCDSerialDriver, serialState) == 20, "serialState at 20");

void CDCDSerialDriver_Initialize(void)
{
    CDCLineCoding_Initialize(&cdcdSerialDriver.lineCoding, 115200, CDCLineCoding_ONESTOPBIT,
                             CDCLineCoding_NOPARITY, 8);
    cdcdSerialDriver.isCarrierActivated = 0;
    cdcdSerialDriver.serialState = 0;

    USBDDriver_Initialize(&cdcdSerialDriver.usbdDriver, &cdcdSerialDriverDescriptors, 0);
    USBD_Init();
}

unsigned char CDCDSerialDriver_Read(void *data, unsigned int size, TransferCallback callback, void *argument)
{
    return USBD_Read(CDCDSerialDriverDescriptors_DATAOUT, data, size, callback, argument);
}

void CDCDSerialDriver_RequestHandler(const USBGenericRequest *request)
{
    switch (USBGenericRequest_GetRequest(request)) {
    case CDCGenericRequest_SETLINECODING:
        CDCDSerialDriver_SetLineCoding();
        break;

    case CDCGenericRequest_GETLINECODING:
        CDCDSerialDriver_GetLineCoding();
        break;

    case CDCGenericRequest_SETCONTROLLINESTATE:
        CDCDSerialDriver_SetControlLineState(CDCSetControlLineStateRequest_ActivateCarrier(request),
                                             CDCSetControlLineStateRequest_IsDtePresent(request));
        break;

    default:
        USBDDriver_RequestHandler(&cdcdSerialDriver.usbdDriver, request);
        break;
    }
}

// The core's request hook: every SETUP packet comes here.
void USBDCallbacks_RequestReceived(const USBGenericRequest *request)
{
    CDCDSerialDriver_RequestHandler(request);
}
