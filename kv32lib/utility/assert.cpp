// Argument checks of the drivers.

#include "assert.h"
#include "stdio.h"

void SanityCheckFailed(const char *pSource, int line)
{
    printf("Sanity check failed at %s:%d\n\r", pSource, line);
    while (1) {
    }
}
