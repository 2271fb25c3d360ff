// Accessors of the SET_CONFIGURATION request: the configuration value.

#include "USBSetConfigurationRequest.h"

uint8_t USBSetConfigurationRequest_GetConfiguration(const USBGenericRequest *request)
{
    return request->wValue & 0xFF;
}
