// Argument checks of the drivers.
//
// The message is written piece by piece rather than formatted by printf:
// a check that fails in an interrupt handler then needs no formatting buffer
// on top of the stack of the code it interrupted (the slot-tester's
// NOR-flash image has no room for two).

#include "assert.h"
#include "stdio.h"

void SanityCheckFailed(const char *pSource, int line)
{
    char digits[12];
    unsigned int value = (line < 0) ? 0u - (unsigned int) line : (unsigned int) line;
    int i = sizeof(digits) - 1;
    digits[i] = 0;
    do {
        digits[--i] = (char) ('0' + value % 10);
        value /= 10;
    } while (value != 0);
    if (line < 0) {
        digits[--i] = '-';
    }
    fputs("Sanity check failed at ", stdout);
    fputs(pSource, stdout);
    fputc(':', stdout);
    fputs(&digits[i], stdout);
    fputs("\n\r", stdout);
    while (1) {
    }
}
