// HID SET_IDLE request accessor.

#include "HIDIdleRequest.h"

unsigned char HIDIdleRequest_GetIdleRate(const USBGenericRequest *request)
{
    return static_cast<unsigned char>(USBGenericRequest_GetValue(request) >> 8);
}
