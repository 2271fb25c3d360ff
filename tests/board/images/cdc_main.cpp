// CDC serial driver check image: the virtual serial port driver with its own
// descriptor set and request hook. main sets up the console and the driver,
// connects the device and returns; the host then drives the bus and calls
// the t_* entry points.
//
// Every read started here reports to readCallback, which appends (tag,
// status, received, remaining, result of a restart) to readLog. A tag with
// RESTART set makes the callback start the next read of the same size from
// inside the callback, into the buffer's second half.

#include <board.h>
#include "test_image.h"
#include <usb/device/cdc-serial/CDCDSerialDriver.h>
#include <usb/device/cdc/CDCLineCoding.h>
#include <usb/device/core/USBD.h>

extern "C" {

struct ReadEntry {
    uint32_t tag;
    uint32_t status;
    uint32_t received;
    uint32_t remaining;
    uint32_t restartResult;     // result of the restart, 0xFF when none
};

const uint32_t RESTART = 0x100;
const unsigned LOG_SIZE = 16;

ReadEntry readLog[LOG_SIZE];
volatile uint32_t readCount;
volatile uint32_t restartSize;
uint8_t rxBuffer[1024];
CDCLineCoding scratchCoding;

void readCallback(void *pArgument, uint8_t status, uint32_t received, uint32_t remaining)
{
    const uint32_t tag = reinterpret_cast<uintptr_t>(pArgument);
    uint32_t restart = 0xFF;
    if ((tag & RESTART) != 0) {
        restart = CDCDSerialDriver_Read(rxBuffer + 512, restartSize, readCallback,
                                        reinterpret_cast<void *>(static_cast<uintptr_t>(tag & ~RESTART)));
    }
    if (readCount < LOG_SIZE) {
        ReadEntry &entry = readLog[readCount];
        entry.tag = tag;
        entry.status = status;
        entry.received = received;
        entry.remaining = remaining;
        entry.restartResult = restart;
    }
    readCount = readCount + 1;
}

uint32_t t_Read(uint32_t size, uint32_t tag)
{
    restartSize = size;
    return CDCDSerialDriver_Read(rxBuffer, size, readCallback, reinterpret_cast<void *>(tag));
}

void t_LineCodingInitialize(uint32_t bitrate, uint32_t stopbits, uint32_t parity, uint32_t databits)
{
    CDCLineCoding_Initialize(&scratchCoding, bitrate, static_cast<unsigned char>(stopbits),
                             static_cast<unsigned char>(parity), static_cast<unsigned char>(databits));
}

uint32_t t_GetState() { return USBD_GetState(); }

} // extern "C"

namespace {
void *const volatile keep[] = {KEEP(t_Read), KEEP(t_LineCodingInitialize), KEEP(t_GetState)};
} // namespace

int main()
{
    setUpConsole();
    keepLinked(keep);
    CDCDSerialDriver_Initialize();
    USBD_Connect();
    return 0;
}
