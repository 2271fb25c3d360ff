// Spare-area layouts and their marker and code accessors.
//
// Both code routines always move exactly numEccBytes bytes, whatever the
// page size of the chip: the caller's spare buffer must reach the highest
// position the layout lists (byte 63 for nandSpareScheme2048).

#include "NandSpareScheme.h"

const NandSpareScheme nandSpareScheme256 = {
    5,
    3, {0, 1, 2},
    4, {3, 4, 6, 7}
};

const NandSpareScheme nandSpareScheme512 = {
    5,
    6, {0, 1, 2, 3, 6, 7},
    8, {8, 9, 10, 11, 12, 13, 14, 15}
};

const NandSpareScheme nandSpareScheme2048 = {
    0,
    24, {40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51,
         52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63},
    38, { 2,  3,  4,  5,  6,  7,  8,  9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
         21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39}
};

void NandSpareScheme_ReadBadBlockMarker(const NandSpareScheme *scheme,
                                        const uint8_t *spare,
                                        uint8_t *marker)
{
    *marker = spare[scheme->badBlockMarkerPosition];
}

void NandSpareScheme_WriteBadBlockMarker(const NandSpareScheme *scheme,
                                         uint8_t *spare,
                                         uint8_t marker)
{
    spare[scheme->badBlockMarkerPosition] = marker;
}

void NandSpareScheme_ReadEcc(const NandSpareScheme *scheme,
                             const uint8_t *spare,
                             uint8_t *ecc)
{
    for (uint8_t i = 0; i < scheme->numEccBytes; i++) {
        ecc[i] = spare[scheme->eccBytesPositions[i]];
    }
}

void NandSpareScheme_WriteEcc(const NandSpareScheme *scheme,
                              uint8_t *spare,
                              const uint8_t *ecc)
{
    for (uint8_t i = 0; i < scheme->numEccBytes; i++) {
        spare[scheme->eccBytesPositions[i]] = ecc[i];
    }
}
