// Ramdisk program: the board as a USB disk. 1 MiB of SDRAM from 0x20010000
// on is served to the host as one removable logical unit of 2048 blocks of
// 512 bytes, through the bulk-only mass-storage transport. The disk area
// is not initialised: the host finds whatever the SDRAM holds.
//
// Everything after start-up happens in one foreground loop that polls the
// transport; the USB interrupt answers the control requests. The pull-up
// follows the VBus sense line (PB29).

#include <board.h>
#include <board_memories.h>
#include <memories/sdram/MEDSdram.h>
#include <peripherals/dbgu/dbgu.h>
#include <peripherals/pio/pio.h>
#include <peripherals/pio/pio_it.h>
#include <usb/device/core/USBD.h>
#include <usb/device/massstorage/MSDDriver.h>
#include <usb/device/massstorage/MSDLun.h>
#include <utility/stdio.h>
#include <utility/trace.h>

namespace {

// The disk area: 64 KiB above the start of SDRAM, above the image and data
// of the SDRAM layout.
#define DISK_BASE       (EXT_SDRAM_BASE + 0x10000)
#define DISK_SIZE       0x100000
#define DISK_BLOCK_SIZE 512

#define MAX_LUNS        2

const Pin pinsDbgu[] = {PINS_DEBUG_PORT};

const Pin pinVbus = PIN_VBUS;

Media medias[MAX_LUNS];
MSDLun luns[MAX_LUNS];
unsigned int numMedias;
// The unit's one-block buffer, word-aligned for the medium's word copy.
unsigned char buffer[DISK_BLOCK_SIZE] __attribute__((aligned(4)));

void ISR_Vbus(const Pin *pPin)
{
    (void) pPin;
    DEBUG_TRACE("VBUS ");
    if (PIO_Get(&pinVbus)) {
        DEBUG_TRACE("conn\n\r");
        USBD_Connect();
    }
    else {
        DEBUG_TRACE("discon\n\r");
        USBD_Disconnect();
    }
}

void VBus_Configure()
{
    DEBUG_TRACE("VBus configuration\n\r");

    PIO_Configure(&pinVbus, 1);
    PIO_ConfigureIt(&pinVbus, ISR_Vbus);
    PIO_EnableIt(&pinVbus);

    if (PIO_Get(&pinVbus)) {
        DEBUG_TRACE("conn\n\r");
        USBD_Connect();
    }
    else {
        USBD_Disconnect();
    }
}

} // namespace

int main(void)
{
    PIO_Configure(pinsDbgu, sizeof(pinsDbgu) / sizeof(pinsDbgu[0]));
    DBGU_Configure(DBGU_MODE_8N1, CONSOLE_BITRATE, BOARD_MASTER_CLOCK);
    printf("-- Ramdisk Gadget Project 1.4 --\n\r");

    PIO_InitializeInterrupts(0);

#if defined(RAMDISK_CONFIGURE_SDRAM) && RAMDISK_CONFIGURE_SDRAM
    BOARD_ConfigureSdram();
#endif

    MEDSdram_Initialize(&medias[numMedias], DISK_BASE, DISK_SIZE);
    LUN_Init(&luns[numMedias], &medias[numMedias], buffer, 0, DISK_SIZE, DISK_BLOCK_SIZE);
    numMedias++;
    printf("%u medias defined\n\r", numMedias);

    MSDDriver_Initialize(luns, (unsigned char) numMedias);
    VBus_Configure();

    while (USBD_GetState() < USBD_DEVSTATE_CONFIGURED) {
    }

    while (1) {
        MSDDriver_StateMachine();
    }
}
