// Accessors of the GET_INTERFACE and SET_INTERFACE requests: interface and alternate setting.

#include "USBInterfaceRequest.h"

uint8_t USBInterfaceRequest_GetInterface(const USBGenericRequest *request)
{
    return request->wIndex & 0xFF;
}

uint8_t USBInterfaceRequest_GetAlternateSetting(const USBGenericRequest *request)
{
    return request->wValue & 0xFF;
}
