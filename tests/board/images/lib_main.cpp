// Library check image: the console, pin, interrupt, LED and memory functions
// linked in, with C entry points the host calls directly. main sets up the
// console as every program does and returns; the host then calls in.

#include <board.h>
#include "test_image.h"
#include <board_memories.h>
#include <peripherals/aic/aic.h>
#include <peripherals/dbgu/dbgu.h>
#include <peripherals/pio/pio.h>
#include <utility/led.h>
#include <utility/math.h>
#include <utility/stdio.h>
#include <utility/string.h>

extern "C" {
unsigned char scratch[512];      // buffers the host fills and reads
Pin pinScratch[4];               // Pin lists the host writes
volatile unsigned int handled;   // handler calls

unsigned char t_PIO_Configure(const Pin* list, unsigned int size) { return PIO_Configure(list, size); }
void t_PIO_Set(const Pin* pin) { PIO_Set(pin); }
void t_PIO_Clear(const Pin* pin) { PIO_Clear(pin); }
unsigned char t_PIO_Get(const Pin* pin) { return PIO_Get(pin); }
unsigned char t_PIO_GetOutputDataStatus(const Pin* pin) { return PIO_GetOutputDataStatus(pin); }
void t_handler() { handled = handled + 1; }
void t_AIC_ConfigureIT(unsigned int source, unsigned int mode) { AIC_ConfigureIT(source, mode, t_handler); }
void t_AIC_EnableIT(unsigned int source) { AIC_EnableIT(source); }
void t_AIC_DisableIT(unsigned int source) { AIC_DisableIT(source); }
unsigned char t_LED_Configure(unsigned int led) { return LED_Configure(led); }
unsigned char t_LED_Set(unsigned int led) { return LED_Set(led); }
unsigned char t_LED_Clear(unsigned int led) { return LED_Clear(led); }
unsigned char t_LED_Toggle(unsigned int led) { return LED_Toggle(led); }
unsigned int t_min(unsigned int a, unsigned int b) { return min(a, b); }
unsigned char t_DBGU_GetChar() { return DBGU_GetChar(); }
void t_DBGU_Configure(unsigned int mode, unsigned int baudrate, unsigned int mck) { DBGU_Configure(mode, baudrate, mck); }
unsigned char t_BOARD_GetRemap() { return BOARD_GetRemap(); }
int t_fputc(int c, unsigned int handle) { return fputc(c, reinterpret_cast<FILE*>(handle)); }
int t_fputs(const char* s, unsigned int handle) { return fputs(s, reinterpret_cast<FILE*>(handle)); }
}

namespace {

// Keeps the entry points and the host's buffers in the image (the link drops
// whatever nothing refers to).
void* const volatile keep[] = {
    KEEP(printf), KEEP(vfprintf), KEEP(vsnprintf), KEEP(vsprintf), KEEP(memcpy), KEEP(memset),
    KEEP(t_PIO_Configure), KEEP(t_PIO_Set), KEEP(t_PIO_Clear), KEEP(t_PIO_Get), KEEP(t_PIO_GetOutputDataStatus),
    KEEP(t_AIC_ConfigureIT), KEEP(t_AIC_EnableIT), KEEP(t_AIC_DisableIT), KEEP(t_LED_Configure), KEEP(t_LED_Set),
    KEEP(t_LED_Clear), KEEP(t_LED_Toggle), KEEP(t_min), KEEP(t_DBGU_GetChar), KEEP(t_DBGU_Configure),
    KEEP(t_BOARD_GetRemap), KEEP(t_fputc), KEEP(t_fputs), KEEP(scratch), KEEP(pinScratch)};
}  // namespace

int main()
{
    setUpConsole();
    keepLinked(keep);
    return 0;
}
