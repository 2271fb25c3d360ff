// Mass-storage function, bulk-only transport.

#include <usb/device/massstorage/MSDDriver.h>

#include <utility/trace.h>

void MSDDriver_Callback(MSDTransfer *transfer, unsigned char status, unsigned int transferred,
                        unsigned int remaining)
{
    DEBUG_TRACE("Cbk ");
    transfer->semaphore = transfer->semaphore + 1;
    transfer->status = status;
    transfer->transferred = transferred;
    transfer->remaining = remaining;
}
