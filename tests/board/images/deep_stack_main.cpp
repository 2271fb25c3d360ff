// An image whose stacks cannot fit: NOR-flash layout, its zero-initialised
// data leaving less room below the stack top than one printf call chain
// takes. Built only by its test, which expects the build to refuse it.
#include <utility/stdio.h>

static char filler[3400];

int main()
{
    filler[0] = 1;
    printf("%x\n\r", static_cast<unsigned>(filler[sizeof filler - 1]));
    for (;;) {
    }
}
