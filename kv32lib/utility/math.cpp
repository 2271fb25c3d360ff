// Small arithmetic helpers.

#include "math.h"

unsigned int min(unsigned int a, unsigned int b)
{
    return (a < b) ? a : b;
}
