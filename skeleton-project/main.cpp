// Skeleton program: the frame that every program starts with, alone.
// Configures the debug port, prints the banner and returns; the start-up
// code then idles.

#include <board.h>
#include <peripherals/dbgu/dbgu.h>
#include <peripherals/pio/pio.h>
#include <utility/stdio.h>

namespace {

// Debug port pins
const Pin pinsDbgu[] = {PINS_DEBUG_PORT};

} // namespace

int main(void)
{
    PIO_Configure(pinsDbgu, sizeof(pinsDbgu) / sizeof(pinsDbgu[0]));
    DBGU_Configure(DBGU_MODE_8N1, CONSOLE_BITRATE, BOARD_MASTER_CLOCK);
    printf("-- Skeleton Project 1.4 --\n\r");
    return 0;
}
