// Descriptor head accessors.

#include "USBGenericDescriptor.h"

// Reads the two head bytes and steps to the following descriptor, without testing the pointer.
uint32_t USBGenericDescriptor_GetLength(const USBGenericDescriptor *descriptor)
{
    return descriptor->bLength;
}

uint8_t USBGenericDescriptor_GetType(const USBGenericDescriptor *descriptor)
{
    return descriptor->bDescriptorType;
}

USBGenericDescriptor *USBGenericDescriptor_GetNextDescriptor(const USBGenericDescriptor *descriptor)
{
    // With bLength 0 this is the same address, so a loop would not advance.
    const uint8_t *next = reinterpret_cast<const uint8_t *>(descriptor) + descriptor->bLength;
    return reinterpret_cast<USBGenericDescriptor *>(const_cast<uint8_t *>(next));
}
