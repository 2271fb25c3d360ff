// Standard request handler.
//
// Every reply with data is one USBD_Write on endpoint 0 (the engine adds the
// zero-length packet after a full last packet and leaves the status stage to
// the host); every status-only answer is a zero-length USBD_Write; every
// refusal is USBD_Stall(0). SET_ADDRESS and SET_CONFIGURATION finish in the
// completion of their status stage, with the value as the transfer's
// argument.
//
// Choice where the request leaves room: with a table of alternate settings,
// GET_INTERFACE and SET_INTERFACE take interface numbers below the
// configuration's bNumInterfaces and stall any other, so the host cannot
// index past the table.
//
// Only standard requests are answered: a class or vendor request that
// reaches the handler gets the unknown-request warning and a stall whatever
// its code, so that a vendor request 1 is never taken for CLEAR_FEATURE. SET_CONFIGURATION takes 0 and
// the configuration block's bConfigurationValue and stalls any other value,
// leaving the configuration as it was.

#include "USBDDriver.h"
#include "USBD.h"
#include "USBDDriverCallbacks.h"

#include <stddef.h>

#include <usb/common/core/USBConfigurationDescriptor.h>
#include <usb/common/core/USBEndpointDescriptor.h>
#include <usb/common/core/USBFeatureRequest.h>
#include <usb/common/core/USBGenericDescriptor.h>
#include <usb/common/core/USBGetDescriptorRequest.h>
#include <usb/common/core/USBInterfaceRequest.h>
#include <usb/common/core/USBSetAddressRequest.h>
#include <usb/common/core/USBSetConfigurationRequest.h>
#include <utility/stdio.h>
#include <utility/trace.h>

namespace {

// Request codes
const uint8_t USBGenericRequest_GETSTATUS = 0;
const uint8_t USBGenericRequest_CLEARFEATURE = 1;
const uint8_t USBGenericRequest_SETFEATURE = 3;
const uint8_t USBGenericRequest_SETADDRESS = 5;
const uint8_t USBGenericRequest_GETDESCRIPTOR = 6;
const uint8_t USBGenericRequest_GETCONFIGURATION = 8;
const uint8_t USBGenericRequest_SETCONFIGURATION = 9;
const uint8_t USBGenericRequest_GETINTERFACE = 10;
const uint8_t USBGenericRequest_SETINTERFACE = 11;

// Request type of the standard requests
const uint8_t USBGenericRequest_STANDARD = 0;

// Recipients
const uint8_t USBGenericRequest_DEVICE = 0;
const uint8_t USBGenericRequest_ENDPOINT = 2;

// Feature selectors
const uint8_t USBFeatureRequest_ENDPOINTHALT = 0;
const uint8_t USBFeatureRequest_DEVICEREMOTEWAKEUP = 1;

// Descriptor types

// Endpoints of this port, and room for the endpoint descriptors of one
// configuration plus the list's null end.
const uint8_t NUM_ENDPOINTS = 6;
const unsigned MAX_CONFIGURATION_ENDPOINTS = 6;

// Status word bits
const uint16_t DEVICE_STATUS_SELF_POWERED = 1u << 0;
const uint16_t DEVICE_STATUS_REMOTE_WAKEUP = 1u << 1;
const uint16_t ENDPOINT_STATUS_HALTED = 1u << 0;

inline void *ValueArgument(uint8_t value)
{
    return reinterpret_cast<void *>(static_cast<uintptr_t>(value));
}

inline uint8_t ArgumentValue(void *pArgument)
{
    return static_cast<uint8_t>(reinterpret_cast<uintptr_t>(pArgument));
}

// Sends a 2-byte status word; the engine copies it before returning.
void SendStatusWord(uint16_t word)
{
    uint8_t data[2] = {static_cast<uint8_t>(word & 0xFF), static_cast<uint8_t>(word >> 8)};
    USBD_Write(0, data, sizeof(data), 0, 0);
}

inline void SendZeroLengthPacket(TransferCallback callback = 0, void *pArgument = 0)
{
    USBD_Write(0, 0, 0, callback, pArgument);
}

inline uint32_t Smaller(uint32_t a, uint32_t b)
{
    return (a < b) ? a : b;
}

// The configuration block of the current speed.
const USBConfigurationDescriptor *Configuration(const USBDDriver *pDriver)
{
    return USBD_IsHighSpeed() ? pDriver->pDescriptors->pHsConfiguration
                              : pDriver->pDescriptors->pFsConfiguration;
}

// Completion of SET_ADDRESS's status stage: the port takes the address
// only now, after the host has acknowledged at the old one.
void SetAddressCompleted(void *pArgument, uint8_t status, uint32_t transferred, uint32_t remaining)
{
    (void) status;
    (void) transferred;
    (void) remaining;
    USBD_SetAddress(ArgumentValue(pArgument));
}

// Completion of SET_CONFIGURATION's status stage.
void ConfigurationCompleted(void *pArgument, uint8_t status, uint32_t transferred, uint32_t remaining)
{
    (void) status;
    (void) transferred;
    (void) remaining;
    USBDDriverCallbacks_ConfigurationChanged(ArgumentValue(pArgument));
}

void GetDeviceStatus(const USBDDriver *pDriver)
{
    uint16_t word = 0;

    if ((pDriver->cfgnum != 0) && USBConfigurationDescriptor_IsSelfPowered(Configuration(pDriver))) {
        word |= DEVICE_STATUS_SELF_POWERED;
    }
    if (pDriver->isRemoteWakeUpEnabled) {
        word |= DEVICE_STATUS_REMOTE_WAKEUP;
    }
    SendStatusWord(word);
}

void GetEndpointStatus(uint8_t eptnum)
{
    if (eptnum >= NUM_ENDPOINTS) {
        USBD_Stall(0);
        return;
    }
    SendStatusWord(USBD_IsHalted(eptnum) ? ENDPOINT_STATUS_HALTED : 0);
}

// Replies a configuration block, capped to the host's length.
void SendConfiguration(const USBConfigurationDescriptor *pConfiguration, uint32_t length)
{
    USBD_Write(0, pConfiguration, Smaller(length, USBConfigurationDescriptor_GetTotalLength(pConfiguration)), 0, 0);
}

// Replies a descriptor of bLength bytes, capped to the host's length.
void SendDescriptor(const void *pDescriptor, uint32_t length)
{
    const USBGenericDescriptor *pGeneric = static_cast<const USBGenericDescriptor *>(pDescriptor);
    USBD_Write(0, pDescriptor, Smaller(length, USBGenericDescriptor_GetLength(pGeneric)), 0, 0);
}

void GetDescriptor(const USBDDriver *pDriver, uint8_t type, uint8_t index, uint32_t length)
{
    const USBDDriverDescriptors *pDescriptors = pDriver->pDescriptors;
    const bool highSpeed = USBD_IsHighSpeed() != 0;

    const USBDeviceDescriptor *pDevice = highSpeed ? pDescriptors->pHsDevice : pDescriptors->pFsDevice;
    const USBDeviceQualifierDescriptor *pQualifier =
        highSpeed ? pDescriptors->pHsQualifier : pDescriptors->pFsQualifier;
    const USBConfigurationDescriptor *pOtherSpeed =
        highSpeed ? pDescriptors->pHsOtherSpeed : pDescriptors->pFsOtherSpeed;

    if (type == USBGenericDescriptor_DEVICE) {
        DEBUG_TRACE("Dev ");
        SendDescriptor(pDevice, length);
        return;
    }
    if ((type == USBGenericDescriptor_CONFIGURATION) || (type == USBGenericDescriptor_STRING)
        || (type == USBGenericDescriptor_DEVICEQUALIFIER)
        || (type == USBGenericDescriptor_OTHERSPEEDCONFIGURATION)) {
        DEBUG_TRACE(highSpeed ? "HS " : "FS ");
    }

    switch (type) {
    case USBGenericDescriptor_CONFIGURATION:
        DEBUG_TRACE("Cfg ");
        SendConfiguration(Configuration(pDriver), length);
        break;

    case USBGenericDescriptor_STRING:
        DEBUG_TRACE("Str%d ", index);
        if (index >= pDescriptors->numStrings) {
            USBD_Stall(0);
        }
        else {
            SendDescriptor(pDescriptors->pStrings[index], length);
        }
        break;

    case USBGenericDescriptor_DEVICEQUALIFIER:
        DEBUG_TRACE("Qua ");
        if (pQualifier == 0) {
            USBD_Stall(0);
        }
        else {
            SendDescriptor(pQualifier, length);
        }
        break;

    case USBGenericDescriptor_OTHERSPEEDCONFIGURATION:
        DEBUG_TRACE("OSC ");
        if (pOtherSpeed == 0) {
            USBD_Stall(0);
        }
        else {
            SendConfiguration(pOtherSpeed, length);
        }
        break;

    default:
        printf("USBDDriver_GetDescriptor: Unknown descriptor type (%d)\n\r", type);
        USBD_Stall(0);
        break;
    }
}

void GetConfiguration(const USBDDriver *pDriver)
{
    // The record outlives the transfer.
    USBD_Write(0, &pDriver->cfgnum, 1, 0, 0);
}

void SetConfiguration(USBDDriver *pDriver, uint8_t cfgnum)
{
    if ((cfgnum != 0) && (cfgnum != Configuration(pDriver)->bConfigurationValue)) {
        printf("USBDDriver_RequestHandler: Unknown configuration (%d)\n\r", cfgnum);
        USBD_Stall(0);
        return;
    }
    USBD_SetConfiguration(cfgnum);
    pDriver->cfgnum = cfgnum;

    if (cfgnum != 0) {
        USBEndpointDescriptor *pEndpoints[MAX_CONFIGURATION_ENDPOINTS + 1];
        USBConfigurationDescriptor_Parse(Configuration(pDriver), 0, pEndpoints, 0);
        for (unsigned i = 0; pEndpoints[i] != 0; i++) {
            USBD_ConfigureEndpoint(pEndpoints[i]);
        }
    }
    SendZeroLengthPacket(ConfigurationCompleted, ValueArgument(cfgnum));
}

// Whether the interface number has an entry in the table of settings.
bool HasInterface(const USBDDriver *pDriver, uint8_t interface)
{
    return (pDriver->pInterfaces != 0) && (interface < Configuration(pDriver)->bNumInterfaces);
}

void GetInterface(const USBDDriver *pDriver, uint8_t interface)
{
    if (!HasInterface(pDriver, interface)) {
        USBD_Stall(0);
        return;
    }
    USBD_Write(0, &pDriver->pInterfaces[interface], 1, 0, 0);
}

void SetInterface(USBDDriver *pDriver, uint8_t interface, uint8_t setting)
{
    if (!HasInterface(pDriver, interface)) {
        USBD_Stall(0);
        return;
    }
    if (pDriver->pInterfaces[interface] != setting) {
        pDriver->pInterfaces[interface] = setting;
        USBDDriverCallbacks_InterfaceSettingChanged(interface, setting);
    }
    SendZeroLengthPacket();
}

// CLEAR_FEATURE and SET_FEATURE; the recipient is not looked at.
void ChangeFeature(USBDDriver *pDriver, const USBGenericRequest *pRequest, bool set)
{
    const uint8_t selector = USBFeatureRequest_GetFeatureSelector(pRequest);

    if (selector == USBFeatureRequest_ENDPOINTHALT) {
        DEBUG_TRACE(set ? "Ept " : "Hlt ");
        const uint8_t eptnum = USBGenericRequest_GetEndpointNumber(pRequest);
        if (eptnum >= NUM_ENDPOINTS) {
            USBD_Stall(0);
            return;
        }
        if (set) {
            USBD_Halt(eptnum);
        }
        else {
            USBD_Unhalt(eptnum);
        }
        SendZeroLengthPacket();
    }
    else if (selector == USBFeatureRequest_DEVICEREMOTEWAKEUP) {
        DEBUG_TRACE("RmWU ");
        pDriver->isRemoteWakeUpEnabled = set ? 1 : 0;
        SendZeroLengthPacket();
    }
    else {
        printf("USBDDriver_RequestHandler: Unknown feature selector (%d)\n\r", selector);
        USBD_Stall(0);
    }
}

} // namespace

void USBDDriver_Initialize(USBDDriver *pDriver, const USBDDriverDescriptors *pDescriptors,
                           uint8_t *pInterfaces)
{
    pDriver->cfgnum = 0;
    pDriver->isRemoteWakeUpEnabled = 0;
    pDriver->pDescriptors = pDescriptors;
    pDriver->pInterfaces = pInterfaces;
}

void USBDDriver_RequestHandler(USBDDriver *pDriver, const USBGenericRequest *pRequest)
{
    DEBUG_TRACE("Std ");

    if (USBGenericRequest_GetType(pRequest) != USBGenericRequest_STANDARD) {
        printf("USBDDriver_RequestHandler: Unknown request code (%d)\n\r",
               USBGenericRequest_GetRequest(pRequest));
        USBD_Stall(0);
        return;
    }
    switch (USBGenericRequest_GetRequest(pRequest)) {
    case USBGenericRequest_GETSTATUS: {
        DEBUG_TRACE("gSta ");
        const uint8_t recipient = USBGenericRequest_GetRecipient(pRequest);
        if (recipient == USBGenericRequest_DEVICE) {
            DEBUG_TRACE("Dev ");
            GetDeviceStatus(pDriver);
        }
        else if (recipient == USBGenericRequest_ENDPOINT) {
            DEBUG_TRACE("Ept ");
            GetEndpointStatus(USBGenericRequest_GetEndpointNumber(pRequest));
        }
        else {
            printf("W: USBDDriver_RequestHandler: Unknown recipient (%d)\n\r", recipient);
            USBD_Stall(0);
        }
        break;
    }

    case USBGenericRequest_CLEARFEATURE:
        DEBUG_TRACE("cFeat ");
        ChangeFeature(pDriver, pRequest, false);
        break;

    case USBGenericRequest_SETFEATURE:
        DEBUG_TRACE("sFeat ");
        ChangeFeature(pDriver, pRequest, true);
        break;

    case USBGenericRequest_SETADDRESS:
        DEBUG_TRACE("sAddr ");
        SendZeroLengthPacket(SetAddressCompleted, ValueArgument(USBSetAddressRequest_GetAddress(pRequest)));
        break;

    case USBGenericRequest_GETDESCRIPTOR:
        DEBUG_TRACE("gDesc ");
        GetDescriptor(pDriver, USBGetDescriptorRequest_GetDescriptorType(pRequest),
                      USBGetDescriptorRequest_GetDescriptorIndex(pRequest),
                      USBGenericRequest_GetLength(pRequest));
        break;

    case USBGenericRequest_GETCONFIGURATION:
        DEBUG_TRACE("gCfg ");
        GetConfiguration(pDriver);
        break;

    case USBGenericRequest_SETCONFIGURATION:
        DEBUG_TRACE("sCfg ");
        SetConfiguration(pDriver, USBSetConfigurationRequest_GetConfiguration(pRequest));
        break;

    case USBGenericRequest_GETINTERFACE:
        DEBUG_TRACE("gInterface ");
        GetInterface(pDriver, USBInterfaceRequest_GetInterface(pRequest));
        break;

    case USBGenericRequest_SETINTERFACE:
        DEBUG_TRACE("sInterface ");
        SetInterface(pDriver, USBInterfaceRequest_GetInterface(pRequest),
                     USBInterfaceRequest_GetAlternateSetting(pRequest));
        break;

    default:
        printf("USBDDriver_RequestHandler: Unknown request code (%d)\n\r",
               USBGenericRequest_GetRequest(pRequest));
        USBD_Stall(0);
        break;
    }
}

uint8_t USBDDriver_IsRemoteWakeUpEnabled(const USBDDriver *pDriver)
{
    return pDriver->isRemoteWakeUpEnabled;
}
