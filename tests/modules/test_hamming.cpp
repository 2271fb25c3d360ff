// Hamming code of 256-byte blocks: codes against the code's definition,
// the correction of every single data bit, the refusal of every single code
// bit, double errors, several blocks and the sizes the loops must respect.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include <utility/hamming.h>

namespace {

using Block = std::array<uint8_t, 256>;
using Code = std::array<uint8_t, 3>;

Block RandomBlock(unsigned seed)
{
    std::mt19937 random(seed);
    Block block;
    for (auto& byte : block) byte = static_cast<uint8_t>(random());
    return block;
}

Code ComputeOne(const Block& block)
{
    Code code{};
    Hamming_Compute256x(block.data(), 256, code.data());
    return code;
}

// The code from its definition, bit by bit: line bit k is the parity of all
// data bits in the bytes whose index has bit k set (odd) or clear (even);
// column bit k the parity of all data bits whose bit number has bit k set
// (odd) or clear (even). Interleaved odd before even, stored inverted.
Code ReferenceCode(const Block& block)
{
    int oddLine[8] = {}, evenLine[8] = {}, oddColumn[3] = {}, evenColumn[3] = {};
    for (int i = 0; i < 256; ++i)
        for (int j = 0; j < 8; ++j) {
            int bit = (block[i] >> j) & 1;
            for (int k = 0; k < 8; ++k) ((i >> k) & 1 ? oddLine : evenLine)[k] ^= bit;
            for (int k = 0; k < 3; ++k) ((j >> k) & 1 ? oddColumn : evenColumn)[k] ^= bit;
        }
    auto pair = [](int odd, int even) { return (odd << 1) | even; };
    Code code{};
    for (int k = 0; k < 4; ++k) {
        code[0] = static_cast<uint8_t>(code[0] | pair(oddLine[7 - k], evenLine[7 - k]) << (6 - 2 * k));
        code[1] = static_cast<uint8_t>(code[1] | pair(oddLine[3 - k], evenLine[3 - k]) << (6 - 2 * k));
    }
    for (int k = 0; k < 3; ++k)
        code[2] = static_cast<uint8_t>(code[2] | pair(oddColumn[2 - k], evenColumn[2 - k]) << (6 - 2 * k));
    for (auto& byte : code) byte = static_cast<uint8_t>(~byte);
    return code;
}

struct KnownCode {
    const char* name;
    Block block;
    Code code;
};

Block Zeros() { return Block{}; }
Block Filled(uint8_t value) { Block b; b.fill(value); return b; }
Block Ramp() { Block b; for (int i = 0; i < 256; ++i) b[i] = static_cast<uint8_t>(i); return b; }
Block ZerosWith(int index, uint8_t value) { Block b{}; b[index] = value; return b; }

TEST(HammingCompute, KnownBlocksGiveTheirCodes)
{
    const KnownCode cases[] = {
        {"all 0x00", Zeros(), {0xFF, 0xFF, 0xFF}},
        {"all 0xFF", Filled(0xFF), {0xFF, 0xFF, 0xFF}},
        {"0, 1, ..., 255", Ramp(), {0xFF, 0xFF, 0xFF}},
        {"d[0] = 0x01", ZerosWith(0, 0x01), {0xAA, 0xAA, 0xAB}},
        {"d[255] = 0x80", ZerosWith(255, 0x80), {0x55, 0x55, 0x57}},
        {"d[0x5A] = 0x10", ZerosWith(0x5A, 0x10), {0x99, 0x66, 0x6B}},
    };
    for (const auto& c : cases) EXPECT_EQ(ComputeOne(c.block), c.code) << c.name;
}

TEST(HammingCompute, RandomBlocksMatchTheDefinition)
{
    for (unsigned seed = 1; seed <= 40; ++seed) {
        Block block = RandomBlock(seed);
        Code code = ComputeOne(block);
        EXPECT_EQ(code, ReferenceCode(block)) << "seed " << seed;
        EXPECT_EQ(code[2] & 0x03, 0x03) << "the two unused bits are stored as 1";
    }
}

TEST(HammingCompute, BlocksAreCodedBackToBackAndNothingBeyondIsWritten)
{
    std::vector<uint8_t> data(4 * 256);
    std::mt19937 random(7);
    for (auto& byte : data) byte = static_cast<uint8_t>(random());
    std::vector<uint8_t> code(12 + 4, 0x5C);

    Hamming_Compute256x(data.data(), 1024, code.data());

    for (int k = 0; k < 4; ++k) {
        Block block;
        std::copy(data.begin() + 256 * k, data.begin() + 256 * (k + 1), block.begin());
        Code expected = ReferenceCode(block);
        EXPECT_EQ((Code{code[3 * k], code[3 * k + 1], code[3 * k + 2]}), expected) << "block " << k;
    }
    for (int i = 12; i < 16; ++i) EXPECT_EQ(code[i], 0x5C) << "code byte " << i;
}

TEST(HammingCompute, SizeZeroWritesNothingAndAPartialBlockIsNotCoded)
{
    std::vector<uint8_t> data(256 + 44, 0x00);
    data[3] = 0x01;
    std::vector<uint8_t> code(6, 0x5C);

    Hamming_Compute256x(data.data(), 0, code.data());
    EXPECT_EQ(code, std::vector<uint8_t>(6, 0x5C));

    // 300 bytes: one whole block, the 44 bytes behind it are not covered.
    Hamming_Compute256x(data.data(), 300, code.data());
    Block first;
    std::copy(data.begin(), data.begin() + 256, first.begin());
    EXPECT_EQ((Code{code[0], code[1], code[2]}), ReferenceCode(first));
    EXPECT_EQ((std::vector<uint8_t>(code.begin() + 3, code.end())), std::vector<uint8_t>(3, 0x5C));
}

// A random block with its correct stored code; the tests damage either.
class HammingVerify : public ::testing::Test {
protected:
    Block original = RandomBlock(2024);
    Block data = original;
    Code stored = ComputeOne(original);

    uint8_t Verify() { return Hamming_Verify256x(data.data(), 256, stored.data()); }
};

TEST_F(HammingVerify, IntactBlockHasNoError)
{
    EXPECT_EQ(Verify(), HAMMING_RESULT_NO_ERROR);
    EXPECT_EQ(data, original);
}

TEST_F(HammingVerify, EverySingleDataBitIsCorrected)
{
    for (int byte = 0; byte < 256; ++byte)
        for (int bit = 0; bit < 8; ++bit) {
            data = original;
            data[byte] ^= static_cast<uint8_t>(1 << bit);
            ASSERT_EQ(Verify(), HAMMING_RESULT_CORRECTED) << "byte " << byte << " bit " << bit;
            ASSERT_EQ(data, original) << "byte " << byte << " bit " << bit;
        }
}

TEST_F(HammingVerify, EverySingleCodeBitIsACodeErrorAndTheDataStay)
{
    const Code good = stored;
    for (int bit = 0; bit < 24; ++bit) {
        stored = good;
        stored[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
        EXPECT_EQ(Verify(), HAMMING_RESULT_ECC_ERROR) << "code bit " << bit;
        EXPECT_EQ(data, original) << "code bit " << bit;
    }
}

TEST_F(HammingVerify, TwoWrongDataBitsAreUncorrectable)
{
    const int pairs[][4] = {
        {0, 0, 0, 1},      // same byte
        {0, 0, 255, 7},    // first and last bit of the block
        {0x5A, 4, 0xA5, 4},
        {17, 3, 18, 3},
        {100, 6, 200, 1},
    };
    for (const auto& p : pairs) {
        data = original;
        data[p[0]] ^= static_cast<uint8_t>(1 << p[1]);
        data[p[2]] ^= static_cast<uint8_t>(1 << p[3]);
        Block damaged = data;
        EXPECT_EQ(Verify(), HAMMING_RESULT_UNCORRECTABLE) << p[0] << "." << p[1] << " and " << p[2] << "." << p[3];
        EXPECT_EQ(data, damaged) << "nothing is flipped";
    }
}

TEST(HammingVerifyKnown, ADifferenceOfElevenBitsFlipsTheBitItNames)
{
    // A zero block against the code of d[0x5A] = 0x10, and the reverse.
    Block zeros{};
    const Code codeOf5A{0x99, 0x66, 0x6B};
    EXPECT_EQ(Hamming_Verify256x(zeros.data(), 256, codeOf5A.data()), HAMMING_RESULT_CORRECTED);
    EXPECT_EQ(zeros, ZerosWith(0x5A, 0x10));

    Block with5A = ZerosWith(0x5A, 0x10);
    const Code erased{0xFF, 0xFF, 0xFF};
    EXPECT_EQ(Hamming_Verify256x(with5A.data(), 256, erased.data()), HAMMING_RESULT_CORRECTED);
    EXPECT_EQ(with5A, Zeros());
}

TEST(HammingVerifyKnown, OnlyTheBitCountDecidesACorrection)
{
    // 11 differing bits that no single wrong bit gives (the line pairs of
    // code byte 0 both set, those of byte 1 both clear). The odd bits name
    // byte 0xF0, the column bits bit 6: flipped all the same.
    Block zeros{};
    const Code stored{0xFF ^ 0xFF, 0xFF ^ 0x00, 0xFF ^ 0xE0};  // 8 + 0 + 3 bits
    EXPECT_EQ(Hamming_Verify256x(zeros.data(), 256, stored.data()), HAMMING_RESULT_CORRECTED);
    EXPECT_EQ(zeros, ZerosWith(0xF0, 0x40));
}

// Several blocks: a check stops at the first block it cannot repair.
TEST(HammingVerifyBlocks, BlocksBeforeAStopStayCorrectedAndBlocksAfterItAreNotChecked)
{
    std::vector<uint8_t> original(3 * 256);
    std::mt19937 random(99);
    for (auto& byte : original) byte = static_cast<uint8_t>(random());
    std::vector<uint8_t> code(9);
    Hamming_Compute256x(original.data(), 768, code.data());

    struct Case {
        const char* name;
        std::vector<int> dataBits;   // bit numbers in the buffer, 8 per byte
        int codeBit;                 // -1: code intact
        uint8_t result;
        std::vector<int> leftFlipped;
    };
    const Case cases[] = {
        {"one bit in each block", {5, 256 * 8 + 100, 512 * 8 + 2047}, -1, HAMMING_RESULT_CORRECTED, {}},
        {"one bit, then two", {77, 256 * 8 + 3, 256 * 8 + 900}, -1, HAMMING_RESULT_UNCORRECTABLE,
         {256 * 8 + 3, 256 * 8 + 900}},
        {"one bit, code error in block 1, one bit in block 2", {77, 512 * 8 + 9}, 3 * 8 + 4,
         HAMMING_RESULT_ECC_ERROR, {512 * 8 + 9}},
        {"two bits in block 0 hide the rest", {1, 2, 512 * 8 + 9}, -1, HAMMING_RESULT_UNCORRECTABLE,
         {1, 2, 512 * 8 + 9}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> data = original;
        std::vector<uint8_t> stored = code;
        for (int bit : c.dataBits) data[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
        if (c.codeBit >= 0) stored[c.codeBit / 8] ^= static_cast<uint8_t>(1 << (c.codeBit % 8));

        EXPECT_EQ(Hamming_Verify256x(data.data(), 768, stored.data()), c.result) << c.name;

        std::vector<uint8_t> expected = original;
        for (int bit : c.leftFlipped) expected[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
        EXPECT_EQ(data, expected) << c.name;
    }
}

TEST(HammingVerifyBlocks, SizeZeroAndPartialBlocksCheckOnlyWholeBlocks)
{
    std::vector<uint8_t> data(256 + 100, 0x00);
    const Code erased{0xFF, 0xFF, 0xFF};
    // The code pointer is never read for size 0.
    EXPECT_EQ(Hamming_Verify256x(data.data(), 0, nullptr), HAMMING_RESULT_NO_ERROR);

    // 356 bytes: only the first block is checked against the 3 bytes given
    // (an allocation of exactly 3 code bytes: a read beyond is caught).
    std::vector<uint8_t> code(erased.begin(), erased.end());
    data[300] = 0x01;
    EXPECT_EQ(Hamming_Verify256x(data.data(), 356, code.data()), HAMMING_RESULT_NO_ERROR);
    EXPECT_EQ(data[300], 0x01);
}

}  // namespace
