// Accessors of the CLEAR_FEATURE and SET_FEATURE requests: the feature selector.

#include "USBFeatureRequest.h"

uint8_t USBFeatureRequest_GetFeatureSelector(const USBGenericRequest *request)
{
    return request->wValue & 0xFF;
}
