// Bus matrix model, driven directly: the remap, chip-select assignment and
// USB pull-up registers and the hooks the board wires to them.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "chip/matrix.hpp"

namespace kv32 {
namespace {

// The registers and bits as the board's description gives them, not the
// model's names: the remap control register, the chip-select assignment
// (chip select 1 to the SDRAM controller, 3 to the NAND flash logic) and the
// USB pull-up.
constexpr std::uint32_t kMrcr = 0x00, kEbiCsa = 0x30, kUsbPucr = 0x34;
constexpr std::uint32_t kCsaSdram = 1u << 1, kCsaNand = 1u << 3;
constexpr std::uint32_t kPullUp = 1u << 30;

struct MatrixTest : ::testing::Test {
    std::vector<bool> remaps, pullUps;
    std::vector<std::uint32_t> csas;
    Matrix matrix{Matrix::Hooks{[this](bool on) { remaps.push_back(on); },
                                [this](std::uint32_t v) { csas.push_back(v); },
                                [this](bool on) { pullUps.push_back(on); }}};

    std::uint32_t rd(std::uint32_t off)
    {
        std::uint32_t v = 0xDEADBEEF;
        EXPECT_TRUE(matrix.read(off, v)) << "offset " << off;
        return v;
    }
    void wr(std::uint32_t off, std::uint32_t v) { EXPECT_TRUE(matrix.write(off, v)) << "offset " << off; }
};

TEST_F(MatrixTest, RemapTakesEffectWhenBothMasterBitsAreSet)
{
    EXPECT_FALSE(matrix.remapped());
    wr(kMrcr, 1);  // instruction master only
    EXPECT_FALSE(matrix.remapped());
    EXPECT_TRUE(remaps.empty());
    wr(kMrcr, 3);
    EXPECT_TRUE(matrix.remapped());
    EXPECT_EQ(rd(kMrcr), 3u);
    wr(kMrcr, 3);  // already in force: the hook is not called again
    wr(kMrcr, 0xFFFFFFFF);
    EXPECT_EQ(rd(kMrcr), 3u);
    EXPECT_EQ(remaps, std::vector<bool>{true});
    wr(kMrcr, 2);  // one bit back to 0: the boot memory shows again
    EXPECT_FALSE(matrix.remapped());
    EXPECT_EQ(remaps, (std::vector<bool>{true, false}));
}

TEST_F(MatrixTest, ChipSelectAssignmentIsStoredAndReported)
{
    wr(kEbiCsa, kCsaSdram);
    wr(kEbiCsa, kCsaSdram | kCsaNand | 0x10000);
    EXPECT_EQ(rd(kEbiCsa), kCsaSdram | kCsaNand | 0x10000);
    EXPECT_EQ(matrix.chipSelects(), kCsaSdram | kCsaNand | 0x10000);
    EXPECT_EQ(csas, (std::vector<std::uint32_t>{kCsaSdram, kCsaSdram | kCsaNand | 0x10000}));
}

TEST_F(MatrixTest, UsbPullUpHookFollowsBit30Only)
{
    wr(kUsbPucr, 0x1);  // other bits: no pull-up change
    EXPECT_TRUE(pullUps.empty());
    wr(kUsbPucr, kPullUp);
    EXPECT_TRUE(matrix.pullUp());
    wr(kUsbPucr, kPullUp | 1);
    wr(kUsbPucr, 0);
    EXPECT_FALSE(matrix.pullUp());
    EXPECT_EQ(pullUps, (std::vector<bool>{true, false}));
    EXPECT_EQ(rd(kUsbPucr), 0u);
}

TEST_F(MatrixTest, WorksWithoutHooksAndRefusesUndefinedOffsets)
{
    Matrix bare{Matrix::Hooks{}};
    EXPECT_TRUE(bare.write(kMrcr, 3));
    EXPECT_TRUE(bare.write(kEbiCsa, 2));
    EXPECT_TRUE(bare.write(kUsbPucr, kPullUp));
    EXPECT_TRUE(bare.remapped());
    std::uint32_t v = 0;
    for (std::uint32_t off : {0x04u, 0x2Cu, 0x38u, 0x100u, 0x1FCu}) {
        EXPECT_FALSE(matrix.read(off, v)) << std::hex << off;
        EXPECT_FALSE(matrix.write(off, 0)) << std::hex << off;
    }
}

}  // namespace
}  // namespace kv32
