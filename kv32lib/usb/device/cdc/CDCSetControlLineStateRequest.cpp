// CDC SET_CONTROL_LINE_STATE request accessors.

#include "CDCSetControlLineStateRequest.h"

unsigned char CDCSetControlLineStateRequest_IsDtePresent(const USBGenericRequest *request)
{
    return (USBGenericRequest_GetValue(request) & 0x0001) != 0 ? 1 : 0;
}

unsigned char CDCSetControlLineStateRequest_ActivateCarrier(const USBGenericRequest *request)
{
    // The comparison turns the masked 2 into 1: wValue 0x0002 gives 1 here and 0 from
    // CDCSetControlLineStateRequest_IsDtePresent.
    return (USBGenericRequest_GetValue(request) & 0x0002) != 0 ? 1 : 0;
}
