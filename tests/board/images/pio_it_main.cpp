// Pin-change dispatch check image: the pin-interrupt module linked in, with
// C entry points the host calls. main sets up the console and the
// dispatcher and returns; the host then registers pins from `pins` (which it
// writes) with one of three recording handlers and drives the lines.

#include <board.h>
#include "test_image.h"
#include <peripherals/dbgu/dbgu.h>
#include <peripherals/pio/pio.h>
#include <peripherals/pio/pio_it.h>
#include <utility/stdio.h>

extern "C" {
Pin pins[8];                              // Pin descriptors the host writes
volatile unsigned int calls[3];           // calls of handler n
volatile unsigned int levels[3];          // PIO_Get of the pin at the last call
const Pin* volatile lastPin[3];           // pin passed at the last call

void t_record(unsigned int n, const Pin* pPin)
{
    calls[n] = calls[n] + 1;
    levels[n] = PIO_Get(pPin);
    lastPin[n] = pPin;
}
void t_handler0(const Pin* pPin) { t_record(0, pPin); }
void t_handler1(const Pin* pPin) { t_record(1, pPin); }
void t_handler2(const Pin* pPin) { t_record(2, pPin); }

void t_PIO_InitializeInterrupts(unsigned int priority) { PIO_InitializeInterrupts(priority); }
void t_PIO_ConfigureIt(unsigned int pin, unsigned int handler)
{
    static void (*const handlers[3])(const Pin*) = {t_handler0, t_handler1, t_handler2};
    PIO_ConfigureIt(&pins[pin], handlers[handler]);
}
void t_PIO_EnableIt(unsigned int pin) { PIO_EnableIt(&pins[pin]); }
unsigned char t_PIO_Configure(unsigned int pin) { return PIO_Configure(&pins[pin], 1); }
}

namespace {

void* const volatile keep[] = {KEEP(t_PIO_InitializeInterrupts), KEEP(t_PIO_ConfigureIt), KEEP(t_PIO_EnableIt),
                               KEEP(t_PIO_Configure)};
}  // namespace

int main()
{
    setUpConsole();
    keepLinked(keep);
    return 0;
}
