// External memory check image: the SDRAM and NAND bus set-up linked in, with
// C entry points the host calls directly, and a word test that uses the
// SDRAM through the core. main sets up the console as every program does and
// returns; the host then calls in.

#include <board.h>
#include "test_image.h"
#include <board_memories.h>

extern "C" {
void t_BOARD_ConfigureSdram() { BOARD_ConfigureSdram(); }
void t_BOARD_ConfigureNandFlash48MHz(unsigned int busWidth)
{
    BOARD_ConfigureNandFlash48MHz(static_cast<unsigned char>(busWidth));
}

// One word read through the core.
unsigned int t_read32(const volatile unsigned int* at) { return *at; }

// Writes `words` words from `at` (seed + 0x01000193 x index), then bytes
// over the first word, and reads all back. Returns how many words read back
// as written.
unsigned int t_wordTest(volatile unsigned int* at, unsigned int words, unsigned int seed)
{
    for (unsigned int i = 0; i < words; i++) at[i] = seed + 0x01000193u * i;
    volatile unsigned char* bytes = reinterpret_cast<volatile unsigned char*>(at);
    for (unsigned int b = 0; b < 4; b++) bytes[b] = static_cast<unsigned char>(seed >> (8 * b));
    unsigned int good = 0;
    for (unsigned int i = 0; i < words; i++) good += at[i] == seed + 0x01000193u * i ? 1 : 0;
    return good;
}
}

namespace {

void* const volatile keep[] = {KEEP(t_BOARD_ConfigureSdram), KEEP(t_BOARD_ConfigureNandFlash48MHz), KEEP(t_read32),
                               KEEP(t_wordTest)};
}  // namespace

int main()
{
    setUpConsole();
    keepLinked(keep);
    return 0;
}
