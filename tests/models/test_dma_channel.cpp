// The peripheral DMA channel on its own, as the card interface and the SPI
// controller carry it: each register kept apart and read back (counters 16
// bits wide), the directions each access refuses, the transfer control with
// its enable and disable bits and the status that shows them, and a direction
// moving through its current buffer into the next one.
#include <gtest/gtest.h>

#include <cstdint>

#include "chip/dma_channel.hpp"

namespace kv32 {
namespace {

// The channel's registers as the firmware addresses them (from the block's base).
constexpr std::uint32_t RPR = 0x100, RCR = 0x104, TPR = 0x108, TCR = 0x10C, RNPR = 0x110, RNCR = 0x114,
                        TNPR = 0x118, TNCR = 0x11C, PTCR = 0x120, PTSR = 0x124;
constexpr std::uint32_t RXTEN = 1u << 0, RXTDIS = 1u << 1, TXTEN = 1u << 8, TXTDIS = 1u << 9;

struct DmaChannelTest : ::testing::Test {
    DmaChannel dma;

    std::uint32_t rd(std::uint32_t off)
    {
        std::uint32_t v = 0xDEADBEEF;
        EXPECT_TRUE(dma.read(off, v)) << std::hex << off;
        return v;
    }
    void wr(std::uint32_t off, std::uint32_t v) { EXPECT_TRUE(dma.write(off, v)) << std::hex << off; }
};

TEST_F(DmaChannelTest, EachRegisterKeepsItsOwnValueAndCountersKeepTheirLow16Bits)
{
    struct Case {
        std::uint32_t offset, written, readBack;
    } cases[] = {
        {RPR, 0x89ABCDEF, 0x89ABCDEF}, {RCR, 0x00012345, 0x2345}, {TPR, 0xFEDCBA98, 0xFEDCBA98},
        {TCR, 0xFFFF0001, 0x0001},     {RNPR, 0x20000004, 0x20000004}, {RNCR, 0x0001FFFF, 0xFFFF},
        {TNPR, 0x00300100, 0x00300100}, {TNCR, 0x80000100, 0x0100},
    };
    for (const Case& c : cases) EXPECT_EQ(rd(c.offset), 0u) << std::hex << c.offset << " after reset";
    // All written first, then all read: a write that lands in another
    // register shows.
    for (const Case& c : cases) wr(c.offset, c.written);
    for (const Case& c : cases) EXPECT_EQ(rd(c.offset), c.readBack) << std::hex << c.offset;
}

TEST_F(DmaChannelTest, AccessesThatAreNotTheChannelsAreRefused)
{
    std::uint32_t v = 0;
    EXPECT_FALSE(dma.read(PTCR, v)) << "transfer control is write-only";
    EXPECT_FALSE(dma.write(PTSR, RXTEN | TXTEN)) << "transfer status is read-only";
    EXPECT_EQ(rd(PTSR), 0u) << "and the refused write changed nothing";
    for (std::uint32_t off : {0x00u, 0xFCu, 0x102u, 0x128u, 0x200u}) {
        EXPECT_FALSE(dma.read(off, v)) << std::hex << off;
        EXPECT_FALSE(dma.write(off, 1)) << std::hex << off;
    }
}

TEST_F(DmaChannelTest, TransferControlSwitchesEachDirectionAndStatusShowsIt)
{
    // In turn, from both directions off.
    struct Step {
        std::uint32_t ptcr, ptsr;
        const char* what;
    } steps[] = {
        {RXTEN, RXTEN, "receive on"},
        {TXTEN, RXTEN | TXTEN, "transmit on, receive stays on"},
        {0, RXTEN | TXTEN, "no bit: nothing changes"},
        {~(RXTEN | RXTDIS | TXTEN | TXTDIS), RXTEN | TXTEN, "the other bits change nothing"},
        {RXTEN | RXTDIS, TXTEN, "disable wins over enable in one write"},
        {RXTEN | TXTDIS, RXTEN, "one direction on, the other off in one write"},
        {TXTEN | TXTDIS, RXTEN, "transmit: disable wins"},
        {RXTDIS | TXTDIS, 0, "both off, as drivers stop the channel"},
        {RXTEN | TXTEN, RXTEN | TXTEN, "both on, as drivers start it"},
    };
    for (const Step& s : steps) {
        wr(PTCR, s.ptcr);
        EXPECT_EQ(rd(PTSR), s.ptsr) << s.what;
        EXPECT_EQ(dma.rx.on, (s.ptsr & RXTEN) != 0) << s.what;
        EXPECT_EQ(dma.tx.on, (s.ptsr & TXTEN) != 0) << s.what;
    }
}

// One direction's registers and its place in the channel.
struct DirectionCase {
    const char* name;
    DmaChannel::Direction DmaChannel::*direction;
    std::uint32_t pr, cr, npr, ncr;
    std::uint32_t otherPr, otherCr;  // the other direction's current pair
};
constexpr DirectionCase kDirections[] = {
    {"receive", &DmaChannel::rx, RPR, RCR, RNPR, RNCR, TPR, TCR},
    {"transmit", &DmaChannel::tx, TPR, TCR, TNPR, TNCR, RPR, RCR},
};

TEST_F(DmaChannelTest, ADirectionRunsThroughItsCurrentBufferIntoTheNextOne)
{
    for (const DirectionCase& d : kDirections) {
        dma = {};
        DmaChannel::Direction& dir = dma.*d.direction;
        wr(d.pr, 0x00300000), wr(d.cr, 4);
        wr(d.npr, 0x00300100), wr(d.ncr, 6);
        EXPECT_EQ(dir.left(), 10u) << d.name;

        dir.advance(3, 4);  // three words
        dir.reload();
        EXPECT_EQ(rd(d.pr), 0x0030000Cu) << d.name << ": one word left, nothing chains in";
        EXPECT_EQ(rd(d.cr), 1u) << d.name;
        EXPECT_EQ(rd(d.ncr), 6u) << d.name;

        dir.advance(1, 4);
        dir.reload();
        EXPECT_EQ(rd(d.pr), 0x00300100u) << d.name << ": the next buffer took over";
        EXPECT_EQ(rd(d.cr), 6u) << d.name;
        EXPECT_EQ(rd(d.npr), 0x00300100u) << d.name << ": the next pointer stays";
        EXPECT_EQ(rd(d.ncr), 0u) << d.name;
        EXPECT_EQ(dir.left(), 6u) << d.name;

        dir.advance(6, 1);  // six bytes
        dir.reload();
        EXPECT_EQ(rd(d.pr), 0x00300106u) << d.name << ": nothing queued: the pointer stays past the last unit";
        EXPECT_EQ(rd(d.cr), 0u) << d.name;
        EXPECT_EQ(dir.left(), 0u) << d.name;

        EXPECT_EQ(rd(d.otherPr), 0u) << d.name << ": the other direction did not move";
        EXPECT_EQ(rd(d.otherCr), 0u) << d.name;
    }
}

}  // namespace
}  // namespace kv32
