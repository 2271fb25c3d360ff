// LCD controller driver.

#include "lcd.h"
#include <board_registers.h>
#include <utility/stdio.h>

namespace {

// Registers
const unsigned int DMABADDR = LCD_REGS + 0x000;   // DMA base address
const unsigned int DMAFRMCFG = LCD_REGS + 0x018;  // DMA frame configuration
const unsigned int DMACON = LCD_REGS + 0x01C;     // DMA control
const unsigned int CON1 = LCD_REGS + 0x800;       // control 1
const unsigned int CON2 = LCD_REGS + 0x804;       // control 2
const unsigned int TIM1 = LCD_REGS + 0x808;       // timing 1 (vertical)
const unsigned int TIM2 = LCD_REGS + 0x80C;       // timing 2 (horizontal)
const unsigned int FRMCFG = LCD_REGS + 0x810;     // frame configuration
const unsigned int FIFO = LCD_REGS + 0x814;       // FIFO threshold
const unsigned int PWRCON = LCD_REGS + 0x83C;     // power control
const unsigned int CTRSTCON = LCD_REGS + 0x840;   // contrast control
const unsigned int CTRSTVAL = LCD_REGS + 0x844;   // contrast value

// Fields
const unsigned int CON2_DISTYPE = 0x3u;
const unsigned int CON2_SCANMOD = 1u << 2;
const unsigned int CON2_PIXELSIZE = 0x7u << 5;
const unsigned int CON2_INVVD = 1u << 8;
const unsigned int CON2_INVFRAME = 1u << 9;
const unsigned int CON2_INVLINE = 1u << 10;
const unsigned int CON2_INVCLK = 1u << 11;
const unsigned int CON2_INVDVAL = 1u << 12;
// Bits 8 to 12 together, the five inversion bits above, so that one write replaces all the
// polarities.
const unsigned int CON2_POLARITIES = 0x1Fu << 8;
const unsigned int CON2_CLKMOD = 1u << 15;
const unsigned int CON2_MEMOR = 1u << 31;
const unsigned int FRMSIZE = 0x007FFFFFu;       // bits 0-22 (bit 23 kept 0)
const unsigned int FRMSIZE_FIELD = 0x00FFFFFFu; // bits 0-23
const unsigned int BLENGTH = 0xFFu << 24;
const unsigned int CTRST_PS = 0x3u;
const unsigned int CTRST_POL = 1u << 2;
const unsigned int CTRST_ENA = 1u << 3;

// A refused value: the message, then the program stops here.
[[noreturn]] void refuse(const char *message)
{
    // Since this never returns, the code after a check in the setters below runs only with
    // accepted values, and a refused value never reaches its register.
    printf("%s", message);
    while (1) {
    }
}

// Read-modify-write of a field with a value already in place.
void setField(unsigned int address, unsigned int field, unsigned int value)
{
    // The value is not masked here, so bits outside the field would spill into its neighbours;
    // callers check it first. The field goes from old to new in a single write.
    Reg(address) = (Reg(address) & ~field) | value;
}

// Clear the field, write back, then OR the value in and write back.
void setFieldTwoWrites(unsigned int address, unsigned int field, unsigned int value)
{
    // Between the two writes the register really holds zero in this field, while its other fields
    // keep their values.
    Reg(address) = Reg(address) & ~field;
    Reg(address) = Reg(address) | value;
}

} // namespace

void LCD_Enable(unsigned int frames)
{
    // Any bit above bit 6 is refused, so 127 passes and 128 halts.
    if ((frames & ~0x7Fu) != 0) {
        refuse("LCD_Enable: Wrong frames value.\n\r");
    }
    // Bit 0 is the power bit and the guard time sits above it: 5 frames gives 0x0B here, and 0x0A
    // in LCD_Disable.
    Reg(PWRCON) = (frames << 1) + 1;
}

void LCD_Disable(unsigned int frames)
{
    if ((frames & ~0x7Fu) != 0) {
        refuse("LCD_Disable: Wrong frames value.\n\r");
    }
    Reg(PWRCON) = frames << 1;
}

void LCD_EnableDma(void)
{
    Reg(DMACON) = 1;
}

void LCD_DisableDma(void)
{
    Reg(DMACON) = 0;
}

void LCD_SetPixelClock(unsigned int masterClock, unsigned int pixelClock)
{
    // The division truncates, so the resulting clock can be faster than the one asked for. A 100
    // MHz master clock and 6 MHz give a quotient of 8, stored as 7, which is 6.25 MHz.
    Reg(CON1) = ((masterClock / (2 * pixelClock)) - 1) << 12;
}

void LCD_SetDisplayType(unsigned int displayType)
{
    if ((displayType & ~CON2_DISTYPE) != 0) {
        refuse("LCD_SetDisplayType: Wrong display type value.\n\r");
    }
    setField(CON2, CON2_DISTYPE, displayType);
}

void LCD_SetScanMode(unsigned int scanMode)
{
    if ((scanMode & ~CON2_SCANMOD) != 0) {
        refuse("LCD_SetScanMode: Wrong scan mode value.\n\r");
    }
    setField(CON2, CON2_SCANMOD, scanMode);
}

void LCD_SetBitsPerPixel(unsigned int bitsPerPixel)
{
    // The value must already stand in bits 5 to 7: 0x40 is accepted, while an unshifted 2 is
    // refused.
    if ((bitsPerPixel & ~CON2_PIXELSIZE) != 0) {
        refuse("LCD_SetBitsPerPixel: Wrong bitsPerPixel value.\n\r");
    }
    setField(CON2, CON2_PIXELSIZE, bitsPerPixel);
}

// All five arguments are checked before the single write, so there is no partial update. An
// argument of 0 clears its inversion bit: lcdvsync 0x200 and lcddotclk 0x800 with the rest 0 leave
// 0xA00 in the field.
void LCD_SetPolarities(unsigned int lcdd, unsigned int lcdvsync, unsigned int lcdhsync,
                       unsigned int lcddotclk, unsigned int lcdden)
{
    if ((lcdd & ~CON2_INVVD) != 0) {
        refuse("LCD_SetPolarities: Wrong lcdd value.\n\r");
    }
    if ((lcdvsync & ~CON2_INVFRAME) != 0) {
        refuse("LCD_SetPolarities: Wrong lcdvsync value.\n\r");
    }
    if ((lcdhsync & ~CON2_INVLINE) != 0) {
        refuse("LCD_SetPolarities: Wrong lcdhsync value.\n\r");
    }
    if ((lcddotclk & ~CON2_INVCLK) != 0) {
        refuse("LCD_SetPolarities: Wrong lcddotclk value.\n\r");
    }
    if ((lcdden & ~CON2_INVDVAL) != 0) {
        refuse("LCD_SetPolarities: Wrong lcdden value.\n\r");
    }
    setField(CON2, CON2_POLARITIES, lcdd | lcdvsync | lcdhsync | lcddotclk | lcdden);
}

void LCD_SetClockMode(unsigned int clockMode)
{
    if ((clockMode & ~CON2_CLKMOD) != 0) {
        refuse("LCD_SetClockMode: Wrong clock mode value.\n\r");
    }
    setField(CON2, CON2_CLKMOD, clockMode);
}

void LCD_SetMemoryFormat(unsigned int format)
{
    if ((format & ~CON2_MEMOR) != 0) {
        refuse("LCD_SetMemoryFormat: Wrong memory format value.\n\r");
    }
    setField(CON2, CON2_MEMOR, format);
}

void LCD_SetSize(unsigned int width, unsigned int height)
{
    // A width of 0 wraps to 0xFFFFFFFF and fails the mask, so one test covers both ends of the
    // range. The other checks that subtract 1 rely on the same effect.
    if (((width - 1) & ~0x7FFu) != 0) {
        refuse("LCD_SetSize: Wrong width value.\n\r");
    }
    if (((height - 1) & ~0x7FFu) != 0) {
        refuse("LCD_SetSize: Wrong height value.\n\r");
    }
    // Both sizes are stored minus one, the width from bit 21 up: 320 by 240 becomes 0x27E000EF.
    Reg(FRMCFG) = ((width - 1) << 21) + (height - 1);
}

void LCD_SetVerticalTimings(unsigned int vfp, unsigned int vbp, unsigned int vpw, unsigned int vhdly)
{
    if ((vfp & ~0xFFu) != 0) {
        refuse("LCD_SetVerticalTimings: Wrong vfp value.\n\r");
    }
    if ((vbp & ~0xFFu) != 0) {
        refuse("LCD_SetVerticalTimings: Wrong vbp value.\n\r");
    }
    // The two porches above are stored as given and may be 0, whereas vpw and vhdly are stored
    // minus one and start at 1.
    if (((vpw - 1) & ~0x3Fu) != 0) {
        refuse("LCD_SetVerticalTimings: Wrong vpw value.\n\r");
    }
    if (((vhdly - 1) & ~0xFu) != 0) {
        refuse("LCD_SetVerticalTimings: Wrong vhdly value.\n\r");
    }
    // The checks keep each part inside its own bits, so the additions cannot carry between fields.
    // For example vfp 4, vbp 10, vpw 2 and vhdly 1 give 0x10A04.
    Reg(TIM1) = vfp + (vbp << 8) + ((vpw - 1) << 16) + ((vhdly - 1) << 24);
}

void LCD_SetHorizontalTimings(unsigned int hbp, unsigned int hpw, unsigned int hfp)
{
    if (((hbp - 1) & ~0xFFu) != 0) {
        refuse("LCD_SetHorizontalTimings: Wrong hbp value.\n\r");
    }
    if (((hpw - 1) & ~0x3Fu) != 0) {
        refuse("LCD_SetHorizontalTimings: Wrong hpw value.\n\r");
    }
    if (((hfp - 1) & ~0xFFu) != 0) {
        refuse("LCD_SetHorizontalTimings: Wrong hfp value.\n\r");
    }
    // All three counts are stored minus one: hbp 17, hpw 5 and hfp 9 give 0x08000410.
    Reg(TIM2) = (hbp - 1) + ((hpw - 1) << 8) + ((hfp - 1) << 24);
}

void LCD_SetFrameBufferAddress(void *address)
{
    // Only the address is stored, so the buffer must stay valid for as long as the controller may
    // read from it.
    Reg(DMABADDR) = reinterpret_cast<unsigned int>(address);
}

void LCD_SetFrameSize(unsigned int frameSize)
{
    if ((frameSize & ~FRMSIZE) != 0) {
        refuse("LCD_SetFrameSize: Wrong frameSize value.\n\r");
    }
    // The cleared field is one bit wider than the accepted value, which is what keeps bit 23 at 0.
    // The burst length in the top byte survives, so the two setters can be called in either order.
    // A 320 by 240 frame at 16 bits per pixel is 38400 words.
    setField(DMAFRMCFG, FRMSIZE_FIELD, frameSize);
}

void LCD_SetBurstLength(unsigned int burstLength)
{
    if (((burstLength - 1) & ~0x7Fu) != 0) {
        refuse("LCD_SetBurstLength: Wrong burstLength value.\n\r");
    }
    setFieldTwoWrites(DMAFRMCFG, BLENGTH, (burstLength - 1) << 24);
    // The threshold falls by two for each word of burst: a burst of 16 gives 2013, and the
    // largest, 128, still gives 1789. It has to be rewritten whenever the burst length changes.
    Reg(FIFO) = 2045 - 2 * burstLength;
}

void LCD_SetContrastPrescaler(unsigned int prescaler)
{
    if ((prescaler & ~CTRST_PS) != 0) {
        refuse("LCD_SetContrastPrescaler: Wrong prescaler value\n\r");
    }
    // Prescaler, polarity and enable bit share this register, and each setter changes only its own
    // bits, so their order does not affect the final value.
    setFieldTwoWrites(CTRSTCON, CTRST_PS, prescaler);
}

void LCD_SetContrastPolarity(unsigned int polarity)
{
    if ((polarity & ~CTRST_POL) != 0) {
        refuse("LCD_SetContrastPolarity: Wrong polarity value\n\r");
    }
    setFieldTwoWrites(CTRSTCON, CTRST_POL, polarity);
}

void LCD_SetContrastValue(unsigned int value)
{
    if ((value & ~0xFFu) != 0) {
        refuse("LCD_SetContrastValue: Wrong value.\n\r");
    }
    // The contrast value has a register to itself, so no read is needed to preserve other fields.
    Reg(CTRSTVAL) = value;
}

void LCD_EnableContrast(void)
{
    // Prescaler and polarity are kept as they stand, so they can be set beforehand and take effect
    // together with the enable bit.
    Reg(CTRSTCON) = Reg(CTRSTCON) | CTRST_ENA;
}
