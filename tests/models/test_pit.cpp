// Periodic interval timer model, driven directly: register writes, virtual time,
// status reads and the interrupt line.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "chip/pit.hpp"

namespace kv32 {
namespace {

// The block's registers as the firmware addresses them.
constexpr std::uint32_t MR = 0x00, SR = 0x04, PIVR = 0x08, PIIR = 0x0C;
constexpr std::uint32_t EN = 1u << 24, IEN = 1u << 25;

constexpr std::uint64_t kMck = 99'328'000;

struct BoardClocks : Clocks {
    BoardClocks() { set(198'656'000, kMck, 48'000'000); }
};

struct PitTest : ::testing::Test {
    Scheduler sched;
    BoardClocks clocks;
    bool line = false;
    std::vector<std::pair<Picos, bool>> edges;  // every change of the line
    Pit pit{sched, clocks, [this](bool level) {
                if (level != line) edges.emplace_back(sched.now(), level);
                line = level;
            }};

    std::uint32_t rd(std::uint32_t off)
    {
        std::uint32_t v = 0xDEADBEEF;
        EXPECT_TRUE(pit.read(off, v)) << "offset " << off;
        return v;
    }
    void wr(std::uint32_t off, std::uint32_t v) { EXPECT_TRUE(pit.write(off, v)) << "offset " << off; }
    static Picos mck(std::uint64_t cycles) { return picosForCycles(cycles, kMck); }
    static std::uint32_t cpiv(std::uint32_t v) { return v & 0xFFFFF; }
    static std::uint32_t picnt(std::uint32_t v) { return v >> 20; }

    // What the firmware's PIT_Init(1000, 99) does, at an instant that is not 0 and
    // not on a master clock edge, so that a model anchored at 0 would show.
    Picos initAt(Picos t, std::uint32_t piv = 6188)
    {
        sched.advanceTo(t);
        wr(MR, piv);
        wr(MR, rd(MR) | EN);
        return t;
    }
};

TEST_F(PitTest, ResetStateIsDisabledWithMaximalPeriod)
{
    EXPECT_EQ(rd(MR), 0xFFFFFu);
    sched.advanceTo(picosFromSeconds(1.0));
    EXPECT_EQ(rd(SR), 0u);
    EXPECT_EQ(rd(PIIR), 0u);
    EXPECT_EQ(pit.stableUntil(PIVR), kNever);
    EXPECT_FALSE(line);
}

// "From 0 to PIV, then 0": a period is PIV + 1 counts of 16 master clock cycles.
// The firmware's 6188 at 99.328 MHz is therefore 99 024 cycles, not 1 ms.
TEST_F(PitTest, PeriodIsPivPlusOneCountsOfSixteenMasterCycles)
{
    Picos t0 = initAt(123'456'789);
    Picos wrap = t0 + mck(6189 * 16);

    sched.advanceTo(t0 + mck(100 * 16) - 1);
    EXPECT_EQ(cpiv(rd(PIIR)), 99u);
    sched.advanceTo(t0 + mck(100 * 16));
    EXPECT_EQ(cpiv(rd(PIIR)), 100u);

    sched.advanceTo(wrap - 1);
    EXPECT_EQ(rd(SR), 0u);
    EXPECT_EQ(rd(PIIR), 6188u);
    sched.advanceTo(wrap);
    EXPECT_EQ(rd(SR), 1u);
    EXPECT_EQ(rd(PIIR), 1u << 20);
}

TEST_F(PitTest, OneSecondHoldsOneThousandAndThreePeriods)
{
    Picos t0 = initAt(777'000);
    sched.advanceTo(t0 + picosFromSeconds(1.0));
    // 99 328 000 cycles = 6 208 000 counts = 1003 x 6189 + 433.
    std::uint32_t v = rd(PIVR);
    EXPECT_EQ(picnt(v), 1003u);
    EXPECT_EQ(cpiv(v), 433u);
    // The read cleared the status and PICNT, not the count.
    EXPECT_EQ(rd(SR), 0u);
    EXPECT_EQ(rd(PIVR), 433u);
}

TEST_F(PitTest, ValueReadClearsAndImageReadDoesNot)
{
    Picos t0 = initAt(5'000, 99);  // 100 counts a period
    sched.advanceTo(t0 + mck(3 * 100 * 16 + 5 * 16));
    EXPECT_EQ(rd(PIIR), (3u << 20) | 5);
    EXPECT_EQ(rd(PIIR), (3u << 20) | 5);
    EXPECT_EQ(rd(SR), 1u);
    EXPECT_EQ(rd(PIVR), (3u << 20) | 5);
    EXPECT_EQ(rd(SR), 0u);
    EXPECT_EQ(rd(PIIR), 5u);
    // Periods missed after the read are counted from 0 again.
    sched.advanceTo(t0 + mck(5 * 100 * 16 + 5 * 16));
    EXPECT_EQ(picnt(rd(PIVR)), 2u);
}

TEST_F(PitTest, PicntIsTwelveBitsAndWraps)
{
    Picos t0 = initAt(1'000, 0);  // PIV 0: the count stays 0 and wraps every count
    sched.advanceTo(t0 + mck((4096 + 5) * 16));
    std::uint32_t v = rd(PIVR);
    EXPECT_EQ(picnt(v), 5u);
    EXPECT_EQ(cpiv(v), 0u);
}

TEST_F(PitTest, InterruptLineIsStatusAndEnable)
{
    Picos t0 = initAt(10'000, 99);
    auto end = [&](std::uint64_t k) { return t0 + mck(k * 100 * 16); };  // end of period k
    wr(MR, rd(MR) | IEN);  // PIT_EnableIT: the count goes on
    EXPECT_FALSE(line);

    sched.advanceTo(end(3));
    ASSERT_EQ(edges.size(), 1u);
    EXPECT_EQ(edges[0], std::make_pair(end(1), true));

    rd(PIVR);  // acknowledges
    EXPECT_FALSE(line);
    sched.advanceTo(end(4) - 1);
    EXPECT_FALSE(line);
    sched.advanceTo(end(4));
    EXPECT_TRUE(line);

    // LowLevelInit's read-modify-write of the mode: the line drops, the status
    // stays and the timer keeps counting.
    wr(MR, rd(MR) & ~IEN);
    EXPECT_FALSE(line);
    EXPECT_EQ(rd(SR), 1u);
    sched.advanceTo(end(6));
    EXPECT_EQ(picnt(rd(PIIR)), 3u);

    // Enabling the interrupt with a period pending raises the line at once.
    wr(MR, rd(MR) | IEN);
    EXPECT_TRUE(line);
}

TEST_F(PitTest, DisablingStopsAndZeroesTheCount)
{
    Picos t0 = initAt(42'000, 99);
    Picos period = mck(100 * 16);
    sched.advanceTo(t0 + 2 * period + period / 2);
    wr(MR, 99);  // enable cleared
    EXPECT_EQ(rd(PIIR), 2u << 20);  // count 0, periods kept
    EXPECT_EQ(rd(SR), 1u);

    sched.advanceTo(t0 + 50 * period);
    EXPECT_EQ(rd(PIVR), 2u << 20);
    EXPECT_EQ(rd(PIIR), 0u);

    Picos t1 = sched.now();
    wr(MR, 99 | EN);
    sched.advanceTo(t1 + period - 1);
    EXPECT_EQ(rd(SR), 0u);
    sched.advanceTo(t1 + period);
    EXPECT_EQ(rd(SR), 1u);
}

TEST_F(PitTest, NewPeriodBelowTheCountWrapsOnTheNextCount)
{
    Picos t0 = initAt(3'000, 6188);
    sched.advanceTo(t0 + mck(3000 * 16));
    ASSERT_EQ(rd(PIIR), 3000u);
    Picos t1 = sched.now();
    wr(MR, 1000 | EN);
    sched.advanceTo(t1 + mck(16) - 1);
    EXPECT_EQ(rd(SR), 0u);
    sched.advanceTo(t1 + mck(16));
    EXPECT_EQ(rd(PIVR), 1u << 20);
    sched.advanceTo(t1 + mck(16 + 1001 * 16));
    EXPECT_EQ(rd(PIVR), 1u << 20);
}

// The count keeps its value and its position within the divide-by-16 across a
// master clock change, and continues at the new rate.
TEST_F(PitTest, MasterClockChangeKeepsTheCount)
{
    Picos t0 = initAt(900'000);
    Picos tc = t0 + mck(1000 * 16 + 8);
    sched.advanceTo(tc);  // no access before the change: the model must fold the old rate in

    constexpr std::uint64_t kSlower = kMck / 2;
    clocks.set(kMck, kSlower, 48'000'000);
    EXPECT_EQ(rd(PIIR), 1000u);

    Picos wrap = tc + picosForCycles((6189 - 1000) * 16 - 8, kSlower);
    sched.advanceTo(wrap - 1);
    EXPECT_EQ(rd(SR), 0u);
    EXPECT_EQ(rd(PIIR), 6188u);
    sched.advanceTo(wrap);
    EXPECT_EQ(rd(SR), 1u);
}

TEST_F(PitTest, StableUntilGivesTheNextCount)
{
    Picos t0 = initAt(31'000);
    sched.advanceTo(t0 + mck(16 * 7 + 3));
    std::uint32_t before = rd(PIIR);
    Picos next = pit.stableUntil(PIIR);
    EXPECT_EQ(next, t0 + mck(16 * 8));
    EXPECT_EQ(pit.stableUntil(PIVR), next);
    sched.advanceTo(next - 1);
    EXPECT_EQ(rd(PIIR), before);
    sched.advanceTo(next);
    EXPECT_EQ(rd(PIIR), before + 1);
    EXPECT_EQ(pit.stableUntil(SR), t0 + mck(6189 * 16));
}

TEST_F(PitTest, RefusesUndefinedOffsetsAndWrongDirections)
{
    struct Case {
        std::uint32_t offset;
        bool write;
    };
    const Case cases[] = {
        {SR, true}, {PIVR, true}, {PIIR, true},       // read-only registers
        {0x10, false}, {0x10, true}, {0x02, false},  // not registers of the block
        {0xFC, false},
    };
    for (const Case& c : cases) {
        std::uint32_t v = 0;
        bool ok = c.write ? pit.write(c.offset, 0) : pit.read(c.offset, v);
        EXPECT_FALSE(ok) << (c.write ? "write " : "read ") << c.offset;
    }
    EXPECT_EQ(rd(MR), 0xFFFFFu);  // the refused writes changed nothing
}

}  // namespace
}  // namespace kv32
