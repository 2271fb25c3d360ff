// Endpoint descriptor accessors.

#include "USBEndpointDescriptor.h"

// Decodes endpoint descriptor fields with masks and byte reads, keeping no state and not testing
// the pointer. Address 0x81, for example, gives number 1 and direction 1.
uint8_t USBEndpointDescriptor_GetNumber(const USBEndpointDescriptor *endpoint)
{
    return endpoint->bEndpointAddress & 0x0F;
}

uint8_t USBEndpointDescriptor_GetDirection(const USBEndpointDescriptor *endpoint)
{
    return (endpoint->bEndpointAddress & 0x80) ? 1 : 0;
}

uint8_t USBEndpointDescriptor_GetType(const USBEndpointDescriptor *endpoint)
{
    return endpoint->bmAttributes & 0x03;
}

uint16_t USBEndpointDescriptor_GetMaxPacketSize(const USBEndpointDescriptor *endpoint)
{
    // A byte pointer works at odd addresses too; bytes 0x40, 0x00 give 64.
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(endpoint)
                         + offsetof(USBEndpointDescriptor, wMaxPacketSize);
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}
