// Accessors of the GET_DESCRIPTOR request: which descriptor the host asks for.

#include "USBGetDescriptorRequest.h"

uint8_t USBGetDescriptorRequest_GetDescriptorType(const USBGenericRequest *request)
{
    return (request->wValue >> 8) & 0xFF;
}

uint8_t USBGetDescriptorRequest_GetDescriptorIndex(const USBGenericRequest *request)
{
    return request->wValue & 0xFF;
}
