// Field accessors of the SETUP packet.

#include "USBGenericRequest.h"

// Splits a SETUP packet into its fields by plain reads, shifts and masks, without checking that a
// field suits the request.
uint8_t USBGenericRequest_GetType(const USBGenericRequest *request)
{
    // The mask drops the direction bit, which the shift leaves in bit 2: 0xA1 gives 5, then 1
    // (class).
    return (request->bmRequestType >> 5) & 0x03;
}

uint8_t USBGenericRequest_GetRequest(const USBGenericRequest *request)
{
    return request->bRequest;
}

uint16_t USBGenericRequest_GetValue(const USBGenericRequest *request)
{
    return request->wValue;
}

uint16_t USBGenericRequest_GetIndex(const USBGenericRequest *request)
{
    return request->wIndex;
}

uint16_t USBGenericRequest_GetLength(const USBGenericRequest *request)
{
    return request->wLength;
}

uint8_t USBGenericRequest_GetEndpointNumber(const USBGenericRequest *request)
{
    // wIndex 0x0082 and 0x0002 both give 2.
    return request->wIndex & 0x0F;
}

uint8_t USBGenericRequest_GetRecipient(const USBGenericRequest *request)
{
    return request->bmRequestType & 0x0F;
}

uint8_t USBGenericRequest_GetDirection(const USBGenericRequest *request)
{
    return (request->bmRequestType & 0x80) ? 1 : 0;
}
