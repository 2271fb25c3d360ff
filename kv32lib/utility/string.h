// Memory copy and fill, under the standard library's names (the compiler
// also calls them for structure copies and clears).
//
// Host build (KV32_HOST defined): the functions compile with the host
// compiler as kv32_memcpy and kv32_memset (renaming macros below; include
// this header after the host's standard headers).

#ifndef KV32_UTILITY_STRING_H
#define KV32_UTILITY_STRING_H

#if defined(KV32_HOST)
#include <cstddef>
#include <cstring>
#define memcpy  kv32_memcpy
#define memset  kv32_memset
#else
#include <stddef.h>
#endif

// Copies num bytes front to back; the areas must not overlap. Returns
// pDestination. Copies words when both addresses are word aligned.
extern "C" void *memcpy(void *pDestination, const void *pSource, size_t num);

// Fills num bytes with the low byte of value; returns pBuffer. Stores words
// when the address is word aligned.
extern "C" void *memset(void *pBuffer, int value, size_t num);

#endif // KV32_UTILITY_STRING_H
