// Virtual time and the event queue: the order events run in, cancellation,
// time moving to each event on the way, and the rounding of clock periods.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "engine/scheduler.hpp"

namespace kv32 {
namespace {

struct SchedulerTest : ::testing::Test {
    Scheduler sched;
    std::vector<std::pair<std::string, Picos>> ran;  // name and the time it saw

    Scheduler::Action note(std::string name)
    {
        return [this, name] { ran.emplace_back(name, sched.now()); };
    }
    using Ran = std::vector<std::pair<std::string, Picos>>;
};

TEST_F(SchedulerTest, SameInstantRunsInSchedulingOrderWhateverTheCall)
{
    sched.at(500, note("a"));
    sched.after(500, note("b"));  // same instant through the relative call
    sched.at(200, note("early"));
    sched.at(500, note("c"));
    sched.advanceTo(1000);
    EXPECT_EQ(ran, (Ran{{"early", 200}, {"a", 500}, {"b", 500}, {"c", 500}}));
    EXPECT_EQ(sched.now(), 1000u);
}

TEST_F(SchedulerTest, AdvanceToRunsEachEventAtItsOwnTimeAndStopsAtTheTarget)
{
    sched.at(300, note("x"));
    sched.at(100, note("y"));
    sched.at(700, note("z"));
    sched.advanceTo(300);  // an event exactly at the target runs
    EXPECT_EQ(ran, (Ran{{"y", 100}, {"x", 300}}));
    EXPECT_EQ(sched.now(), 300u);
    EXPECT_EQ(sched.nextTime(), 700u);

    sched.advanceTo(699);
    EXPECT_EQ(ran.size(), 2u);
    EXPECT_EQ(sched.now(), 699u);

    sched.advanceTo(100);  // never backwards
    EXPECT_EQ(sched.now(), 699u);
}

TEST_F(SchedulerTest, CancelRemovesOnlyThatEventAndStaleIdsAreIgnored)
{
    auto a = sched.at(100, note("a"));
    auto b = sched.at(100, note("b"));
    auto c = sched.at(200, note("c"));
    EXPECT_TRUE(sched.pending(b));
    sched.cancel(b);
    EXPECT_FALSE(sched.pending(b));
    sched.cancel(b);  // twice
    sched.cancel(0);  // never issued
    sched.advanceTo(150);
    EXPECT_FALSE(sched.pending(a));
    sched.cancel(a);  // already run
    EXPECT_TRUE(sched.pending(c));
    sched.advanceTo(1000);
    EXPECT_EQ(ran, (Ran{{"a", 100}, {"c", 200}}));
    EXPECT_EQ(sched.nextTime(), kNever);
}

TEST_F(SchedulerTest, EventsSchedulingEventsRunInTimeOrderWithinOneAdvance)
{
    sched.at(100, [this] {
        ran.emplace_back("first", sched.now());
        sched.after(0, note("now-again"));     // due at once: after the others already at 100
        sched.after(50, note("later"));        // before the event already queued at 200
        sched.at(10, note("in-the-past"));     // clamped to now
    });
    sched.at(100, note("second"));
    sched.at(200, note("queued"));
    sched.advanceTo(1000);
    EXPECT_EQ(ran, (Ran{{"first", 100}, {"second", 100}, {"now-again", 100}, {"in-the-past", 100},
                        {"later", 150}, {"queued", 200}}));
}

TEST_F(SchedulerTest, AnEventCancellingALaterOneAtTheSameInstantStopsIt)
{
    Scheduler::EventId victim = 0;
    sched.at(100, [&] { sched.cancel(victim); ran.emplace_back("killer", sched.now()); });
    victim = sched.at(100, note("victim"));
    sched.advanceTo(100);
    EXPECT_EQ(ran, (Ran{{"killer", 100}}));
}

TEST_F(SchedulerTest, RunDueRunsOnlyWhatIsDueAtTheCurrentTime)
{
    sched.at(100, note("a"));
    sched.at(101, note("b"));
    sched.setNow(100);
    sched.runDue();
    EXPECT_EQ(ran, (Ran{{"a", 100}}));
    sched.setNow(50);  // never backwards
    EXPECT_EQ(sched.now(), 100u);
}

TEST_F(SchedulerTest, AfterSaturatesInsteadOfWrappingRound)
{
    sched.setNow(1000);
    auto id = sched.after(kNever - 10, note("never"));
    EXPECT_EQ(sched.nextTime(), kNever);
    sched.advanceTo(kNever - 1);
    EXPECT_TRUE(ran.empty());
    EXPECT_TRUE(sched.pending(id));
}

TEST(PicosForCycles, RoundsUpToTheNextPicosecond)
{
    struct Case {
        std::uint64_t cycles, hz;
        Picos expected;
    };
    const Case cases[] = {
        {0, 32768, 0},
        {1, 32768, 30'517'579},        // 30 517 578.125 ps, rounded up
        {32768, 32768, kPicosPerSecond},
        {512, 32768, 15'625'000'000},  // the oscillator start-up of 0x40 x 8 slow cycles
        {1, 99'328'000, 10'068},       // 10 067.65 ps
        {3, 3, kPicosPerSecond},
        {1, 1'000'000'000'000, 1},
        {1, 3'000'000'000'000, 1},     // shorter than a picosecond still takes one
        {1'000'000'000, 1'000'000, 1'000'000'000'000'000},  // cycles x 10^12 exceeds 64 bits on the way
    };
    for (const Case& c : cases)
        EXPECT_EQ(picosForCycles(c.cycles, c.hz), c.expected) << c.cycles << " cycles at " << c.hz << " Hz";
    EXPECT_EQ(picosForCycles(5, 0), kNever);
}

TEST(PicosFromSeconds, RoundsToTheNearestPicosecondAndSaturatesBeyondTheClock)
{
    struct Case {
        double seconds;
        Picos expected;
    };
    const Case cases[] = {
        {0, 0},
        {-1, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {0.4e-12, 0},
        {1e-12, 1},
        {1.6e-12, 2},
        {1, 1'000'000'000'000},
        {1e7, 10'000'000'000'000'000'000u},
        // The clock holds 2^64 ps, 1.8446744e7 s: beyond, it never comes.
        {1.8e7, 18'000'000'000'000'000'000u},
        {1.85e7, kNever},
        {1e300, kNever},
        {std::numeric_limits<double>::infinity(), kNever},
    };
    for (const Case& c : cases) EXPECT_EQ(picosFromSeconds(c.seconds), c.expected) << c.seconds << " s";
}

TEST(PicosForCycles, CyclesInPicosCountsWholePeriodsOnly)
{
    EXPECT_EQ(cyclesInPicos(picosForCycles(1, 32768), 32768), 1u);
    EXPECT_EQ(cyclesInPicos(picosForCycles(1, 32768) - 1, 32768), 0u);
    EXPECT_EQ(cyclesInPicos(kPicosPerSecond, 99'328'000), 99'328'000u);
    for (std::uint64_t n : {1ull, 7ull, 1000ull, 123456789ull})
        EXPECT_EQ(cyclesInPicos(picosForCycles(n, 99'328'000), 99'328'000), n) << n;
}

}  // namespace
}  // namespace kv32
