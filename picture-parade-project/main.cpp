// Picture-parade program: a small picture frame fed over USB. The host sees
// a virtual serial port and sends 240 x 320 BMP files down it, back to back;
// the program stores up to ten of them, packed, in the SDRAM picture store
// and shows them in turn on the LCD panel, one every 2 seconds.
//
// Receiving runs in the USB interrupt as a chain of reads, each read's
// completion callback starting the next: per file a header read of 64 bytes
// (repeated until at least 54 bytes are in), then one read of the rest of
// the file as its header gives its size. Showing runs in the real-time timer
// interrupt: at every increment the buffer prepared at the previous one goes
// on display and the next picture is decoded into the other buffer. The
// foreground only starts the chain, and starts it again when the USB core
// has ended it (a bus reset, a new configuration). Nothing is ever sent back
// to the host.
//
// Memory in SDRAM: frame buffer A at 0x20010000, frame buffer B at
// 0x20100000 (230 400 bytes each), the picture store from 0x20200000 to the
// end of the SDRAM or, in the SDRAM layout, to the room kept for the stacks
// below the SDRAM's end.
//
// The sizes that a header gives are the host's word: a file whose size is
// smaller than the bytes already in its slot, or that would run past the
// end of the picture store, is refused as a file without the signature is
// (its bytes dropped, the slot filled again from its first byte), and no
// read ever reaches past the end of the store.

#include <board.h>
#include <board_memories.h>
#include <board_registers.h>
#include <peripherals/aic/aic.h>
#include <peripherals/dbgu/dbgu.h>
#include <peripherals/lcd/lcd.h>
#include <peripherals/pio/pio.h>
#include <peripherals/pio/pio_it.h>
#include <peripherals/rtt/rtt.h>
#include <usb/device/cdc-serial/CDCDSerialDriver.h>
#include <usb/device/core/USBD.h>
#include <utility/bmp.h>
#include <utility/irq.h>
#include <utility/stdio.h>
#include <utility/string.h>

//------------------------------------------------------------------------------
// Definitions
//------------------------------------------------------------------------------

// Panel size and the bytes of one 24-bit frame buffer
#define PANEL_WIDTH         240
#define PANEL_HEIGHT        320
#define FRAME_BUFFER_SIZE   (PANEL_WIDTH * PANEL_HEIGHT * 3)

// Frame buffers and the picture store in SDRAM
#define FRAME_BUFFER_A      0x20010000u
#define FRAME_BUFFER_B      0x20100000u
#define PICTURE_STORE       0x20200000u

// Files the store keeps
#define MAX_IMAGES          10

// Bytes asked for by one header read, and the bytes of a BMP header
#define HEADER_READ_SIZE    64
#define BMP_HEADER_SIZE     54

//------------------------------------------------------------------------------
// Globals
//------------------------------------------------------------------------------

// The frame buffer on display and the one being prepared; swapped at every
// display step.
unsigned char *primaryBuffer = reinterpret_cast<unsigned char *>(FRAME_BUFFER_A);
unsigned char *backBuffer = reinterpret_cast<unsigned char *>(FRAME_BUFFER_B);

// Start address of each slot's file (0 for slots never prepared) and the
// bytes received so far for it.
unsigned int images[MAX_IMAGES];
unsigned int imageSizes[MAX_IMAGES];

// Complete files, 0 to 10; also the slot being received. Written by the USB
// interrupt only.
volatile unsigned char numImages;

// Top of the stacks and their minimum room, from the linker script.
extern "C" char _sstack[];
extern "C" char _stack_room_min[];

namespace {

const Pin pinsDbgu[] = {PINS_DEBUG_PORT};

// VBus sense: high while the host supplies bus power.
const Pin pinVbus = PIN_VBUS;

//------------------------------------------------------------------------------
// Picture store
//------------------------------------------------------------------------------

// First address past the picture store: the end of the SDRAM, or, where the
// stacks lie at that end (SDRAM layout), the bottom of their room.
unsigned int PictureStoreEnd()
{
    const unsigned int sdramEnd = EXT_SDRAM_BASE + EXT_SDRAM_SIZE;
    const unsigned int stackTop = reinterpret_cast<unsigned int>(_sstack);

    if ((stackTop > PICTURE_STORE) && (stackTop <= sdramEnd)) {
        return stackTop - reinterpret_cast<unsigned int>(_stack_room_min);
    }
    return sdramEnd;
}

// Where the next byte of slot image goes.
unsigned int FillLevel(unsigned int image)
{
    return images[image] + imageSizes[image];
}

void BmpHeaderReceived(void *argument, uint8_t status, uint32_t received, uint32_t remaining);
void BmpDataReceived(void *argument, uint8_t status, uint32_t received, uint32_t remaining);

//------------------------------------------------------------------------------
// Receiving
//------------------------------------------------------------------------------

// Stops the processor until an interrupt is signalled (it wakes even with
// IRQ masked, and takes the interrupt once IRQ is unmasked).
inline void WaitForInterrupt()
{
    asm volatile("mcr p15, 0, %0, c7, c0, 4" : : "r"(0) : "memory");
}

// Starts the header read of the current slot at its fill level (64 bytes,
// or what is left of the store when that is less), retrying while the
// driver refuses, then prints the "Ready" line. Every attempt takes the
// current count of files as the slot (the callers pass that same value) and
// runs with IRQ masked, so that no callback moves the slot or its fill level
// between the address taken and the read armed. Gives up, without a read and
// without the message, once the store is full.
//
// A refusal happens only in the foreground while the chain of reads runs,
// and only an interrupt can end the chain: between two attempts the
// processor waits for the next one.
void ReceiveBmpHeader(unsigned int image)
{
    const unsigned int storeEnd = PictureStoreEnd();

    while (1) {
        uint32_t cpsr = IRQ_Mask();
        image = numImages;
        if (image >= MAX_IMAGES) {
            IRQ_Restore(cpsr);
            return;
        }
        unsigned int at = FillLevel(image);
        unsigned int size = storeEnd - at;
        if (size > HEADER_READ_SIZE) {
            size = HEADER_READ_SIZE;
        }
        if (size == 0) {
            IRQ_Restore(cpsr);
            return;
        }
        unsigned char result = CDCDSerialDriver_Read(reinterpret_cast<void *>(at), size, BmpHeaderReceived,
                                                     reinterpret_cast<void *>(image));
        if (result == USBD_RESULT_SUCCESS) {
            IRQ_Restore(cpsr);
            break;
        }
        WaitForInterrupt();
        IRQ_Restore(cpsr);
    }
    printf("Ready to receive BMP file #%u.\n\r", image);
}

// Starts the read of the rest of the file in slot image, retrying while the
// driver refuses; a file already complete is taken as received at once.
void ReceiveBmpData(unsigned int image)
{
    void *file = reinterpret_cast<void *>(images[image]);
    unsigned int rest = BMP_GetFileSize(file) - imageSizes[image];

    if (rest == 0) {
        BmpDataReceived(reinterpret_cast<void *>(image), USBD_RESULT_SUCCESS, 0, 0);
        return;
    }
    while (CDCDSerialDriver_Read(reinterpret_cast<void *>(FillLevel(image)), rest, BmpDataReceived,
                                 reinterpret_cast<void *>(image))
           != USBD_RESULT_SUCCESS) {
    }
}

// Drops the bytes of slot image and reads its header again.
void RefuseBmp(unsigned int image, const char *message)
{
    printf("%s", message);
    imageSizes[image] = 0;
    ReceiveBmpHeader(image);
}

// End of a header read (USB interrupt); status and remaining are ignored.
void BmpHeaderReceived(void *argument, uint8_t status, uint32_t received, uint32_t remaining)
{
    (void) status;
    (void) remaining;
    const unsigned int image = reinterpret_cast<unsigned int>(argument);

    imageSizes[image] += received;
    if (imageSizes[image] < BMP_HEADER_SIZE) {
        ReceiveBmpHeader(image);
        return;
    }

    printf("BMP header received.\n\r");
    void *file = reinterpret_cast<void *>(images[image]);
    if (!BMP_IsValid(file)) {
        RefuseBmp(image, "BMP image is not valid\n\r");
        return;
    }
    const unsigned int fileSize = BMP_GetFileSize(file);
    if (fileSize < imageSizes[image]) {
        RefuseBmp(image, "BMP image size is not valid\n\r");
        return;
    }
    if (fileSize > PictureStoreEnd() - images[image]) {
        RefuseBmp(image, "BMP image is too large for the picture store\n\r");
        return;
    }
    ReceiveBmpData(image);
}

// End of a data read (USB interrupt); status and remaining are ignored.
void BmpDataReceived(void *argument, uint8_t status, uint32_t received, uint32_t remaining)
{
    (void) status;
    (void) remaining;
    const unsigned int image = reinterpret_cast<unsigned int>(argument);

    imageSizes[image] += received;
    if (imageSizes[image] != BMP_GetFileSize(reinterpret_cast<void *>(images[image]))) {
        ReceiveBmpData(image);
        return;
    }

    printf("BMP image #%u received.\n\r", image);
    numImages = numImages + 1;
    if (numImages < MAX_IMAGES) {
        images[numImages] = images[image] + imageSizes[image];
        ReceiveBmpHeader(numImages);
    }
}

//------------------------------------------------------------------------------
// Showing
//------------------------------------------------------------------------------

// Real-time timer increment (system interrupt): shows the buffer prepared at
// the previous increment and decodes the next picture into the other one.
void ISR_Rtt()
{
    // Picture last decoded into the back buffer.
    static unsigned int currentImage = 0;

    const unsigned int status = RTT_GetStatus(RTT_REGS);
    if (((status & RTT_STATUS_INCREMENT) == 0) || (numImages == 0)) {
        return;
    }

    LCD_SetFrameBufferAddress(backBuffer);
    unsigned char *shown = backBuffer;
    backBuffer = primaryBuffer;
    primaryBuffer = shown;

    currentImage++;
    if (currentImage >= numImages) {
        currentImage -= numImages;
    }
    BMP_Decode(reinterpret_cast<void *>(images[currentImage]), backBuffer, PANEL_WIDTH, PANEL_HEIGHT, 24);
}

//------------------------------------------------------------------------------
// LCD panel
//------------------------------------------------------------------------------

// Hands the panel's lines, and the SDRAM's upper data lines, to their
// controllers.
void ConfigurePins()
{
    static const Pin pins[] = {PINS_LCD, PINS_SDRAM};

    PIO_Configure(pins, 4);
}

// Switches the LCD controller's clocks on and programs it for the panel,
// showing primaryBuffer.
void InitializeLcd()
{
    Reg(PMC_PCER) = 1u << AIC_SRC_LCDC;
    Reg(PMC_SCER) = PMC_SC_LCDC;

    LCD_DisableDma();
    LCD_Disable(0);

    LCD_SetPixelClock(BOARD_MASTER_CLOCK, 4608000);

    LCD_SetDisplayType(2);
    LCD_SetScanMode(0);
    LCD_SetBitsPerPixel(0xA0);
    LCD_SetPolarities(0, 0, 0, 0, 0);
    LCD_SetClockMode(0x8000);
    LCD_SetMemoryFormat(0x80000000u);

    LCD_SetSize(PANEL_WIDTH, PANEL_HEIGHT);
    LCD_SetVerticalTimings(2, 4, 1, 1);
    LCD_SetHorizontalTimings(17, 5, 11);

    LCD_SetContrastPrescaler(0);
    LCD_SetContrastPolarity(4);
    LCD_SetContrastValue(128);
    LCD_EnableContrast();

    LCD_SetFrameSize(FRAME_BUFFER_SIZE / 4);
    LCD_SetBurstLength(4);

    LCD_SetFrameBufferAddress(primaryBuffer);
    LCD_EnableDma();
    LCD_Enable(12);
}

//------------------------------------------------------------------------------
// VBus
//------------------------------------------------------------------------------

// Follows the VBus line on every change of PB29 (pin-change interrupt).
void ISR_Vbus(const Pin *pPin)
{
    (void) pPin;
    if (PIO_Get(&pinVbus)) {
        USBD_Connect();
    }
    else {
        USBD_Disconnect();
    }
}

// Configures the sense pin and its change handler, then connects or
// disconnects after the present level.
void VBus_Configure()
{
    PIO_Configure(&pinVbus, 1);
    PIO_ConfigureIt(&pinVbus, ISR_Vbus);
    PIO_EnableIt(&pinVbus);

    if (PIO_Get(&pinVbus)) {
        USBD_Connect();
    }
    else {
        USBD_Disconnect();
    }
}

} // namespace

//------------------------------------------------------------------------------
// Main
//------------------------------------------------------------------------------

int main(void)
{
    PIO_Configure(pinsDbgu, sizeof(pinsDbgu) / sizeof(pinsDbgu[0]));
    DBGU_Configure(DBGU_MODE_8N1, CONSOLE_BITRATE, BOARD_MASTER_CLOCK);
    printf("-- Picture Parade Project 1.4 --\n\r");

    PIO_InitializeInterrupts(0);
    ConfigurePins();
#if PARADE_CONFIGURE_SDRAM
    // Nothing has set the SDRAM up in this layout.
    BOARD_ConfigureSdram();
#endif

    // Both buffers black: the panel shows black until the first picture.
    memset(primaryBuffer, 0, FRAME_BUFFER_SIZE);
    memset(backBuffer, 0, FRAME_BUFFER_SIZE);
    InitializeLcd();

    numImages = 0;
    memset(images, 0, sizeof(images));
    memset(imageSizes, 0, sizeof(imageSizes));
    images[0] = PICTURE_STORE;

    RTT_SetPrescaler(RTT_REGS, RTT_PRESCALE_2S);
    AIC_ConfigureIT(AIC_SRC_SYSTEM, AIC_MODE_LEVEL_PRIO0, ISR_Rtt);
    AIC_EnableIT(AIC_SRC_SYSTEM);
    RTT_EnableIT(RTT_REGS, RTT_IT_INCREMENT);

    CDCDSerialDriver_Initialize();
    VBus_Configure();

    while (USBD_GetState() < USBD_DEVSTATE_CONFIGURED) {
    }

    while (1) {
        if (numImages < MAX_IMAGES) {
            ReceiveBmpHeader(numImages);
        }
    }
}
