// The board's push buttons on a pin controller: the lines they pull low while
// pressed, scheduled presses with their hold time, and the chatter of a
// bouncing contact.
#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

#include "board/buttons.hpp"
#include "chip/pio.hpp"

namespace kv32 {
namespace {

// A scheduled press reaches a test as a line change: buttons drives pioa, pioa calls the observer
// set by watch, and that observer stamps the change with the scheduler's time. Scheduled presses
// happen only while sched.advanceTo runs, whereas set acts at once. buttons is built from sched
// and pioa, so both must be declared before it.
struct ButtonsTest : ::testing::Test {
    Scheduler sched;
    Pio pioa{[](bool) {}};
    Buttons buttons{sched, pioa};
    std::vector<std::pair<Picos, bool>> edges;  // changes of the watched line

    // Call this before the changes of interest, as earlier ones are not recorded. The observer
    // receives the levels of all lines together, so it picks out its own bit and compares it with
    // last; a change on another line adds no entry.
    void watch(unsigned line)
    {
        pioa.observe([this, line, last = pioa.level(line)](std::uint32_t, std::uint32_t after) mutable {
            bool now = (after >> line) & 1;
            if (now != last) edges.emplace_back(sched.now(), now);
            last = now;
        });
    }
};

TEST_F(ButtonsTest, EachButtonPullsItsLineLowWhilePressedAndThePullUpGivesHighAfter)
{
    const unsigned lines[] = {27, 26, 25, 24};
    for (unsigned button = 1; button <= 4; ++button) {
        unsigned line = lines[button - 1];
        EXPECT_EQ(Buttons::line(button), line);
        EXPECT_TRUE(pioa.level(line)) << "released: pulled up";
        buttons.set(button, true);
        EXPECT_TRUE(buttons.pressed(button));
        EXPECT_FALSE(pioa.level(line));
        for (unsigned other : lines)
            if (other != line) EXPECT_TRUE(pioa.level(other)) << "button " << button << " pulled line " << other;
        buttons.set(button, false);
        EXPECT_TRUE(pioa.level(line));
    }
    EXPECT_THROW(buttons.set(0, true), std::out_of_range);
    EXPECT_THROW(buttons.press(5, 0), std::out_of_range);
    // Pressed and released at one instant, a press would be lost.
    std::size_t changes = buttons.log().size();
    EXPECT_THROW(buttons.press(1, picosFromSeconds(1), 0), std::invalid_argument);
    // Running past the requested 1 s lets a press that was queued despite the exception show up in
    // the log.
    sched.advanceTo(picosFromSeconds(2));
    EXPECT_EQ(buttons.log().size(), changes) << "nothing was scheduled";
}

TEST_F(ButtonsTest, APressGoesDownAtItsTimeAndUpAfterItsHold)
{
    watch(27);
    buttons.press(1, picosFromSeconds(1.2));
    buttons.press(1, picosFromSeconds(2.0), picosFromSeconds(0.5));
    sched.advanceTo(picosFromSeconds(3));
    std::vector<std::pair<Picos, bool>> expected = {{picosFromSeconds(1.2), false},
                                                    {picosFromSeconds(1.2) + Buttons::kDefaultHold, true},
                                                    {picosFromSeconds(2.0), false},
                                                    {picosFromSeconds(2.5), true}};
    EXPECT_EQ(edges, expected);
    EXPECT_EQ(Buttons::kDefaultHold, picosFromSeconds(0.1));
}

TEST_F(ButtonsTest, ABouncingPressChattersAtBothEdgesAndSettles)
{
    watch(26);
    const Picos at = picosFromSeconds(1), hold = picosFromSeconds(0.2);
    buttons.press(2, at, hold, true);
    sched.advanceTo(picosFromSeconds(2));
    // An assertion, not an expectation, because front and back below need a non-empty vector.
    ASSERT_GE(edges.size(), 6u);
    std::size_t down = 0, up = 0;
    for (const auto& [t, level] : edges) {
        bool nearPress = t >= at && t <= at + Buttons::kBounceSettle;
        bool nearRelease = t >= at + hold && t <= at + hold + Buttons::kBounceSettle;
        EXPECT_TRUE(nearPress || nearRelease) << "a change outside the chatter at " << secondsFromPicos(t);
        (nearPress ? down : up) += 1;
    }
    // Recorded changes alternate, so going from high to a settled low takes an odd number of them.
    // One would be a clean press; a bounce needs at least three.
    EXPECT_GT(down, 2u) << "the press does not bounce";
    EXPECT_GT(up, 2u) << "the release does not bounce";
    EXPECT_EQ(edges.front(), std::make_pair(at, false));
    // Settled: low through the hold, high after the release.
    sched.advanceTo(picosFromSeconds(3));
    EXPECT_TRUE(pioa.level(26));
    // Picks the last change of the press's chatter, the one with no successor inside the settling
    // time, and requires it to be low.
    for (std::size_t i = 0; i < edges.size(); ++i)
        if (edges[i].first <= at + Buttons::kBounceSettle && (i + 1 == edges.size() || edges[i + 1].first > at + Buttons::kBounceSettle))
            EXPECT_FALSE(edges[i].second) << "the press settles high";
    EXPECT_TRUE(edges.back().second);
}

}  // namespace
}  // namespace kv32
