// Real-time timer model, driven directly: register writes, virtual time, status
// reads and the interrupt line.
#include <gtest/gtest.h>

#include <cstdint>

#include "chip/rtt.hpp"

namespace kv32 {
namespace {

// The block's registers as the firmware addresses them.
constexpr std::uint32_t MR = 0x00, AR = 0x04, VR = 0x08, SR = 0x0C;
constexpr std::uint32_t ALMIEN = 1u << 16, INCIEN = 1u << 17, RST = 1u << 18;
constexpr std::uint32_t ALMS = 1u << 0, INC = 1u << 1;

constexpr Picos kSecond = kPicosPerSecond;

Picos slow(std::uint64_t cycles) { return picosForCycles(cycles, 32768); }

struct Bench {
    Scheduler sched;
    Clocks clocks;
    bool line = false;
    int rises = 0;
    Rtt rtt{sched, clocks, [this](bool level) {
                if (level && !line) ++rises;
                line = level;
            }};

    std::uint32_t rd(std::uint32_t off)
    {
        std::uint32_t v = 0xDEADBEEF;
        EXPECT_TRUE(rtt.read(off, v)) << "offset " << off;
        return v;
    }
    void wr(std::uint32_t off, std::uint32_t v) { EXPECT_TRUE(rtt.write(off, v)) << "offset " << off; }

    // What the firmware's RTT_SetPrescaler does, at time t.
    Picos setPrescalerAt(Picos t, std::uint32_t prescaler)
    {
        sched.advanceTo(t);
        wr(MR, prescaler | RST);
        return t;
    }
};

struct RttTest : ::testing::Test, Bench {};

TEST_F(RttTest, ResetStateCountsSecondsFromReset)
{
    EXPECT_EQ(rd(MR), 0x8000u);
    EXPECT_EQ(rd(AR), 0xFFFFFFFFu);
    EXPECT_EQ(rd(SR), 0u);
    sched.advanceTo(kSecond - 1);
    EXPECT_EQ(rd(VR), 0u);
    sched.advanceTo(kSecond);
    EXPECT_EQ(rd(VR), 1u);
    EXPECT_EQ(rd(SR), INC);
    EXPECT_EQ(rises, 0);  // both interrupt enables are off at reset
}

TEST(RttPrescaler, IncrementPeriodIsPrescalerSlowClockCycles)
{
    struct Case {
        std::uint32_t prescaler;
        std::uint64_t cycles;  // slow clock cycles per increment
    };
    const Case cases[] = {
        {0x8000, 32768},  // 1 s
        {0, 65536},       // 0 stands for 65536: 2 s
        {1, 1},
        {3, 3},           // a period that is not a whole number of picoseconds
        {0xFFFF, 65535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prescaler);
        Bench b;
        Picos t0 = b.setPrescalerAt(123'456'789, c.prescaler);
        EXPECT_EQ(b.rd(MR), c.prescaler);  // the restart bit reads 0
        EXPECT_EQ(b.rd(VR), 0u);
        for (std::uint64_t k : {1u, 2u, 5u}) {
            b.sched.advanceTo(t0 + slow(k * c.cycles) - 1);
            EXPECT_EQ(b.rd(VR), k - 1);
            b.sched.advanceTo(t0 + slow(k * c.cycles));
            EXPECT_EQ(b.rd(VR), k);
        }
    }
}

TEST_F(RttTest, OneAndTwoSecondPrescalersAreExact)
{
    Picos t0 = setPrescalerAt(500, 0x8000);
    sched.advanceTo(t0 + 3 * kSecond);
    EXPECT_EQ(rd(VR), 3u);
    t0 = setPrescalerAt(sched.now() + 1, 0);
    sched.advanceTo(t0 + 6 * kSecond - 1);
    EXPECT_EQ(rd(VR), 2u);
    sched.advanceTo(t0 + 6 * kSecond);
    EXPECT_EQ(rd(VR), 3u);
}

TEST_F(RttTest, RestartCountsFromZeroWithAFreshPeriodAndClearsEnables)
{
    wr(MR, 0x8000 | INCIEN | ALMIEN);
    sched.advanceTo(7 * kSecond + kSecond / 2);
    ASSERT_EQ(rd(VR), 7u);

    Picos t1 = setPrescalerAt(sched.now(), 0x8000);
    EXPECT_EQ(rd(MR), 0x8000u);
    EXPECT_EQ(rd(VR), 0u);
    sched.advanceTo(8 * kSecond);  // where the old count would have stepped
    EXPECT_EQ(rd(VR), 0u);
    sched.advanceTo(t1 + kSecond);
    EXPECT_EQ(rd(VR), 1u);
}

// LowLevelInit reads the mode, clears both enables and writes it back.
TEST_F(RttTest, ReadModifyWriteOfTheEnablesLeavesTheCountAlone)
{
    wr(MR, 0x8000 | INCIEN);
    sched.advanceTo(2 * kSecond + kSecond / 2);
    wr(MR, rd(MR) & ~(ALMIEN | INCIEN));
    EXPECT_EQ(rd(VR), 2u);
    sched.advanceTo(3 * kSecond - 1);
    EXPECT_EQ(rd(VR), 2u);
    sched.advanceTo(3 * kSecond);
    EXPECT_EQ(rd(VR), 3u);
}

TEST_F(RttTest, PrescalerWrittenWithoutRestartAppliesFromTheNextIncrement)
{
    sched.advanceTo(kSecond / 2);
    wr(MR, 0x4000);
    EXPECT_EQ(rd(VR), 0u);
    sched.advanceTo(kSecond - 1);
    EXPECT_EQ(rd(VR), 0u);
    sched.advanceTo(kSecond);
    EXPECT_EQ(rd(VR), 1u);
    sched.advanceTo(kSecond + kSecond / 2);
    EXPECT_EQ(rd(VR), 2u);
}

// RTT_SetAlarm(10) writes 9: the alarm rises at the increment to 10, and each
// status read clears both bits.
TEST_F(RttTest, AlarmRisesWhenTheCounterReachesAlarmPlusOne)
{
    Picos t0 = setPrescalerAt(1'000, 0x8000);
    wr(AR, 10 - 1);
    for (std::uint32_t k = 1; k <= 12; ++k) {
        sched.advanceTo(t0 + k * kSecond);
        EXPECT_EQ(rd(VR), k);
        EXPECT_EQ(rd(SR), k == 10 ? (INC | ALMS) : INC) << "at count " << k;
        EXPECT_EQ(rd(SR), 0u);
    }
}

TEST_F(RttTest, AlarmAlreadyPassedWaitsForTheCountToComeBack)
{
    Picos t0 = setPrescalerAt(0, 0x8000);
    sched.advanceTo(t0 + 7 * kSecond);
    wr(AR, 5 - 1);
    rd(SR);
    sched.advanceTo(t0 + 20 * kSecond);
    EXPECT_EQ(rd(SR), INC);

    Picos t1 = setPrescalerAt(sched.now(), 0x8000);  // the alarm register keeps its value
    EXPECT_EQ(rd(AR), 4u);
    sched.advanceTo(t1 + 4 * kSecond);
    EXPECT_EQ(rd(SR), INC);
    sched.advanceTo(t1 + 5 * kSecond);
    EXPECT_EQ(rd(SR), INC | ALMS);
}

// The reset alarm 0xFFFFFFFF: the alarm rises at the counter's wrap to 0.
TEST_F(RttTest, ResetAlarmRisesWhenTheCounterWraps)
{
    setPrescalerAt(0, 1);
    const std::uint64_t wrap = std::uint64_t{1} << 32;
    sched.advanceTo(slow(wrap - 1));
    EXPECT_EQ(rd(VR), 0xFFFFFFFFu);
    EXPECT_EQ(rd(SR), INC);
    sched.advanceTo(slow(wrap));
    EXPECT_EQ(rd(VR), 0u);
    EXPECT_EQ(rd(SR), INC | ALMS);
}

TEST(RttInterrupt, LineIsStatusAndEnables)
{
    struct Case {
        std::uint32_t enables;
        std::uint32_t alarm;  // alarm register: 0 rises at the first increment
        bool line;            // after the first increment
    };
    const Case cases[] = {
        {0, 0, false},
        {INCIEN, 0xFFFFFFFF, true},
        {ALMIEN, 0xFFFFFFFF, false},  // an increment without an alarm
        {ALMIEN, 0, true},
        {INCIEN | ALMIEN, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "enables " << c.enables << " alarm " << c.alarm);
        Bench b;
        b.wr(AR, c.alarm);
        b.wr(MR, 0x8000 | c.enables);
        b.sched.advanceTo(kSecond - 1);
        EXPECT_FALSE(b.line);
        b.sched.advanceTo(kSecond);
        EXPECT_EQ(b.line, c.line);
        b.rd(SR);
        EXPECT_FALSE(b.line);
    }
}

// As the alarm-clock program uses it: only the increment interrupt enabled, one
// status read a second, and the alarm seen in the status of its increment.
TEST_F(RttTest, IncrementInterruptEverySecondShowsTheAlarmInItsStatus)
{
    Picos t0 = setPrescalerAt(77, 0x8000);
    wr(AR, 3 - 1);
    wr(MR, rd(MR) | INCIEN);
    for (int k = 1; k <= 4; ++k) {
        sched.advanceTo(t0 + k * kSecond - 1);
        EXPECT_FALSE(line);
        sched.advanceTo(t0 + k * kSecond);
        ASSERT_TRUE(line) << "second " << k;
        EXPECT_EQ(rd(SR), k == 3 ? (INC | ALMS) : INC);
        EXPECT_FALSE(line);
    }
    EXPECT_EQ(rises, 4);
}

TEST_F(RttTest, AlarmInterruptHoldsUntilStatusRead)
{
    Picos t0 = setPrescalerAt(0, 0x8000);
    wr(AR, 3 - 1);
    wr(MR, rd(MR) | ALMIEN);
    sched.advanceTo(t0 + 3 * kSecond - 1);
    EXPECT_FALSE(line);
    sched.advanceTo(t0 + 3 * kSecond);
    EXPECT_TRUE(line);
    sched.advanceTo(t0 + 10 * kSecond);
    EXPECT_TRUE(line);
    EXPECT_EQ(rises, 1);
    EXPECT_EQ(rd(SR), INC | ALMS);
    EXPECT_FALSE(line);
}

TEST_F(RttTest, StableUntilGivesTheNextIncrement)
{
    Picos t0 = setPrescalerAt(9'999, 0x8000);
    sched.advanceTo(t0 + 2 * kSecond + 5);
    EXPECT_EQ(rtt.stableUntil(VR), t0 + 3 * kSecond);
    EXPECT_EQ(rtt.stableUntil(SR), t0 + 3 * kSecond);
    EXPECT_EQ(rtt.stableUntil(AR), kNever);
}

TEST_F(RttTest, RefusesUndefinedOffsetsAndWrongDirections)
{
    struct Case {
        std::uint32_t offset;
        bool write;
    };
    const Case cases[] = {
        {VR, true}, {SR, true},                      // read-only registers
        {0x10, false}, {0x10, true}, {0x06, false},  // not registers of the block
    };
    for (const Case& c : cases) {
        std::uint32_t v = 0;
        bool ok = c.write ? rtt.write(c.offset, 0) : rtt.read(c.offset, v);
        EXPECT_FALSE(ok) << (c.write ? "write " : "read ") << c.offset;
    }
}

}  // namespace
}  // namespace kv32
