// Memory copy and fill through the ARM code: every alignment of the two
// addresses with lengths around the word size, the bytes around the area
// untouched, and the first argument returned.
#include "board_fixture.hpp"

namespace kv32::test {
namespace {

// Offsets into the image's scratch buffer: the source area takes bytes 0 to 63 and the destination
// area 128 to 191. The longest case ends at 8 + 3 + 24 = 35, so untouched bytes remain on both
// sides of it. Keep that sum below kArea when adding lengths.
constexpr std::uint32_t kSource = 0, kDestination = 128, kArea = 64, kAt = 8;
const std::uint32_t kLengths[] = {0, 1, 3, 4, 5, 7, 8, 13, 24};

class MemoryTest : public BoardTest {
protected:
    void SetUp() override
    {
        boot("test-lib-sram");
        runOk(ms(10));
    }

    // The step 13 is odd, so the 64 bytes all differ and a copy shifted by any offset shows up.
    // The seeds also matter: 0x80 and 0x11 give areas with no value in common, and 0x33 gives none
    // of the fill bytes used below, so a byte left unwritten always shows.
    static std::vector<std::uint8_t> pattern(std::uint8_t seed)
    {
        std::vector<std::uint8_t> p(kArea);
        for (std::uint32_t i = 0; i < kArea; ++i) p[i] = static_cast<std::uint8_t>(seed + 13 * i);
        return p;
    }
    std::uint32_t scratch(std::uint32_t offset) { return sym("scratch") + offset; }
};

TEST_F(MemoryTest, MemcpyCopiesExactlyItsBytesAtEveryAlignment)
{
    const std::vector<std::uint8_t> from = pattern(0x80), to = pattern(0x11);
    b().writeBytes(scratch(kSource), from.data(), kArea);
    for (std::uint32_t dst = 0; dst < 4; ++dst)
        for (std::uint32_t src = 0; src < 4; ++src)
            for (std::uint32_t num : kLengths) {
                // The destination is restored before each call; otherwise bytes left by the
                // previous length could hide a missing or an excess write.
                b().writeBytes(scratch(kDestination), to.data(), kArea);
                std::uint32_t d = scratch(kDestination + kAt + dst), s = scratch(kSource + kAt + src);
                EXPECT_EQ(b().call("memcpy", {d, s, num}), d);
                std::vector<std::uint8_t> expected = to;
                for (std::uint32_t i = 0; i < num; ++i) expected[kAt + dst + i] = from[kAt + src + i];
                ASSERT_EQ(b().readBytes(scratch(kDestination), kArea), expected)
                    << "destination +" << dst << ", source +" << src << ", " << num << " bytes";
            }
    // The source is written once, before the loops, so this one comparison covers all the calls.
    EXPECT_EQ(b().readBytes(scratch(kSource), kArea), from) << "the source changed";
}

TEST_F(MemoryTest, MemsetFillsWithTheLowByteAtEveryAlignment)
{
    // Values wider than a byte show whether the upper bits leak into the fill: 0x234 must store
    // 0x34, and 0xA5A5A580 must store 0x80 in each byte, not the word as it stands.
    struct {
        std::uint32_t value;
        std::uint8_t byte;
    } values[] = {{0x234, 0x34}, {0xFFFFFFFF, 0xFF}, {0, 0}, {0xA5A5A580, 0x80}};
    const std::vector<std::uint8_t> before = pattern(0x33);
    for (const auto& v : values)
        for (std::uint32_t at = 0; at < 4; ++at)
            for (std::uint32_t num : kLengths) {
                b().writeBytes(scratch(kDestination), before.data(), kArea);
                std::uint32_t p = scratch(kDestination + kAt + at);
                EXPECT_EQ(b().call("memset", {p, v.value, num}), p);
                std::vector<std::uint8_t> expected = before;
                for (std::uint32_t i = 0; i < num; ++i) expected[kAt + at + i] = v.byte;
                ASSERT_EQ(b().readBytes(scratch(kDestination), kArea), expected)
                    << "value " << std::hex << v.value << std::dec << ", start +" << at << ", " << num << " bytes";
            }
}

}  // namespace
}  // namespace kv32::test
