// Mass-storage check image: the bulk-only transport over two logical units
// in SDRAM, without traces, so that the transport answers at the pace of a
// host. Unit 0 is 256 KiB at 0x20010000, unit 1 is 128 KiB at 0x20050000
// (a medium of its own), both of 512-byte blocks. main sets up the console,
// the SDRAM, the media and units, the transport with unitCount units (a
// global the host may change before the image runs), connects the device
// and polls the transport for ever.

#include <board.h>
#include <board_memories.h>
#include <memories/sdram/MEDSdram.h>
#include <peripherals/pio/pio_it.h>
#include <usb/device/core/USBD.h>
#include <usb/device/massstorage/MSDDriver.h>
#include <usb/device/massstorage/MSDLun.h>
#include <utility/stdio.h>

#include "test_image.h"

namespace {

Media medias[2];
MSDLun luns[2];
unsigned char buffers[2][512] __attribute__((aligned(4)));

} // namespace

// How many units the transport is given.
volatile unsigned char unitCount = 2;

int main(void)
{
    setUpConsole();
    printf("-- MSD test --\n\r");
    PIO_InitializeInterrupts(0);
    BOARD_ConfigureSdram();
    MEDSdram_Initialize(&medias[0], EXT_SDRAM_BASE + 0x10000, 0x40000);
    LUN_Init(&luns[0], &medias[0], buffers[0], 0, 0x40000, 512);
    MEDSdram_Initialize(&medias[1], EXT_SDRAM_BASE + 0x50000, 0x20000);
    LUN_Init(&luns[1], &medias[1], buffers[1], 0, 0x20000, 512);
    MSDDriver_Initialize(luns, unitCount);
    USBD_Connect();
    while (1) {
        MSDDriver_StateMachine();
    }
}
