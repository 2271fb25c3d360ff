// Debug traces: the short unprefixed texts that the USB core, the class
// drivers and the USB programs print while they work. They are compiled in
// only when the library is built with KV32_TRACE defined to 1 (the trace
// flavour of the library, chosen per image); otherwise DEBUG_TRACE expands
// to nothing that runs, but its arguments are still type checked.
//
// Warnings, errors and the programs' own messages do not use this macro:
// they are printed in every build.

#ifndef KV32_UTILITY_TRACE_H
#define KV32_UTILITY_TRACE_H

#include <utility/stdio.h>

#if defined(KV32_TRACE) && KV32_TRACE
#define DEBUG_TRACE_ENABLED 1
#define DEBUG_TRACE(...) printf(__VA_ARGS__)
#else
#define DEBUG_TRACE_ENABLED 0
#define DEBUG_TRACE(...) \
    do { \
        if (0) { \
            printf(__VA_ARGS__); \
        } \
    } while (0)
#endif

#endif // KV32_UTILITY_TRACE_H
