// Layouts of a NAND page's spare area: where the bad-block marker and the
// error-correcting code bytes lie, and the routines that read and write
// them in a spare-area buffer of the caller. The three layouts are constant
// data; the routines touch only the buffer they are given.

#ifndef KV32_MEMORIES_NANDFLASH_NANDSPARESCHEME_H
#define KV32_MEMORIES_NANDFLASH_NANDSPARESCHEME_H

#include <stdint.h>

// Largest number of code bytes and of free bytes a layout can list.
#define NANDSPARESCHEME_MAXECCBYTES   24
#define NANDSPARESCHEME_MAXEXTRABYTES 38

// One spare-area layout; every position is a byte offset from the start of
// the spare area. Entries beyond the counts are 0.
struct NandSpareScheme {
    uint8_t badBlockMarkerPosition;
    uint8_t numEccBytes;
    // Offset of each code byte, in code order (code k is byte k of the
    // code buffer: 3 bytes per 256 data bytes, in block order).
    uint8_t eccBytesPositions[NANDSPARESCHEME_MAXECCBYTES];
    uint8_t numExtraBytes;
    // Offset of each byte left free for user data, in order.
    uint8_t extraBytesPositions[NANDSPARESCHEME_MAXEXTRABYTES];
};

// 256-byte pages, 8-byte spare: code at 0-2, marker at 5, free 3, 4, 6, 7.
extern const NandSpareScheme nandSpareScheme256;
// 512-byte pages, 16-byte spare: code at 0-3, 6, 7, marker at 5, free 8-15.
extern const NandSpareScheme nandSpareScheme512;
// 2048-byte pages, 64-byte spare: marker at 0, free 2-39, code k at 40 + k.
// Also the layout of every model whose geometry comes from its ID bytes.
extern const NandSpareScheme nandSpareScheme2048;

// Stores the spare byte at the marker position into *marker.
void NandSpareScheme_ReadBadBlockMarker(const NandSpareScheme *scheme,
                                        const uint8_t *spare,
                                        uint8_t *marker);

// Stores marker at the marker position of spare; no other byte changes.
void NandSpareScheme_WriteBadBlockMarker(const NandSpareScheme *scheme,
                                         uint8_t *spare,
                                         uint8_t marker);

// Gathers the numEccBytes code bytes of spare, in code order, into ecc.
void NandSpareScheme_ReadEcc(const NandSpareScheme *scheme,
                             const uint8_t *spare,
                             uint8_t *ecc);

// Scatters the first numEccBytes bytes of ecc to their positions in spare;
// no other byte changes.
void NandSpareScheme_WriteEcc(const NandSpareScheme *scheme,
                              uint8_t *spare,
                              const uint8_t *ecc);

#endif // KV32_MEMORIES_NANDFLASH_NANDSPARESCHEME_H
