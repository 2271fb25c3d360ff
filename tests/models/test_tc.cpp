// Timer/counter channel 0 model, driven directly: register writes, virtual time,
// status reads and the interrupt line.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "chip/tc.hpp"

namespace kv32 {
namespace {

// The block's registers as the firmware addresses them.
constexpr std::uint32_t CCR = 0x00, CMR = 0x04, CV = 0x10, RA = 0x14, RB = 0x18, RC = 0x1C, SR = 0x20,
                        IER = 0x24, IDR = 0x28, IMR = 0x2C, BCR = 0xC0, BMR = 0xC4;
// Command bits for CCR. They can be combined in one write, so CLKEN | SWTRG enables the clock and
// triggers the count together.
constexpr std::uint32_t CLKEN = 1, CLKDIS = 2, SWTRG = 4;
// MCK2 and SLOW are values of the clock selection field in CMR: 0 counts every second master clock
// cycle, 4 counts each slow clock cycle. CPCTRG is a separate mode bit, so it is ORed onto either.
constexpr std::uint32_t MCK2 = 0, SLOW = 4, CPCTRG = 1u << 14;
constexpr std::uint32_t COVFS = 1u << 0, CPCS = 1u << 4, CLKSTA = 1u << 16;

constexpr std::uint64_t kMck = 99'328'000;

// Both helpers turn a cycle count into virtual time. Tests convert the total number of cycles
// since the start rather than adding up single periods, so rounding cannot accumulate: slow(8192)
// is 8192 / 32768 s, exactly a quarter second.
Picos slow(std::uint64_t cycles) { return picosForCycles(cycles, 32768); }
Picos mck(std::uint64_t cycles) { return picosForCycles(cycles, kMck); }

struct BoardClocks : Clocks {
    BoardClocks() { set(198'656'000, kMck, 48'000'000); }
};

struct Bench {
    // Declaration order matters. tc is built from sched and clocks, and its callback uses line and
    // rises, so all four must be constructed before it and destroyed after it.
    Scheduler sched;
    BoardClocks clocks;
    bool line = false;
    std::vector<Picos> rises;
    TimerCounter tc{sched, clocks,
                    [this](bool level) {
                        // Only a low to high step is recorded, so a repeated high report adds no
                        // entry. The old level has to be compared before the next statement
                        // overwrites it.
                        if (level && !line) rises.push_back(sched.now());
                        line = level;
                    }};

    // The channel's peripheral clock input, as the power manager switches it.
    void pmcClock(bool on) { tc.setClock({.on = on, .hz = kMck}); }

    std::uint32_t rd(std::uint32_t off)
    {
        // A nonzero filler makes a read that succeeds without storing a value show up, where a
        // zero could pass for a real register value.
        std::uint32_t v = 0xDEADBEEF;
        EXPECT_TRUE(tc.read(off, v)) << "offset " << off;
        return v;
    }
    void wr(std::uint32_t off, std::uint32_t v) { EXPECT_TRUE(tc.write(off, v)) << "offset " << off; }

    // The firmware's TC_Configure, then RC and TC_Start at time t.
    Picos startAt(Picos t, std::uint32_t mode, std::uint32_t rc)
    {
        sched.advanceTo(t);
        wr(CCR, CLKDIS);
        // Masks every interrupt source, so a test that wants the line must write IER after
        // startAt, not before.
        wr(IDR, 0xFFFFFFFF);
        // Read for its side effect: it clears events left from an earlier run, which would
        // otherwise raise the line as soon as they are enabled.
        rd(SR);
        wr(CMR, mode);
        wr(RC, rc);
        // Enable and trigger take effect at time t, so the returned t is the instant of count 0
        // and expected times are measured from it.
        wr(CCR, CLKEN | SWTRG);
        return t;
    }
};

struct TcTest : ::testing::Test, Bench {};

TEST_F(TcTest, ResetStateIsStopped)
{
    EXPECT_EQ(rd(CMR), 0u);
    EXPECT_EQ(rd(SR), 0u);
    EXPECT_EQ(rd(IMR), 0u);
    sched.advanceTo(picosFromSeconds(1.0));
    EXPECT_EQ(rd(CV), 0u);
    EXPECT_EQ(tc.stableUntil(CV), kNever);
}

// The first-steps program's set-up: slow clock, CPCTRG, RC 8192, the compare
// interrupt; its handler reads the status at each interrupt.
TEST_F(TcTest, RcOf8192OnTheSlowClockInterruptsFourTimesASecond)
{
    ASSERT_EQ(slow(8192), kPicosPerSecond / 4);
    Picos t0 = startAt(3'141'593, SLOW | CPCTRG, 8192);
    wr(IER, CPCS);
    for (std::uint64_t k = 1; k <= 8; ++k) {
        Picos due = t0 + slow(8192 * k);
        // One picosecond before the compare the line must still be low, which pins the edge to its
        // exact time.
        sched.advanceTo(due - 1);
        EXPECT_FALSE(line) << "period " << k;
        sched.advanceTo(due);
        ASSERT_TRUE(line) << "period " << k;
        // This read also acknowledges the interrupt. Without it CPCS would stay set, the line
        // would stay high, and the next period's low check would fail.
        EXPECT_EQ(rd(SR), CPCS | CLKSTA);
        EXPECT_FALSE(line);
    }
    EXPECT_EQ(rises.size(), 8u);
}

TEST_F(TcTest, WithCpctrgTheCounterRunsFromZeroToRcMinusOne)
{
    Picos t0 = startAt(1'000, SLOW | CPCTRG, 8192);
    sched.advanceTo(t0 + slow(4096));
    EXPECT_EQ(rd(CV), 4096u);
    sched.advanceTo(t0 + slow(8191));
    EXPECT_EQ(rd(CV), 8191u);
    sched.advanceTo(t0 + slow(8192));
    EXPECT_EQ(rd(CV), 0u);
    // Three whole periods pass in one step, leaving 17 counts. The three compares since the start
    // show as a single CPCS bit.
    sched.advanceTo(t0 + slow(3 * 8192 + 17));
    EXPECT_EQ(rd(CV), 17u);
    EXPECT_EQ(rd(SR), CPCS | CLKSTA);  // no overflow: the counter never wrapped
}

TEST_F(TcTest, WithoutCpctrgTheCounterPassesRcAndWraps)
{
    Picos t0 = startAt(1'000, MCK2, 8192);
    // One count takes two master clock cycles, so count 8192 falls 16384 cycles after t0.
    auto at = [&](std::uint64_t counts) { return t0 + mck(2 * counts); };
    sched.advanceTo(at(8192) - 1);
    EXPECT_EQ(rd(SR), CLKSTA);
    sched.advanceTo(at(8192));
    EXPECT_EQ(rd(CV), 8192u);
    EXPECT_EQ(rd(SR), CPCS | CLKSTA);
    sched.advanceTo(at(65535));
    EXPECT_EQ(rd(CV), 65535u);
    EXPECT_EQ(rd(SR), CLKSTA);
    sched.advanceTo(at(65536));
    EXPECT_EQ(rd(CV), 0u);
    EXPECT_EQ(rd(SR), COVFS | CLKSTA);
    // The second compare comes a full wrap after the first, at 65536 + 8192 = 73728 counts,
    // because reaching RC did not restart the counter.
    sched.advanceTo(at(65536 + 8192));
    EXPECT_EQ(rd(SR), CPCS | CLKSTA);
}

TEST_F(TcTest, RcZeroWithCpctrgGivesAFullWrapPeriod)
{
    Picos t0 = startAt(0, MCK2 | CPCTRG, 0);
    // The counter starts equal to RC, yet the status stays free of CPCS up to count 65535. The
    // match comes only when the count returns to 0, together with the overflow.
    sched.advanceTo(t0 + mck(2 * 65535));
    EXPECT_EQ(rd(SR), CLKSTA);
    sched.advanceTo(t0 + mck(2 * 65536));
    EXPECT_EQ(rd(SR), COVFS | CPCS | CLKSTA);
    EXPECT_EQ(rd(CV), 0u);
}

TEST_F(TcTest, SoftwareTriggerRestartsFromZero)
{
    Picos t0 = startAt(2'000, SLOW | CPCTRG, 8192);
    wr(IER, CPCS);
    sched.advanceTo(t0 + slow(5000));
    ASSERT_EQ(rd(CV), 5000u);
    Picos t1 = sched.now();
    wr(CCR, SWTRG);
    EXPECT_EQ(rd(CV), 0u);
    sched.advanceTo(t0 + slow(8192));  // where the first period would have ended
    EXPECT_FALSE(line);
    // The trigger came at 5000 counts, so the compare moves from 8192 to 13192 counts after t0.
    sched.advanceTo(t1 + slow(8192));
    EXPECT_TRUE(line);
    ASSERT_EQ(rises.size(), 1u);
    EXPECT_EQ(rises[0], t1 + slow(8192));
}

TEST_F(TcTest, BlockSyncTriggersTheChannel)
{
    Picos t0 = startAt(0, SLOW | CPCTRG, 8192);
    sched.advanceTo(t0 + slow(300));
    wr(BCR, 1);
    EXPECT_EQ(rd(CV), 0u);
    sched.advanceTo(sched.now() + slow(10));
    EXPECT_EQ(rd(CV), 10u);
}

// What the first-steps program's button 2 does: CCR 2 stops the channel, CCR 5
// restarts it from 0.
TEST_F(TcTest, ClockDisableStopsTheCounterUntilTheNextTrigger)
{
    Picos t0 = startAt(0, SLOW | CPCTRG, 8192);
    wr(IER, CPCS);
    sched.advanceTo(t0 + slow(3000));
    wr(CCR, CLKDIS);
    EXPECT_EQ(rd(SR), 0u);  // CLKSTA dropped
    EXPECT_EQ(tc.stableUntil(CV), kNever);
    // Ten seconds would hold 40 compare periods, so a channel that was still counting could not go
    // unnoticed.
    sched.advanceTo(t0 + 10 * kPicosPerSecond);
    EXPECT_EQ(rd(CV), 3000u);
    EXPECT_TRUE(rises.empty());

    wr(CCR, CLKEN);  // enabled, not triggered: still holds
    EXPECT_EQ(rd(SR), CLKSTA);
    sched.advanceTo(sched.now() + kPicosPerSecond);
    EXPECT_EQ(rd(CV), 3000u);

    Picos t1 = sched.now();
    // The restart gives a full period of 8192 counts, not the 5192 that were left when the clock
    // was disabled.
    wr(CCR, CLKEN | SWTRG);
    EXPECT_EQ(rd(CV), 0u);
    sched.advanceTo(t1 + slow(8192));
    ASSERT_EQ(rises.size(), 1u);
    EXPECT_EQ(rises[0], t1 + slow(8192));
}

TEST_F(TcTest, TriggerWithTheClockDisabledResetsWithoutStarting)
{
    Picos t0 = startAt(0, SLOW, 8192);
    sched.advanceTo(t0 + slow(100));
    // With both bits in one write, the trigger still zeroes the count of 100, but the disable
    // keeps the counter from running.
    wr(CCR, CLKDIS | SWTRG);
    EXPECT_EQ(rd(CV), 0u);
    sched.advanceTo(t0 + kPicosPerSecond);
    EXPECT_EQ(rd(CV), 0u);
    EXPECT_EQ(rd(SR), 0u);
    wr(CCR, CLKEN);  // that trigger does not count once the clock is back
    sched.advanceTo(t0 + 2 * kPicosPerSecond);
    EXPECT_EQ(rd(CV), 0u);
}

TEST_F(TcTest, ClockSelectionChangeWhileCountingKeepsTheCount)
{
    Picos t0 = startAt(0, 3, 0);  // master clock / 128
    // 1407 cycles is 10 counts plus 127 of the 128 cycles needed for the next one.
    sched.advanceTo(t0 + mck(128 * 10 + 127));
    Picos t1 = sched.now();
    // The count of 10 carries over but the 127 cycles of divider progress do not: count 11 comes
    // two full cycles after the change, not one.
    wr(CMR, MCK2);
    EXPECT_EQ(rd(CV), 10u);
    sched.advanceTo(t1 + mck(2) - 1);
    EXPECT_EQ(rd(CV), 10u);
    sched.advanceTo(t1 + mck(2));
    EXPECT_EQ(rd(CV), 11u);
}

TEST(TcClockSelection, EachSelectionCountsItsClock)
{
    struct Case {
        std::uint32_t select;
        std::uint64_t hz;   // source clock
        std::uint64_t div;  // source cycles per count (0: does not count)
    };
    const Case cases[] = {
        {0, kMck, 2}, {1, kMck, 8}, {2, kMck, 32}, {3, kMck, 128}, {4, 32768, 1},
        {5, kMck, 0}, {6, kMck, 0}, {7, kMck, 0},  // external clocks, not connected
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.select);
        // A new bench for each selection starts virtual time and the channel afresh, so startAt
        // can use the same start time every time.
        Bench b;
        Picos t0 = b.startAt(777'777, c.select, 0);
        if (c.div == 0) {
            b.sched.advanceTo(t0 + kPicosPerSecond);
            EXPECT_EQ(b.rd(CV), 0u);
            continue;
        }
        // The first count checks the starting phase, the thousandth the divisor over a long run.
        // For selection 3 they fall at 128 and 128000 cycles.
        for (std::uint64_t n : {1u, 1000u}) {
            b.sched.advanceTo(t0 + picosForCycles(n * c.div, c.hz) - 1);
            EXPECT_EQ(b.rd(CV), n - 1);
            b.sched.advanceTo(t0 + picosForCycles(n * c.div, c.hz));
            EXPECT_EQ(b.rd(CV), n);
        }
    }
}

// The count and the position within the divide-by-2 carry over a master clock
// change; the rest of the period runs at the new rate.
TEST_F(TcTest, MasterClockChangeMidCountKeepsTheCount)
{
    Picos t0 = startAt(5'555, MCK2 | CPCTRG, 50000);
    wr(IER, CPCS);
    // 40001 cycles is 20000 counts and half of the next, so the clock changes in the middle of a
    // count.
    Picos tc1 = t0 + mck(2 * 20000 + 1);
    sched.advanceTo(tc1);  // no access before the change

    constexpr std::uint64_t kSlower = kMck / 2;
    clocks.set(kMck, kSlower, 48'000'000);
    EXPECT_EQ(rd(CV), 20000u);

    // 30000 counts remain, or 60000 cycles, less the one already spent at the old rate: 59999
    // cycles at the slower clock.
    Picos due = tc1 + picosForCycles(2 * 30000 - 1, kSlower);
    sched.advanceTo(due - 1);
    EXPECT_FALSE(line);
    EXPECT_EQ(rd(CV), 49999u);
    sched.advanceTo(due);
    EXPECT_TRUE(line);
    EXPECT_EQ(rd(CV), 0u);
}

TEST_F(TcTest, SlowClockSelectionIgnoresMasterClockChanges)
{
    Picos t0 = startAt(0, SLOW | CPCTRG, 8192);
    wr(IER, CPCS);
    sched.advanceTo(t0 + slow(1000));
    clocks.set(18'432'000, 18'432'000, 0);
    sched.advanceTo(t0 + slow(8192));
    ASSERT_EQ(rises.size(), 1u);
    EXPECT_EQ(rises[0], t0 + slow(8192));
}

TEST_F(TcTest, WithoutItsPeripheralClockTheChannelDoesNotCount)
{
    // Register writes are still accepted with this clock off, as wr checks. The start is
    // remembered, and counting begins from 0 when the clock comes on at t1.
    pmcClock(false);
    Picos t0 = startAt(0, SLOW | CPCTRG, 8192);
    wr(IER, CPCS);
    sched.advanceTo(t0 + kPicosPerSecond);
    EXPECT_EQ(rd(CV), 0u);
    EXPECT_TRUE(rises.empty());

    Picos t1 = sched.now();
    pmcClock(true);
    sched.advanceTo(t1 + slow(100));
    EXPECT_EQ(rd(CV), 100u);

    // Stopping at 100 holds the count. Had it run on, the rest of the second would have brought
    // compares and interrupts.
    pmcClock(false);
    sched.advanceTo(t1 + kPicosPerSecond);
    EXPECT_EQ(rd(CV), 100u);
    EXPECT_TRUE(rises.empty());
}

TEST_F(TcTest, LineIsStatusAndMaskAndStatusReadClearsEventsOnly)
{
    Picos t0 = startAt(0, MCK2, 100);
    wr(IER, COVFS);
    sched.advanceTo(t0 + mck(2 * 100));
    EXPECT_FALSE(line);  // CPCS rose, but only COVFS is enabled
    sched.advanceTo(t0 + mck(2 * 65536));
    EXPECT_TRUE(line);
    ASSERT_EQ(rises.size(), 1u);
    EXPECT_EQ(rises[0], t0 + mck(2 * 65536));

    // Masking lowers the line but leaves the status bits set.
    wr(IDR, COVFS);
    EXPECT_FALSE(line);
    // CPCS has been pending since count 100, so enabling it raises the line at once, with no new
    // compare.
    wr(IER, CPCS);
    EXPECT_TRUE(line);
    EXPECT_EQ(rd(IMR), CPCS);
    EXPECT_EQ(rd(SR), COVFS | CPCS | CLKSTA);
    EXPECT_FALSE(line);
    EXPECT_EQ(rd(SR), CLKSTA);
}

TEST_F(TcTest, StableUntilGivesTheNextCountAndTheNextCompare)
{
    Picos t0 = startAt(12'345, SLOW | CPCTRG, 8192);
    sched.advanceTo(t0 + slow(10) + 7);
    // The next change is on the count grid laid down from t0, not one slow cycle after the current
    // time, which is 7 ps past count 10.
    EXPECT_EQ(tc.stableUntil(CV), t0 + slow(11));
    EXPECT_EQ(tc.stableUntil(SR), t0 + slow(8192));
}

TEST_F(TcTest, CompareRegistersHoldSixteenBits)
{
    wr(RA, 0x12345);
    wr(RB, 0xABCDE);
    wr(RC, 0x1FFFF);
    EXPECT_EQ(rd(RA), 0x2345u);
    EXPECT_EQ(rd(RB), 0xBCDEu);
    EXPECT_EQ(rd(RC), 0xFFFFu);
    wr(BMR, 0x15);
    EXPECT_EQ(rd(BMR), 0x15u);
}

TEST_F(TcTest, RefusesUndefinedOffsetsAndWrongDirections)
{
    struct Case {
        std::uint32_t offset;
        bool write;
    };
    const Case cases[] = {
        {CCR, false}, {IER, false}, {IDR, false}, {BCR, false},  // write-only
        {CV, true},   {SR, true},   {IMR, true},                 // read-only
        {0x08, false}, {0x0C, true},                             // reserved words
        {0x30, false}, {0x40, true}, {0x50, false}, {0x80, false}, {0xA0, true},  // channels 1 and 2
        {0xC8, false}, {0xFC, true}, {0x02, false},
    };
    for (const Case& c : cases) {
        std::uint32_t v = 0;
        // The access goes straight to tc because rd and wr expect success. The value written would
        // start the channel if it reached CCR, which the status read after the loop would show as
        // CLKSTA.
        bool ok = c.write ? tc.write(c.offset, CLKEN | SWTRG) : tc.read(c.offset, v);
        EXPECT_FALSE(ok) << (c.write ? "write " : "read ") << c.offset;
    }
    EXPECT_EQ(rd(SR), 0u);  // none of the refused writes started the channel
}

}  // namespace
}  // namespace kv32
