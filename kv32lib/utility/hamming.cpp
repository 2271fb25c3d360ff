// Hamming code of NAND page data: 3 code bytes per 256-byte block.
//
// A size that is not a multiple of 256 is taken as its whole blocks only:
// the loops run while a full block remains, so the trailing bytes are
// neither read nor covered, and no code byte beyond 3 per whole block is
// read or written.

#include "hamming.h"

namespace {

const uint32_t BLOCK_SIZE = 256;
const uint32_t CODE_SIZE = 3;

// Number of set bits of one byte, counted one bit at a time.
uint8_t CountBitsInByte(uint8_t byte)
{
    uint8_t count = 0;

    while (byte != 0) {
        if ((byte & 1) != 0) {
            count++;
        }
        byte >>= 1;
    }
    return count;
}

// Number of set bits of the 3 code bytes (0 to 24).
uint8_t CountBitsInCode256(const uint8_t *code)
{
    return CountBitsInByte(code[0]) + CountBitsInByte(code[1]) + CountBitsInByte(code[2]);
}

// Code of the 256 bytes at data into code[0..2].
void Compute256(const uint8_t *data, uint8_t *code)
{
    uint8_t columnSum = 0;
    uint8_t oddLineCode = 0;
    uint8_t evenLineCode = 0;
    uint8_t oddColumnCode = 0;
    uint8_t evenColumnCode = 0;

    // Line parities: the parity of a byte is the low bit of its bit count.
    for (uint32_t i = 0; i < BLOCK_SIZE; i++) {
        columnSum ^= data[i];
        if ((CountBitsInByte(data[i]) & 1) != 0) {
            oddLineCode ^= static_cast<uint8_t>(i);
            evenLineCode ^= static_cast<uint8_t>(255 - i);
        }
    }

    // Column parities from the bits of the column sum.
    for (uint8_t j = 0; j < 8; j++) {
        if ((columnSum & (1u << j)) != 0) {
            oddColumnCode ^= j;
            evenColumnCode ^= static_cast<uint8_t>(7 - j);
        }
    }

    // Four rounds, each inserting one odd/even pair per byte, most
    // significant first: byte 0 takes line bits 7-4, byte 1 line bits 3-0,
    // byte 2 column bits 2-0 and then a pair of zeros.
    code[0] = 0;
    code[1] = 0;
    code[2] = 0;
    for (int round = 0; round < 4; round++) {
        int high = 7 - round;
        int low = 3 - round;
        code[0] = static_cast<uint8_t>((code[0] << 2)
                                       | (((oddLineCode >> high) & 1) << 1)
                                       | ((evenLineCode >> high) & 1));
        code[1] = static_cast<uint8_t>((code[1] << 2)
                                       | (((oddLineCode >> low) & 1) << 1)
                                       | ((evenLineCode >> low) & 1));
        code[2] = static_cast<uint8_t>(code[2] << 2);
        if (low > 0) {
            int column = low - 1;
            code[2] |= static_cast<uint8_t>((((oddColumnCode >> column) & 1) << 1)
                                            | ((evenColumnCode >> column) & 1));
        }
    }

    code[0] = static_cast<uint8_t>(~code[0]);
    code[1] = static_cast<uint8_t>(~code[1]);
    code[2] = static_cast<uint8_t>(~code[2]);
}

// Checks one block against its stored code; corrects a single wrong data
// bit. Returns one of the HAMMING_RESULT_ values.
uint8_t Verify256(uint8_t *data, const uint8_t *storedCode)
{
    uint8_t computedCode[CODE_SIZE];
    uint8_t difference[CODE_SIZE];

    Compute256(data, computedCode);
    difference[0] = computedCode[0] ^ storedCode[0];
    difference[1] = computedCode[1] ^ storedCode[1];
    difference[2] = computedCode[2] ^ storedCode[2];

    if ((difference[0] == 0) && (difference[1] == 0) && (difference[2] == 0)) {
        return HAMMING_RESULT_NO_ERROR;
    }

    switch (CountBitsInCode256(difference)) {
    case 11: {
        // The odd bits of the difference spell the position of the wrong
        // bit: the byte index in the line bits, the bit number in the
        // column bits.
        uint8_t byte = static_cast<uint8_t>((difference[0] & 0x80)
                                            | ((difference[0] << 1) & 0x40)
                                            | ((difference[0] << 2) & 0x20)
                                            | ((difference[0] << 3) & 0x10)
                                            | ((difference[1] >> 4) & 0x08)
                                            | ((difference[1] >> 3) & 0x04)
                                            | ((difference[1] >> 2) & 0x02)
                                            | ((difference[1] >> 1) & 0x01));
        uint8_t bit = static_cast<uint8_t>(((difference[2] >> 5) & 0x04)
                                           | ((difference[2] >> 4) & 0x02)
                                           | ((difference[2] >> 3) & 0x01));
        data[byte] ^= static_cast<uint8_t>(1u << bit);
        return HAMMING_RESULT_CORRECTED;
    }
    case 1:
        return HAMMING_RESULT_ECC_ERROR;
    default:
        return HAMMING_RESULT_UNCORRECTABLE;
    }
}

} // namespace

void Hamming_Compute256x(const uint8_t *data, uint32_t size, uint8_t *code)
{
    while (size >= BLOCK_SIZE) {
        Compute256(data, code);
        data += BLOCK_SIZE;
        code += CODE_SIZE;
        size -= BLOCK_SIZE;
    }
}

uint8_t Hamming_Verify256x(uint8_t *data, uint32_t size, const uint8_t *code)
{
    uint8_t result = HAMMING_RESULT_NO_ERROR;

    while (size >= BLOCK_SIZE) {
        uint8_t blockResult = Verify256(data, code);
        if (blockResult == HAMMING_RESULT_CORRECTED) {
            result = HAMMING_RESULT_CORRECTED;
        }
        else if (blockResult != HAMMING_RESULT_NO_ERROR) {
            return blockResult;
        }
        data += BLOCK_SIZE;
        code += CODE_SIZE;
        size -= BLOCK_SIZE;
    }
    return result;
}
