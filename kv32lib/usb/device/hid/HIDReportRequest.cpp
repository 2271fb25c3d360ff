// HID report request accessor.

#include "HIDReportRequest.h"

// The shift drops wValue's low byte: 0x0200 gives 2, output.
unsigned char HIDReportRequest_GetReportType(const USBGenericRequest *request)
{
    return static_cast<unsigned char>(USBGenericRequest_GetValue(request) >> 8);
}
