// LCD controller driver: one function per field (or register) of the
// controller at LCD_REGS (board.h), each after a range check that prints a
// message and halts on a refused value. No state, no interrupt, no waiting.
// The programs switch the controller's clocks on before the first call.
//
// Fields of control 2 and of the contrast control are passed already shifted
// into place; counts are passed as plain numbers and encoded here.

#ifndef LCD_H
#define LCD_H

// Called by the LCD set-up: power on with a guard time of `frames` (0-127).
void LCD_Enable(unsigned int frames);
// Called by the LCD set-up: power off, guard time `frames` (0-127).
void LCD_Disable(unsigned int frames);
// Called by the LCD set-up: frame buffer DMA on / off.
void LCD_EnableDma(void);
void LCD_DisableDma(void);
// Called by the LCD set-up: divider for a pixel clock from the master clock
// (unchecked: pixelClock 1 to masterClock / 2).
void LCD_SetPixelClock(unsigned int masterClock, unsigned int pixelClock);
// Called by the LCD set-up: the fields of control 2.
void LCD_SetDisplayType(unsigned int displayType);      // 0-3
void LCD_SetScanMode(unsigned int scanMode);            // 0 or 4
void LCD_SetBitsPerPixel(unsigned int bitsPerPixel);    // 0x00-0xE0, steps of 0x20
void LCD_SetPolarities(unsigned int lcdd, unsigned int lcdvsync, unsigned int lcdhsync,
                       unsigned int lcddotclk, unsigned int lcdden);  // each 0 or its own bit
void LCD_SetClockMode(unsigned int clockMode);          // 0 or 0x8000
void LCD_SetMemoryFormat(unsigned int format);          // 0 or 0x80000000
// Called by the LCD set-up: panel size in pixels and lines (1-2048 each).
void LCD_SetSize(unsigned int width, unsigned int height);
// Called by the LCD set-up: vfp 0-255, vbp 0-255, vpw 1-64, vhdly 1-16.
void LCD_SetVerticalTimings(unsigned int vfp, unsigned int vbp, unsigned int vpw, unsigned int vhdly);
// Called by the LCD set-up: hbp 1-256, hpw 1-64, hfp 1-256.
void LCD_SetHorizontalTimings(unsigned int hbp, unsigned int hpw, unsigned int hfp);
// Called by the set-up and later to switch the displayed buffer (also from an
// interrupt handler): taken at the start of the next frame. Unchecked.
void LCD_SetFrameBufferAddress(void *address);
// Called by the LCD set-up: DMA frame size in 32-bit words (below 2^23).
void LCD_SetFrameSize(unsigned int frameSize);
// Called by the LCD set-up: DMA burst length 1-128 words, and the FIFO
// threshold that goes with it.
void LCD_SetBurstLength(unsigned int burstLength);
// Called by the LCD set-up: the contrast PWM.
void LCD_SetContrastPrescaler(unsigned int prescaler);  // 0-3
void LCD_SetContrastPolarity(unsigned int polarity);    // 0 or 4
void LCD_SetContrastValue(unsigned int value);          // 0-255
void LCD_EnableContrast(void);

#endif // LCD_H
