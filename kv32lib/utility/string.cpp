// Memory copy and fill: whole words while the addresses allow it, then
// single bytes. An unaligned pair is handled byte by byte over its whole
// length (the head is not aligned first).

// These loops are the implementation of memcpy and memset: keep the
// compiler from turning them back into calls of the same functions.
#pragma GCC optimize("no-tree-loop-distribute-patterns")

#include "string.h"

namespace {

// A word that may alias any object.
typedef unsigned int __attribute__((may_alias)) Word;

inline bool IsWordAligned(const void *p)
{
    return (reinterpret_cast<size_t>(p) & 3) == 0;
}

} // namespace

extern "C" void *memcpy(void *pDestination, const void *pSource, size_t num)
{
    unsigned char *pDst = static_cast<unsigned char *>(pDestination);
    const unsigned char *pSrc = static_cast<const unsigned char *>(pSource);

    if (IsWordAligned(pDst) && IsWordAligned(pSrc) && (num > 3)) {
        while (num > 3) {
            *reinterpret_cast<Word *>(pDst) = *reinterpret_cast<const Word *>(pSrc);
            pDst += 4;
            pSrc += 4;
            num -= 4;
        }
    }
    while (num > 0) {
        *pDst++ = *pSrc++;
        num--;
    }
    return pDestination;
}

extern "C" void *memset(void *pBuffer, int value, size_t num)
{
    unsigned char *pDst = static_cast<unsigned char *>(pBuffer);
    unsigned char fill = static_cast<unsigned char>(value);

    if (IsWordAligned(pDst) && (num > 3)) {
        Word word = fill * 0x01010101u;
        while (num > 3) {
            *reinterpret_cast<Word *>(pDst) = word;
            pDst += 4;
            num -= 4;
        }
    }
    while (num > 0) {
        *pDst++ = fill;
        num--;
    }
    return pBuffer;
}
