// HID keyboard driver.
//
// Standard requests: GET_DESCRIPTOR of the HID descriptor (0x21) and of the
// report descriptor (0x22) is answered here, everything else by the
// standard request handler. Class requests: GET_REPORT, GET_IDLE,
// SET_REPORT and SET_IDLE; any other class request is refused with a
// message, a vendor or reserved request without one. The report identifier
// and the interface (wIndex) are not looked at.
//
// The output report is read straight into the driver record: on endpoint 2
// from the first non-zero SET_CONFIGURATION on, each completion re-arming
// the read, and on endpoint 0 for SET_REPORT, whose completion also answers
// the status stage.

#include "HIDDKeyboardDriver.h"
#include "HIDDKeyboardCallbacks.h"
#include "HIDDKeyboardDriverDescriptors.h"

#include <stddef.h>

#include <usb/common/core/USBConfigurationDescriptor.h>
#include <usb/common/core/USBGenericDescriptor.h>
#include <usb/device/core/USBD.h>
#include <usb/device/core/USBDCallbacks.h>
#include <usb/device/core/USBDDriverCallbacks.h>
#include <usb/device/hid/HIDDescriptor.h>
#include <usb/device/hid/HIDIdleRequest.h>
#include <usb/device/hid/HIDKeypad.h>
#include <usb/device/hid/HIDReportRequest.h>
#include <utility/irq.h>
#include <utility/stdio.h>
#include <utility/trace.h>

namespace {

// Request types (bmRequestType bits 5-6)
const uint8_t USBGenericRequest_STANDARD = 0;
const uint8_t USBGenericRequest_CLASS = 1;
const uint8_t USBGenericRequest_GETDESCRIPTOR = 6;

HIDDKeyboardDriver hiddKeyboardDriver;

uint32_t Smaller(uint32_t a, uint32_t b)
{
    return a < b ? a : b;
}

// Completion of an output report read (endpoint 2, and endpoint 0 through
// the function below); its arguments are not looked at.
void HIDDKeyboardDriver_ReportReceived(void *pArgument, uint8_t status, uint32_t transferred, uint32_t remaining)
{
    (void) pArgument;
    (void) status;
    (void) transferred;
    (void) remaining;
    DEBUG_TRACE("oReport ");

    const HIDDKeyboardOutputReport *report = &hiddKeyboardDriver.outputReport;
    HIDDKeyboardCallbacks_LedsChanged(HIDDKeyboardOutputReport_GetNumLockStatus(report),
                                      HIDDKeyboardOutputReport_GetCapsLockStatus(report),
                                      HIDDKeyboardOutputReport_GetScrollLockStatus(report));

    // Refused while the endpoint-2 read is still pending (a SET_REPORT
    // came) or the endpoint is disabled.
    USBD_Read(HIDDKeyboardDriverDescriptors_INTERRUPTOUT, &hiddKeyboardDriver.outputReport,
              sizeof(HIDDKeyboardOutputReport), HIDDKeyboardDriver_ReportReceived, 0);
}

// Completion of the SET_REPORT data stage on endpoint 0: as above, then the
// status stage.
void HIDDKeyboardDriver_SetReportReceived(void *pArgument, uint8_t status, uint32_t transferred,
                                          uint32_t remaining)
{
    HIDDKeyboardDriver_ReportReceived(pArgument, status, transferred, remaining);
    USBD_Write(0, 0, 0, 0, 0);
}

// Answers GET_DESCRIPTOR of the HID class descriptors: 1 when answered, 0
// when the type is not one of them.
uint8_t HIDDKeyboardDriver_GetDescriptor(uint8_t type, uint32_t length)
{
    if (type == HIDGenericDescriptor_HID) {
        DEBUG_TRACE("HID ");
        // The only descriptor of the block that is neither an interface nor
        // an endpoint, and the list's null end.
        USBGenericDescriptor *others[2];
        USBConfigurationDescriptor_Parse(hiddKeyboardDriverDescriptors.pFsConfiguration, 0, 0, others);
        USBD_Write(0, others[0], Smaller(length, sizeof(HIDDescriptor)), 0, 0);
        return 1;
    }
    if (type == HIDGenericDescriptor_REPORT) {
        DEBUG_TRACE("Report ");
        USBD_Write(0, hiddReportDescriptor, Smaller(length, HIDDKeyboardDriverDescriptors_REPORTSIZE), 0, 0);
        return 1;
    }
    return 0;
}

void HIDDKeyboardDriver_GetIdle()
{
    USBD_Write(0, &hiddKeyboardDriver.inputReportIdleRate, 1, 0, 0);
}

void HIDDKeyboardDriver_SetIdle(uint8_t idleRate)
{
    hiddKeyboardDriver.inputReportIdleRate = idleRate;
    USBD_Write(0, 0, 0, 0, 0);
}

void HIDDKeyboardDriver_GetReport(uint8_t type, uint32_t length)
{
    switch (type) {
    case HIDReportRequest_INPUT:
        DEBUG_TRACE("In ");
        USBD_Write(0, &hiddKeyboardDriver.inputReport, Smaller(length, sizeof(HIDDKeyboardInputReport)), 0, 0);
        break;

    case HIDReportRequest_OUTPUT:
        DEBUG_TRACE("Out ");
        USBD_Write(0, &hiddKeyboardDriver.outputReport, Smaller(length, sizeof(HIDDKeyboardOutputReport)), 0, 0);
        break;

    default:
        USBD_Stall(0);
        break;
    }
}

void HIDDKeyboardDriver_SetReport(uint8_t type, uint32_t length)
{
    if ((type == HIDReportRequest_OUTPUT) && (length == sizeof(HIDDKeyboardOutputReport))) {
        USBD_Read(0, &hiddKeyboardDriver.outputReport, sizeof(HIDDKeyboardOutputReport),
                  HIDDKeyboardDriver_SetReportReceived, 0);
    }
    else {
        USBD_Stall(0);
    }
}

} // namespace

// The record's layout, which the board tests read.
static_assert(offsetof(HIDDKeyboardDriver, inputReportIdleRate) == 12, "inputReportIdleRate at 12");
static_assert(offsetof(HIDDKeyboardDriver, inputReport) == 13, "inputReport at 13");
static_assert(offsetof(HIDDKeyboardDriver, outputReport) == 17, "outputReport at 17");

void HIDDKeyboardDriver_Initialize(void)
{
    hiddKeyboardDriver.inputReportIdleRate = 0;
    HIDDKeyboardInputReport_Initialize(&hiddKeyboardDriver.inputReport);
    HIDDKeyboardOutputReport_Initialize(&hiddKeyboardDriver.outputReport);

    USBDDriver_Initialize(&hiddKeyboardDriver.usbdDriver, &hiddKeyboardDriverDescriptors, 0);
    USBD_Init();
}

unsigned char HIDDKeyboardDriver_ChangeKeys(unsigned char *pressedKeys, unsigned char pressedKeysSize,
                                           unsigned char *releasedKeys, unsigned char releasedKeysSize)
{
    // The changes go into a copy; the interrupt only reads the record.
    HIDDKeyboardInputReport report = hiddKeyboardDriver.inputReport;

    for (unsigned i = 0; i < pressedKeysSize; i++) {
        if (HIDKeypad_IsModifierKey(pressedKeys[i])) {
            HIDDKeyboardInputReport_PressModifierKey(&report, pressedKeys[i]);
        }
        else {
            HIDDKeyboardInputReport_PressStandardKey(&report, pressedKeys[i]);
        }
    }
    for (unsigned i = 0; i < releasedKeysSize; i++) {
        if (HIDKeypad_IsModifierKey(releasedKeys[i])) {
            HIDDKeyboardInputReport_ReleaseModifierKey(&report, releasedKeys[i]);
        }
        else {
            HIDDKeyboardInputReport_ReleaseStandardKey(&report, releasedKeys[i]);
        }
    }

    // The 4 bytes are one packet of the 4-byte endpoint: copied into the
    // FIFO before USBD_Write returns, so the copy may go out of scope.
    unsigned char result = USBD_Write(HIDDKeyboardDriverDescriptors_INTERRUPTIN, &report,
                                      sizeof(HIDDKeyboardInputReport), 0, 0);
    if (result == USBD_RESULT_SUCCESS) {
        uint32_t cpsr = IRQ_Mask();
        hiddKeyboardDriver.inputReport = report;
        IRQ_Restore(cpsr);
    }
    return result;
}

void HIDDKeyboardDriver_RemoteWakeUp(void)
{
    if (USBDDriver_IsRemoteWakeUpEnabled(&hiddKeyboardDriver.usbdDriver)) {
        USBD_RemoteWakeUp();
    }
}

void HIDDKeyboardDriver_RequestHandler(const USBGenericRequest *request)
{
    DEBUG_TRACE("NewReq ");

    const uint8_t type = USBGenericRequest_GetType(request);
    if (type == USBGenericRequest_STANDARD) {
        if ((USBGenericRequest_GetRequest(request) == USBGenericRequest_GETDESCRIPTOR)
            && HIDDKeyboardDriver_GetDescriptor(static_cast<uint8_t>(USBGenericRequest_GetValue(request) >> 8),
                                                USBGenericRequest_GetLength(request))) {
            return;
        }
        USBDDriver_RequestHandler(&hiddKeyboardDriver.usbdDriver, request);
    }
    else if (type == USBGenericRequest_CLASS) {
        switch (USBGenericRequest_GetRequest(request)) {
        case HIDGenericRequest_GETREPORT:
            DEBUG_TRACE("gReport ");
            HIDDKeyboardDriver_GetReport(HIDReportRequest_GetReportType(request), USBGenericRequest_GetLength(request));
            break;

        case HIDGenericRequest_GETIDLE:
            DEBUG_TRACE("gIdle ");
            HIDDKeyboardDriver_GetIdle();
            break;

        case HIDGenericRequest_SETREPORT:
            DEBUG_TRACE("sReport ");
            HIDDKeyboardDriver_SetReport(HIDReportRequest_GetReportType(request), USBGenericRequest_GetLength(request));
            break;

        case HIDGenericRequest_SETIDLE:
            DEBUG_TRACE("sIdle(%d) ", HIDIdleRequest_GetIdleRate(request));
            HIDDKeyboardDriver_SetIdle(HIDIdleRequest_GetIdleRate(request));
            break;

        default:
            printf("HIDDKeyboardDriver_RequestHandler: Unknown request 0x%02X\n\r",
                   USBGenericRequest_GetRequest(request));
            USBD_Stall(0);
            break;
        }
    }
    else {
        // Vendor and reserved requests.
        USBD_Stall(0);
    }
}

// The core's request hook: every SETUP packet comes here.
void USBDCallbacks_RequestReceived(const USBGenericRequest *request)
{
    HIDDKeyboardDriver_RequestHandler(request);
}

// The standard handler's hook, when the status stage of SET_CONFIGURATION
// has completed: a configuration arms the output report read.
void USBDDriverCallbacks_ConfigurationChanged(unsigned char cfgnum)
{
    if (cfgnum != 0) {
        USBD_Read(HIDDKeyboardDriverDescriptors_INTERRUPTOUT, &hiddKeyboardDriver.outputReport,
                  sizeof(HIDDKeyboardOutputReport), HIDDKeyboardDriver_ReportReceived, 0);
    }
}
