// Configuration descriptor accessors and the configuration block walker.

#include "USBConfigurationDescriptor.h"

namespace {

const uint8_t USB_DESCRIPTOR_INTERFACE = 4;
const uint8_t USB_DESCRIPTOR_ENDPOINT = 5;

// Whether a descriptor of that type and length holds its whole record: the
// users of the interface and endpoint lists read every field of it.
bool HoldsRecord(uint8_t type, uint32_t length)
{
    if (type == USB_DESCRIPTOR_INTERFACE) {
        return length >= sizeof(USBInterfaceDescriptor);
    }
    if (type == USB_DESCRIPTOR_ENDPOINT) {
        return length >= sizeof(USBEndpointDescriptor);
    }
    return true;
}

} // namespace

uint32_t USBConfigurationDescriptor_GetTotalLength(const USBConfigurationDescriptor *configuration)
{
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(configuration)
                         + offsetof(USBConfigurationDescriptor, wTotalLength);
    return static_cast<uint32_t>(bytes[0] | (bytes[1] << 8));
}

uint8_t USBConfigurationDescriptor_IsSelfPowered(const USBConfigurationDescriptor *configuration)
{
    return (configuration->bmAttributes & (1 << 6)) ? 1 : 0;
}

void USBConfigurationDescriptor_Parse(const USBConfigurationDescriptor *configuration,
                                      USBInterfaceDescriptor **interfaces,
                                      USBEndpointDescriptor **endpoints,
                                      USBGenericDescriptor **others)
{
    const uint8_t *cursor = reinterpret_cast<const uint8_t *>(configuration);
    uint32_t remaining = USBConfigurationDescriptor_GetTotalLength(configuration);
    uint32_t length = configuration->bLength;

    // The configuration descriptor itself opens the block.
    if ((length >= sizeof(USBConfigurationDescriptor)) && (length <= remaining)) {
        remaining -= length;
        // remaining > 0: at least the next bLength byte lies in the block.
        while (remaining > 0) {
            cursor += length;
            length = cursor[0];
            // The type byte is read only once bLength shows it lies inside.
            if ((length < sizeof(USBGenericDescriptor)) || (length > remaining)) {
                break;
            }
            uint8_t type = cursor[1];
            if (!HoldsRecord(type, length)) {
                break;
            }
            remaining -= length;

            void *descriptor = const_cast<uint8_t *>(cursor);
            if (type == USB_DESCRIPTOR_INTERFACE) {
                if (interfaces) {
                    *interfaces++ = static_cast<USBInterfaceDescriptor *>(descriptor);
                }
            }
            else if (type == USB_DESCRIPTOR_ENDPOINT) {
                if (endpoints) {
                    *endpoints++ = static_cast<USBEndpointDescriptor *>(descriptor);
                }
            }
            else if (others) {
                *others++ = static_cast<USBGenericDescriptor *>(descriptor);
            }
        }
    }

    if (interfaces) {
        *interfaces = nullptr;
    }
    if (endpoints) {
        *endpoints = nullptr;
    }
    if (others) {
        *others = nullptr;
    }
}
