// USB engine check image: the device core with a test descriptor set
// (strings, a self-powered configuration with one interface that has an
// alternate-setting table, a dual-bank 64-byte bulk IN on endpoint 1, a
// dual-bank 64-byte bulk OUT on endpoint 2 and an 8-byte interrupt IN on
// endpoint 3). main sets up the console and the device, connects it and
// returns; the host then drives the bus and calls the t_* entry points.
//
// Every transfer started here reports to transferCallback, which appends
// (tag, status, transferred, remaining, device state, result of a restart)
// to transferLog. A tag with RESTART set makes the callback start a 10-byte
// write on the endpoint named in its low bits, from inside the callback.
//
// Vendor requests (type 2) on endpoint 0:
//   0x01 IN:  write wValue bytes of txBuffer on endpoint 0 (tag 0x01)
//   0x02 OUT: read wLength bytes into rxBuffer on endpoint 0 (tag 0x02),
//             then answer the status stage
// Everything else goes to the standard request handler.

#include <board.h>
#include "test_image.h"
#include <peripherals/aic/aic.h>
#include <peripherals/dbgu/dbgu.h>
#include <peripherals/pio/pio.h>
#include <usb/common/core/USBConfigurationDescriptor.h>
#include <usb/common/core/USBDeviceDescriptor.h>
#include <usb/common/core/USBEndpointDescriptor.h>
#include <usb/common/core/USBGenericRequest.h>
#include <usb/common/core/USBInterfaceDescriptor.h>
#include <usb/device/core/USBD.h>
#include <usb/device/core/USBDCallbacks.h>
#include <usb/device/core/USBDDriver.h>
#include <usb/device/core/USBDDriverCallbacks.h>
#include <usb/device/core/USBDDriverDescriptors.h>
#include <utility/stdio.h>

namespace {

struct __attribute__((packed)) TestConfigurationDescriptors {
    USBConfigurationDescriptor configuration;
    USBInterfaceDescriptor interface;
    USBEndpointDescriptor bulkIn;
    USBEndpointDescriptor bulkOut;
    USBEndpointDescriptor interruptIn;
};

const USBDeviceDescriptor deviceDescriptor = {
    sizeof(USBDeviceDescriptor), 1, 0x0200, 0xFF, 0, 0, 8,
    KV32_USB_VENDOR_ID, 0x7E57, 0x0100,
    1, 2, 3,    // manufacturer, product, serial number
    1};

const TestConfigurationDescriptors configurationDescriptors = {
    {sizeof(USBConfigurationDescriptor), 2, sizeof(TestConfigurationDescriptors), 1, 1, 0, 0xC0, 50},
    {sizeof(USBInterfaceDescriptor), 4, 0, 0, 3, 0xFF, 0, 0, 0},
    {sizeof(USBEndpointDescriptor), 5, 0x81, 2, 64, 0},
    {sizeof(USBEndpointDescriptor), 5, 0x02, 2, 64, 0},
    {sizeof(USBEndpointDescriptor), 5, 0x83, 3, 8, 10}};

const uint8_t languages[] = {4, 3, 0x09, 0x04};
const uint8_t manufacturer[] = {10, 3, 'T', 0, 'e', 0, 's', 0, 't', 0};
const uint8_t product[] = {10, 3, 'U', 0, 'n', 0, 'i', 0, 't', 0};
const uint8_t serial[] = {8, 3, '0', 0, '0', 0, '1', 0};
const uint8_t *const strings[] = {languages, manufacturer, product, serial};

const USBDDriverDescriptors descriptors = {
    &deviceDescriptor, &configurationDescriptors.configuration, 0, 0, 0, 0, 0, 0,
    strings, sizeof(strings) / sizeof(strings[0])};


const uint8_t VENDOR_WRITE = 0x01;
const uint8_t VENDOR_READ = 0x02;

} // namespace

extern "C" {

// One completed transfer, as the callback saw it.
struct LogEntry {
    uint32_t tag;
    uint32_t status;
    uint32_t transferred;
    uint32_t remaining;
    uint32_t deviceState;
    uint32_t restartResult;     // result of the restart, 0xFF when none
};

const uint32_t RESTART = 0x100;
const unsigned LOG_SIZE = 32;

LogEntry transferLog[LOG_SIZE];
volatile uint32_t transferCount;
uint8_t txBuffer[512];                  // data of the writes, filled by the host
uint8_t rxBuffer[512];                  // data of the reads
uint8_t interfaceSettings[1];           // alternate setting of interface 0
volatile uint32_t configurationChanges; // calls of the configuration hook
volatile uint32_t lastConfiguration;
volatile uint32_t settingChanges;       // calls of the interface setting hook
volatile uint32_t lastSetting;          // interface << 8 | setting

USBDDriver usbdDriver;

void transferCallback(void *pArgument, uint8_t status, uint32_t transferred, uint32_t remaining)
{
    const uint32_t tag = reinterpret_cast<uintptr_t>(pArgument);
    uint32_t restart = 0xFF;

    if ((tag & RESTART) != 0) {
        restart = USBD_Write(static_cast<uint8_t>(tag & 0x0F), txBuffer, 10, transferCallback,
                             reinterpret_cast<void *>(static_cast<uintptr_t>(tag & ~RESTART)));
    }
    // The data stage of a vendor read is over: answer the status stage.
    if (tag == VENDOR_READ) {
        USBD_Write(0, 0, 0, 0, 0);
    }
    if (transferCount < LOG_SIZE) {
        LogEntry &entry = transferLog[transferCount];
        entry.tag = tag;
        entry.status = status;
        entry.transferred = transferred;
        entry.remaining = remaining;
        entry.deviceState = USBD_GetState();
        entry.restartResult = restart;
    }
    transferCount = transferCount + 1;
}

uint32_t t_Write(uint32_t eptnum, uint32_t size, uint32_t tag)
{
    return USBD_Write(eptnum, txBuffer, size, transferCallback, reinterpret_cast<void *>(tag));
}

uint32_t t_Read(uint32_t eptnum, uint32_t size, uint32_t tag)
{
    return USBD_Read(eptnum, rxBuffer, size, transferCallback, reinterpret_cast<void *>(tag));
}

void t_Halt(uint32_t eptnum) { USBD_Halt(eptnum); }
void t_ConfigureEndpoint(const USBEndpointDescriptor *pDescriptor) { USBD_ConfigureEndpoint(pDescriptor); }
void t_Unhalt(uint32_t eptnum) { USBD_Unhalt(eptnum); }
uint32_t t_IsHalted(uint32_t eptnum) { return USBD_IsHalted(eptnum); }
uint32_t t_Stall(uint32_t eptnum) { return USBD_Stall(eptnum); }
uint32_t t_GetState() { return USBD_GetState(); }
void t_Init() { USBD_Init(); }
void t_Connect() { USBD_Connect(); }
void t_Disconnect() { USBD_Disconnect(); }
void t_RemoteWakeUp() { USBD_RemoteWakeUp(); }
void t_DisableUsbInterrupt() { AIC_DisableIT(AIC_SRC_UDP); }
void t_EnableUsbInterrupt() { AIC_EnableIT(AIC_SRC_UDP); }
uint32_t t_IsRemoteWakeUpEnabled() { return USBDDriver_IsRemoteWakeUpEnabled(&usbdDriver); }

} // extern "C"

void USBDCallbacks_RequestReceived(const USBGenericRequest *request)
{
    if (USBGenericRequest_GetType(request) == 2) {
        if (USBGenericRequest_GetRequest(request) == VENDOR_WRITE) {
            USBD_Write(0, txBuffer, USBGenericRequest_GetValue(request), transferCallback,
                       reinterpret_cast<void *>(static_cast<uintptr_t>(VENDOR_WRITE)));
            return;
        }
        if (USBGenericRequest_GetRequest(request) == VENDOR_READ) {
            USBD_Read(0, rxBuffer, USBGenericRequest_GetLength(request), transferCallback,
                      reinterpret_cast<void *>(static_cast<uintptr_t>(VENDOR_READ)));
            return;
        }
    }
    USBDDriver_RequestHandler(&usbdDriver, request);
}

void USBDDriverCallbacks_ConfigurationChanged(uint8_t cfgnum)
{
    configurationChanges = configurationChanges + 1;
    lastConfiguration = cfgnum;
}

void USBDDriverCallbacks_InterfaceSettingChanged(uint8_t interface, uint8_t setting)
{
    settingChanges = settingChanges + 1;
    lastSetting = (static_cast<uint32_t>(interface) << 8) | setting;
}

namespace {
// Keeps the entry points in the image for the host to call.
void *const volatile keep[] = {
    KEEP(t_Write), KEEP(t_Read), KEEP(t_Halt), KEEP(t_ConfigureEndpoint), KEEP(t_Unhalt), KEEP(t_IsHalted), KEEP(t_Stall),
    KEEP(t_GetState), KEEP(t_Init), KEEP(t_Connect), KEEP(t_Disconnect), KEEP(t_RemoteWakeUp),
    KEEP(t_DisableUsbInterrupt), KEEP(t_EnableUsbInterrupt), KEEP(t_IsRemoteWakeUpEnabled)};
} // namespace

int main()
{
    setUpConsole();
    keepLinked(keep);
    USBDDriver_Initialize(&usbdDriver, &descriptors, interfaceSettings);
    USBD_Init();
    USBD_Connect();
    return 0;
}
