// Memory copy and fill on the host: every alignment of destination and
// source and every short length against a byte-by-byte reference, with the
// bytes around the area checked untouched, and the cases that matter by name.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <vector>

#include <utility/string.h>

namespace {

// Checks kv32_memcpy and kv32_memset against plain byte loops. The sweeps prepare one area for the
// call under test and a second with the expected result, then compare the whole 64 bytes, so a
// stray write before or after the target fails as surely as a wrong byte inside it. The named
// tests repeat single cases with fixed numbers.
constexpr std::size_t kSize = 64;

// A word-aligned area filled with a pattern that differs byte by byte.
struct alignas(8) Area {
    unsigned char bytes[kSize];
    explicit Area(unsigned char seed)
    {
        // The sum is cut to a byte. Since 7 is odd, the 64 values in one area are all different:
        // with seed 0x11, byte 8 is 0x11 + 56 = 0x49.
        for (std::size_t i = 0; i < kSize; ++i) bytes[i] = static_cast<unsigned char>(seed + 7 * i);
    }
};

TEST(Memcpy, EveryAlignmentAndShortLengthCopiesExactlyTheBytes)
{
    // Offsets start at 8 and the longest case ends at 8 + 3 + 21 = 32, which leaves at least 8
    // bytes in front and 32 behind to catch stray writes.
    for (std::size_t dst = 0; dst < 4; ++dst)
        for (std::size_t src = 0; src < 4; ++src)
            for (std::size_t num = 0; num <= 21; ++num) {
                Area to(0x11), from(0x80), expected(0x11);
                // With seeds 0x11 and 0x80 a source byte never equals the destination byte it
                // replaces at these offsets, so a byte that was not copied shows up.
                for (std::size_t i = 0; i < num; ++i) expected.bytes[8 + dst + i] = from.bytes[8 + src + i];
                void* r = kv32_memcpy(to.bytes + 8 + dst, from.bytes + 8 + src, num);
                EXPECT_EQ(r, to.bytes + 8 + dst);
                for (std::size_t i = 0; i < kSize; ++i)
                    ASSERT_EQ(to.bytes[i], expected.bytes[i])
                        << "byte " << i << ", destination +" << dst << ", source +" << src << ", " << num << " bytes";
            }
}

TEST(Memcpy, AlignedToUnalignedGivesTheSameResult)
{
    Area from(0x40), to(0);
    kv32_memcpy(to.bytes + 1, from.bytes, 13);
    for (std::size_t i = 0; i < 13; ++i) EXPECT_EQ(to.bytes[1 + i], from.bytes[i]) << i;
    // Bytes 0 and 14 are the direct neighbours of the 13 bytes written at 1 to 13.
    EXPECT_EQ(to.bytes[0], Area(0).bytes[0]);
    EXPECT_EQ(to.bytes[14], Area(0).bytes[14]);
}

TEST(Memcpy, ZeroBytesWritesNothingAndReturnsTheDestination)
{
    Area from(1), to(2);
    EXPECT_EQ(kv32_memcpy(to.bytes + 4, from.bytes, 0), to.bytes + 4);
    for (std::size_t i = 0; i < kSize; ++i) EXPECT_EQ(to.bytes[i], Area(2).bytes[i]);
}

// The value goes in as an int and only its low byte may reach memory: 0x234 fills with 0x34, and
// -1 with 0xFF.
struct FillCase {
    int value;
    unsigned char byte;
};

void PrintTo(const FillCase& c, std::ostream* os)
{
    *os << "value " << (c.value < 0 ? "-" : "") << "0x" << std::hex << std::abs(c.value) << " fills with 0x" << int(c.byte)
        << std::dec;
}

class Memset : public ::testing::TestWithParam<FillCase> {};

TEST_P(Memset, EveryAlignmentAndShortLengthFillsWithTheLowByte)
{
    for (std::size_t at = 0; at < 4; ++at)
        for (std::size_t num = 0; num <= 21; ++num) {
            Area area(0x33), expected(0x33);
            for (std::size_t i = 0; i < num; ++i) expected.bytes[8 + at + i] = GetParam().byte;
            EXPECT_EQ(kv32_memset(area.bytes + 8 + at, GetParam().value, num), area.bytes + 8 + at);
            for (std::size_t i = 0; i < kSize; ++i)
                ASSERT_EQ(area.bytes[i], expected.bytes[i]) << "byte " << i << ", start +" << at << ", " << num << " bytes";
        }
}

INSTANTIATE_TEST_SUITE_P(Values, Memset,
                         ::testing::Values(FillCase{0x234, 0x34}, FillCase{-1, 0xFF}, FillCase{0, 0}, FillCase{0x80, 0x80},
                                           FillCase{0x12345601, 0x01}),
                         [](const ::testing::TestParamInfo<FillCase>& info) {
                             const int v = info.param.value;
                             std::ostringstream name;
                             name << (v < 0 ? "ValueMinus0x" : "Value0x") << std::hex << std::abs(v);
                             return name.str();
                         });

TEST(MemsetNamed, ValueAbove255OnAnAlignedEightByteBuffer)
{
    Area area(0);
    // Spreading 0x234 over a word without first cutting it to 0x34 would carry the 2 into the
    // neighbouring bytes.
    kv32_memset(area.bytes, 0x234, 8);
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(area.bytes[i], 0x34) << i;
    EXPECT_EQ(area.bytes[8], Area(0).bytes[8]);
}

}  // namespace
