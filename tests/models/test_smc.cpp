// Static memory controller model, driven directly: the four timing registers
// of each of the eight chip selects, their reset values, the bits they keep,
// and the timings decoded as the devices on the bus read them.
#include <gtest/gtest.h>

#include <cstdint>

#include "chip/smc.hpp"

namespace kv32 {
namespace {

// Checks a register model purely through reads and writes, with no CPU and no clock. Googletest
// builds a fresh fixture for each test, so each one starts from a newly constructed Smc at its
// reset values. rd and wr fail the test when the model refuses an offset, and the tests compare
// what reads back with what timing() decodes from the same registers.
struct SmcTest : ::testing::Test {
    Smc smc;

    std::uint32_t rd(std::uint32_t off)
    {
        // The filler matches none of the values these tests expect, so a read that reports success
        // without storing anything still fails its comparison.
        std::uint32_t v = 0xDEADBEEF;
        EXPECT_TRUE(smc.read(off, v)) << "offset " << off;
        return v;
    }
    void wr(std::uint32_t off, std::uint32_t v) { EXPECT_TRUE(smc.write(off, v)) << "offset " << off; }
};

TEST_F(SmcTest, EveryChipSelectStartsAtTheResetValues)
{
    for (unsigned cs = 0; cs < Smc::kChipSelects; ++cs) {
        EXPECT_EQ(rd(Smc::setup(cs)), 0x01010101u) << "chip select " << cs;
        EXPECT_EQ(rd(Smc::pulse(cs)), 0x01010101u) << "chip select " << cs;
        EXPECT_EQ(rd(Smc::cycle(cs)), 0x00030003u) << "chip select " << cs;
        EXPECT_EQ(rd(Smc::mode(cs)), 0x10002003u) << "chip select " << cs;
    }
}

TEST_F(SmcTest, ChipSelectThreeRegistersSitAtTheBoardsOffsets)
{
    EXPECT_EQ(Smc::setup(3), 0x30u);
    EXPECT_EQ(Smc::pulse(3), 0x34u);
    EXPECT_EQ(Smc::cycle(3), 0x38u);
    EXPECT_EQ(Smc::mode(3), 0x3Cu);
}

TEST_F(SmcTest, RegistersKeepOnlyTheirFields)
{
    // All ones shows which bits survive: 6 in each setup byte, 7 in each pulse byte, 9 in each
    // half of the cycle register, and scattered fields in the mode register.
    wr(Smc::setup(5), 0xFFFFFFFF);
    wr(Smc::pulse(5), 0xFFFFFFFF);
    wr(Smc::cycle(5), 0xFFFFFFFF);
    wr(Smc::mode(5), 0xFFFFFFFF);
    EXPECT_EQ(rd(Smc::setup(5)), 0x3F3F3F3Fu);
    EXPECT_EQ(rd(Smc::pulse(5)), 0x7F7F7F7Fu);
    EXPECT_EQ(rd(Smc::cycle(5)), 0x01FF01FFu);
    EXPECT_EQ(rd(Smc::mode(5)), 0x311F3133u);
}

TEST_F(SmcTest, ChipSelectsAreIndependent)
{
    // All selects are written before the first is read back, so two that shared storage would show
    // the later number. Select 2, for example, gets 0x00020002.
    for (unsigned cs = 0; cs < Smc::kChipSelects; ++cs) wr(Smc::cycle(cs), 0x10000 * cs + cs);
    for (unsigned cs = 0; cs < Smc::kChipSelects; ++cs) {
        EXPECT_EQ(rd(Smc::cycle(cs)), 0x10000 * cs + cs);
        EXPECT_EQ(smc.timing(cs).cycle, 0x10000 * cs + cs);
        EXPECT_EQ(rd(Smc::setup(cs)), Smc::kSetupReset);
    }
}

TEST_F(SmcTest, DecodesTheNandTimings)
{
    // Setup and pulse hold one field per byte, lowest first: NWE, NCS write, NRD, NCS read.
    wr(Smc::setup(3), 0x00010001);
    wr(Smc::pulse(3), 0x04030302);
    wr(Smc::cycle(3), 0x00070004);
    wr(Smc::mode(3), 0x00010003);
    const Smc::Timing& t = smc.timing(3);
    EXPECT_EQ(t.nweSetup(), 1u);
    EXPECT_EQ(t.ncsWriteSetup(), 0u);
    EXPECT_EQ(t.nrdSetup(), 1u);
    EXPECT_EQ(t.ncsReadSetup(), 0u);
    EXPECT_EQ(t.nwePulse(), 2u);
    EXPECT_EQ(t.ncsWritePulse(), 3u);
    EXPECT_EQ(t.nrdPulse(), 3u);
    EXPECT_EQ(t.ncsReadPulse(), 4u);
    EXPECT_EQ(t.writeCycle(), 4u);
    EXPECT_EQ(t.readCycle(), 7u);
    EXPECT_TRUE(t.readByStrobe());
    EXPECT_TRUE(t.writeByStrobe());
    EXPECT_EQ(t.dataBusBits(), 8u);
    EXPECT_EQ(t.floatCycles(), 1u);
    // Bits 12 and 13 choose the bus width: 0 gives 8 bits, 1 gives 16, and both 2 and 3 give 32.
    wr(Smc::mode(3), 0x00011003);
    EXPECT_EQ(smc.timing(3).dataBusBits(), 16u);
    wr(Smc::mode(3), 0x00012003);
    EXPECT_EQ(smc.timing(3).dataBusBits(), 32u);
    wr(Smc::mode(3), 0x00013000);
    EXPECT_EQ(smc.timing(3).dataBusBits(), 32u);
    EXPECT_FALSE(smc.timing(3).readByStrobe());
}

TEST_F(SmcTest, RefusesOffsetsPastTheEightChipSelects)
{
    std::uint32_t v = 0;
    for (std::uint32_t off : {0x80u, 0x84u, 0x100u, 0x1FCu}) {
        EXPECT_FALSE(smc.read(off, v)) << std::hex << off;
        EXPECT_FALSE(smc.write(off, 0)) << std::hex << off;
    }
}

}  // namespace
}  // namespace kv32
