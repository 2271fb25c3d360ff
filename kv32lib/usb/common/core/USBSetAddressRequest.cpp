// Accessors of the SET_ADDRESS request: the device address.

#include "USBSetAddressRequest.h"

uint8_t USBSetAddressRequest_GetAddress(const USBGenericRequest *request)
{
    return request->wValue & 0x7F;
}
