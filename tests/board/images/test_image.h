// What every test image shares: the console set up as the programs' frame
// does, and the table of entry points the host calls, kept in the image.
#ifndef TEST_IMAGE_H
#define TEST_IMAGE_H

#include <board.h>
#include <peripherals/dbgu/dbgu.h>
#include <peripherals/pio/pio.h>

// An entry of a table of functions that the link must keep although nothing
// in the image calls them.
#define KEEP(f) reinterpret_cast<void*>(&f)

// Reads every entry of the table, so the functions it names stay linked.
template <unsigned N>
inline void keepLinked(void* const volatile (&table)[N])
{
    for (void* const volatile& f : table) {
        void* p = f;
        asm volatile("" : : "r"(p));
    }
}

// Debug port pins and the console at the programs' settings.
inline void setUpConsole()
{
    static const Pin pinsDbgu[] = {PINS_DEBUG_PORT};
    PIO_Configure(pinsDbgu, 1);
    DBGU_Configure(DBGU_MODE_8N1, CONSOLE_BITRATE, BOARD_MASTER_CLOCK);
}

#endif  // TEST_IMAGE_H
