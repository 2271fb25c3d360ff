// Accessor of the HID GET_REPORT and SET_REPORT requests. Pure function.

#ifndef KV32_USB_DEVICE_HID_HIDREPORTREQUEST_H
#define KV32_USB_DEVICE_HID_HIDREPORTREQUEST_H

#include <usb/common/core/USBGenericRequest.h>

// Report types (high byte of wValue)
#define HIDReportRequest_INPUT      1
#define HIDReportRequest_OUTPUT     2
#define HIDReportRequest_FEATURE    3

// The report type: the high byte of wValue (1 input, 2 output, 3 feature).
unsigned char HIDReportRequest_GetReportType(const USBGenericRequest *request);

#endif // KV32_USB_DEVICE_HID_HIDREPORTREQUEST_H
