// Hamming code of NAND page data: 22 parity bits per 256-byte block, stored
// as 3 bytes, that locate and correct one wrong bit per block and detect
// most other damage.
//
// Code of one block d[0..255], before inversion (Ok / Ek: bits of the odd /
// even line code, Ck / Dk: bits of the odd / even column code):
//
//     byte 0: O7 E7 O6 E6 O5 E5 O4 E4
//     byte 1: O3 E3 O2 E2 O1 E1 O0 E0
//     byte 2: C2 D2 C1 D1 C0 D0 0  0
//
// The odd line code is the XOR of the indexes i of the bytes with an odd
// number of set bits, the even line code the XOR of 255 - i for the same
// bytes; the odd column code is the XOR of the bit numbers j set in the XOR
// of all 256 bytes, the even column code the XOR of 7 - j. All three bytes
// are stored inverted, so erased flash (all 0xFF) carries a valid code
// 0xFF 0xFF 0xFF. The codes of consecutive blocks lie back to back: block k
// (data bytes 256k to 256k + 255) owns code bytes 3k to 3k + 2.
//
// Pure computation on the caller's buffers: no state, no messages, no
// tables; safe from any context.

#ifndef KV32_UTILITY_HAMMING_H
#define KV32_UTILITY_HAMMING_H

#include <stdint.h>

// Results of Hamming_Verify256x.
#define HAMMING_RESULT_NO_ERROR      0  // every block matches its code
#define HAMMING_RESULT_CORRECTED     1  // one wrong data bit in at least one block, flipped back
#define HAMMING_RESULT_ECC_ERROR     2  // a stored code differs in one bit; data left as they are
#define HAMMING_RESULT_UNCORRECTABLE 3  // a stored code differs in another pattern

// Writes the 3-byte code of each 256-byte block of data into code, which
// must hold 3 x size / 256 bytes. size is a multiple of 256 (0 writes
// nothing); the bytes of an incomplete last block are not covered and no
// code is written for them. Called by the ECC layer before programming a
// page.
void Hamming_Compute256x(const uint8_t *data, uint32_t size, uint8_t *code);

// Checks each 256-byte block of data against its stored code, block by
// block in order: a block whose computed code differs from the stored one
// in 11 bits has that one data bit flipped back in data; a difference of 1
// bit stops the check with HAMMING_RESULT_ECC_ERROR, any other non-zero
// difference with HAMMING_RESULT_UNCORRECTABLE (blocks before it stay
// corrected, blocks after it are not looked at). Otherwise returns
// HAMMING_RESULT_CORRECTED when a block was corrected, else
// HAMMING_RESULT_NO_ERROR. Same size rule as Hamming_Compute256x. Called
// by the ECC layer after reading a page.
uint8_t Hamming_Verify256x(uint8_t *data, uint32_t size, const uint8_t *code);

#endif // KV32_UTILITY_HAMMING_H
