// A USB program that defines no request hook (USBDCallbacks_RequestReceived).
// The core gives that hook no default, so this image must not link; the test
// UsbCore.ProgramWithoutRequestHookDoesNotLink builds it and expects the
// linker to name the missing hook.

#include <usb/device/core/USBD.h>

int main()
{
    USBD_Init();
    USBD_Connect();
    return 0;
}
