// LCD driver check image: the lcd module linked in, with C entry points the
// host calls. main sets up the console and returns; the host then calls in.

#include <board.h>
#include "test_image.h"
#include <peripherals/lcd/lcd.h>

extern "C" {
// C linkage leaves these names unmangled, so the host can look each one up by its plain name. The
// wrappers check nothing and pass their arguments on unchanged.
void t_LCD_Enable(unsigned int frames) { LCD_Enable(frames); }
void t_LCD_Disable(unsigned int frames) { LCD_Disable(frames); }
void t_LCD_EnableDma() { LCD_EnableDma(); }
void t_LCD_DisableDma() { LCD_DisableDma(); }
void t_LCD_SetPixelClock(unsigned int master, unsigned int pixel) { LCD_SetPixelClock(master, pixel); }
void t_LCD_SetDisplayType(unsigned int v) { LCD_SetDisplayType(v); }
void t_LCD_SetScanMode(unsigned int v) { LCD_SetScanMode(v); }
void t_LCD_SetBitsPerPixel(unsigned int v) { LCD_SetBitsPerPixel(v); }
// Five arguments, more than the host passes in registers: the host writes
// them into polarities first.
unsigned int polarities[5];
// Reads the array at call time, index 0 as the first argument. Elements the host leaves alone keep
// their earlier value, zero at start-up.
void t_LCD_SetPolarities() { LCD_SetPolarities(polarities[0], polarities[1], polarities[2], polarities[3], polarities[4]); }
void t_LCD_SetClockMode(unsigned int v) { LCD_SetClockMode(v); }
void t_LCD_SetMemoryFormat(unsigned int v) { LCD_SetMemoryFormat(v); }
void t_LCD_SetSize(unsigned int w, unsigned int h) { LCD_SetSize(w, h); }
// Four word arguments still fit r0 to r3 of the ARM calling convention, so no global is needed
// here.
void t_LCD_SetVerticalTimings(unsigned int fp, unsigned int bp, unsigned int pw, unsigned int dly)
{
    LCD_SetVerticalTimings(fp, bp, pw, dly);
}
// The order is bp, pw, fp, unlike the vertical call, which begins with fp. All are unsigned int,
// so a swap would compile silently.
void t_LCD_SetHorizontalTimings(unsigned int bp, unsigned int pw, unsigned int fp) { LCD_SetHorizontalTimings(bp, pw, fp); }
// The host passes the address as a plain integer; the cast relies on pointers being 32 bits wide.
void t_LCD_SetFrameBufferAddress(unsigned int a) { LCD_SetFrameBufferAddress(reinterpret_cast<void *>(a)); }
void t_LCD_SetFrameSize(unsigned int v) { LCD_SetFrameSize(v); }
void t_LCD_SetBurstLength(unsigned int v) { LCD_SetBurstLength(v); }
void t_LCD_SetContrastPrescaler(unsigned int v) { LCD_SetContrastPrescaler(v); }
void t_LCD_SetContrastPolarity(unsigned int v) { LCD_SetContrastPolarity(v); }
void t_LCD_SetContrastValue(unsigned int v) { LCD_SetContrastValue(v); }
void t_LCD_EnableContrast() { LCD_EnableContrast(); }
}

namespace {

// A new entry point must be added here too, or the link may drop it. polarities needs no entry
// because t_LCD_SetPolarities refers to it.
void* const volatile keep[] = {
    KEEP(t_LCD_Enable), KEEP(t_LCD_Disable), KEEP(t_LCD_EnableDma), KEEP(t_LCD_DisableDma),
    KEEP(t_LCD_SetPixelClock), KEEP(t_LCD_SetDisplayType), KEEP(t_LCD_SetScanMode), KEEP(t_LCD_SetBitsPerPixel),
    KEEP(t_LCD_SetPolarities), KEEP(t_LCD_SetClockMode), KEEP(t_LCD_SetMemoryFormat), KEEP(t_LCD_SetSize),
    KEEP(t_LCD_SetVerticalTimings), KEEP(t_LCD_SetHorizontalTimings), KEEP(t_LCD_SetFrameBufferAddress),
    KEEP(t_LCD_SetFrameSize), KEEP(t_LCD_SetBurstLength), KEEP(t_LCD_SetContrastPrescaler),
    KEEP(t_LCD_SetContrastPolarity), KEEP(t_LCD_SetContrastValue), KEEP(t_LCD_EnableContrast)};
}  // namespace

// Makes no LCD call itself, so the host's first call finds the controller as start-up left it.
int main()
{
    setUpConsole();
    keepLinked(keep);
    return 0;
}
