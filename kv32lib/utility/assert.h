// Argument checks of the drivers. A failed check prints
// "Sanity check failed at %s:%d\n\r" with the module's source path
// ("../kv32lib/" + directory + module name without extension) and the line
// of the check, then halts in an endless loop (interrupts stay as they were).
//
//     SANITY_CHECK(time != 0, "peripherals/rtt/rtt", 89);
//     SANITY_CHECK(pMci != 0, "peripherals/mci/mci", __LINE__);

#ifndef KV32_UTILITY_ASSERT_H
#define KV32_UTILITY_ASSERT_H

#define SANITY_CHECK(condition, module, line) \
    do { \
        if (!(condition)) { \
            SanityCheckFailed("../kv32lib/" module, (line)); \
        } \
    } while (0)

// Prints the failed-check message for pSource and line, then halts.
[[noreturn]] void SanityCheckFailed(const char *pSource, int line);

#endif // KV32_UTILITY_ASSERT_H
