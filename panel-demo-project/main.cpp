// Panel-demo program: sets the LCD controller up for the board's 240 x 320
// panel (24 bits a pixel, frame buffer in SDRAM) and then shows its two frame
// buffers in turn, switching every 2 seconds as the real-time timer counts.
// It draws nothing: the panel shows whatever the two SDRAM areas hold.

#include <board.h>
#include <board_registers.h>
#include <board_memories.h>
#include <peripherals/dbgu/dbgu.h>
#include <peripherals/lcd/lcd.h>
#include <peripherals/pio/pio.h>
#include <peripherals/rtt/rtt.h>
#include <utility/stdio.h>

namespace {

// Debug port pins
const Pin pinsDbgu[] = {PINS_DEBUG_PORT};

// The two frame buffers (230 400 bytes each).
void *const images[2] = {reinterpret_cast<void *>(0x20100000u), reinterpret_cast<void *>(0x20200000u)};

// Hands the panel's lines to the LCD controller.
void ConfigurePins()
{
    static const Pin pins[] = {
        {0x001F9F9Eu, PIOB_REGS, AIC_SRC_PIOB, PIO_PINTYPE_PERIPH_A, PIO_PINATTR_NONE},
        {0x1F800000u, PIOB_REGS, AIC_SRC_PIOB, PIO_PINTYPE_PERIPH_B, PIO_PINATTR_NONE},
        {0x00001000u, PIOA_REGS, AIC_SRC_PIOA, PIO_PINTYPE_OUT_HIGH, PIO_PINATTR_NONE},
    };
    PIO_Configure(pins, 3);
}

// Switches the LCD controller's clocks on and programs it for the panel,
// showing images[0].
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

    LCD_SetSize(240, 320);
    LCD_SetVerticalTimings(2, 4, 1, 1);
    LCD_SetHorizontalTimings(17, 5, 11);

    LCD_SetContrastPrescaler(0);
    LCD_SetContrastPolarity(4);
    LCD_SetContrastValue(128);
    LCD_EnableContrast();

    LCD_SetFrameSize(240 * 320 * 3 / 4);
    LCD_SetBurstLength(4);

    LCD_SetFrameBufferAddress(images[0]);
    LCD_EnableDma();
    LCD_Enable(12);
}

} // namespace

int main(void)
{
    PIO_Configure(pinsDbgu, sizeof(pinsDbgu) / sizeof(pinsDbgu[0]));
    DBGU_Configure(DBGU_MODE_8N1, CONSOLE_BITRATE, BOARD_MASTER_CLOCK);
    printf("-- Panel Demo Project 1.4 --\n\r");

#if PANEL_DEMO_SETS_UP_SDRAM
    // The frame buffers are in SDRAM, which nothing has set up in this layout.
    BOARD_ConfigureSdram();
#endif
    ConfigurePins();
    InitializeLcd();

    RTT_SetPrescaler(RTT_REGS, RTT_PRESCALE_2S);
    unsigned int time = RTT_GetTime(RTT_REGS);
    unsigned int nextImage = 0;
    while (1) {
        while (RTT_GetTime(RTT_REGS) == time) {
        }
        time = RTT_GetTime(RTT_REGS);
        LCD_SetFrameBufferAddress(images[nextImage]);
        nextImage = (nextImage + 1) & 1;
    }
}
