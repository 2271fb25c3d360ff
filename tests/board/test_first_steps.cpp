// The first-steps program as an operator sees it: the banner and board line,
// LED 0 blinking from the foreground every 500 ms with "1 ", LED 1 from the
// timer/counter four changes a second with "2 ", and the two buttons
// switching them with their debounce; in each of the three layouts.
#include "board_fixture.hpp"

#include <algorithm>

namespace kv32::test {
namespace {

const std::string kHead = "-- First Steps Project 1.4 --\n\rBoard : KV32RMX4470-EK, Chip ID : 0x14470A41\n\r";

// The time base: 6189 counts of 16 master clock cycles per "millisecond".
constexpr double kTick = 6189.0 * 16 / 99328000;

class FirstStepsBase : public BoardTest {
protected:
    void start(const std::string& layout)
    {
        boot("first-steps-" + layout);
        expectText(kHead, ms(300));
        // The handlers are installed right after the board line.
        runOk(ms(20));
        t0 = b().now();
    }
    // Times (from t0) of the changes of one LED.
    std::vector<double> changes(unsigned led) const
    {
        std::vector<double> v;
        for (const auto& c : board->leds().log())
            if (c.led == led) v.push_back(secondsFromPicos(c.time) - secondsFromPicos(t0));
        return v;
    }
    std::size_t count(char c, std::size_t from = 0) const
    {
        std::string s = board->terminal().since(from);
        return static_cast<std::size_t>(std::count(s.begin(), s.end(), c));
    }
    unsigned flag(unsigned led) { return b().read8(sym("pLedStates") + led); }
    void press(unsigned button, double at, double hold = 0.1, bool bounce = false)
    {
        b().buttons().press(button, t0 + seconds(at), seconds(hold), bounce);
    }
    Picos t0 = 0;
};

class FirstStepsTest : public FirstStepsBase, public ::testing::WithParamInterface<const char*> {
protected:
    void start() { FirstStepsBase::start(GetParam()); }
};

void expectPeriod(const std::vector<double>& times, double period, double tolerance, const char* what)
{
    for (std::size_t i = 1; i < times.size(); ++i)
        EXPECT_NEAR(times[i] - times[i - 1], period, tolerance) << what << " change " << i;
}

TEST_P(FirstStepsTest, PrintsItsBannerAndBoardLineThenBlinksBothLedsAtTheirRates)
{
    start();
    runOk(seconds(3));
    const std::string& t = b().terminal().transcript();
    ASSERT_EQ(t.substr(0, kHead.size()), kHead);
    std::string rest = t.substr(kHead.size());
    EXPECT_EQ(rest.find_first_not_of("12 "), std::string::npos) << rest;

    // LED 0 every 500 "ms" of the time base, LED 1 every quarter second of
    // the slow clock; each change prints its digit.
    std::vector<double> led0 = changes(0), led1 = changes(1);
    EXPECT_EQ(led0.size(), 7u);
    EXPECT_EQ(led1.size(), 12u);
    expectPeriod(led0, 500 * kTick, 0.002, "LED 0");
    expectPeriod(led1, 0.25, 0.0005, "LED 1");
    EXPECT_EQ(count('1', kHead.size()), led0.size());
    EXPECT_EQ(count('2', kHead.size()), led1.size());
    EXPECT_TRUE(b().leds().lit(0) == (led0.size() % 2 == 1));
}

TEST_P(FirstStepsTest, ButtonTwoStopsTheTimerCounterAndRestartsItFromZero)
{
    start();
    press(2, 1.0);
    runOk(seconds(1.1));
    std::size_t mark = b().terminal().transcript().size();
    std::vector<double> before = changes(1);
    EXPECT_FALSE(b().leds().lit(1));
    EXPECT_EQ(flag(1), 0u);
    runOk(seconds(0.9));
    EXPECT_EQ(count('2', mark), 0u) << "\"2 \" printed with the channel stopped";
    EXPECT_EQ(changes(1), before);
    EXPECT_GT(count('1', mark), 0u) << "LED 0 stopped too";

    press(2, 2.0);
    runOk(seconds(1.0));
    std::vector<double> after = changes(1);
    ASSERT_GE(after.size(), before.size() + 3);
    // Lit at the press, then the next change a quarter second later.
    double lit = after[before.size()];
    EXPECT_NEAR(lit, 2.0, 0.002);
    EXPECT_NEAR(after[before.size() + 1] - lit, 0.25, 0.001);
    EXPECT_EQ(flag(1), 1u);
}

TEST_P(FirstStepsTest, WithBothBlinkingsOffNothingIsPrinted)
{
    start();
    press(1, 1.0);
    press(2, 1.0);
    runOk(seconds(1.1));
    std::size_t mark = b().terminal().transcript().size();
    runOk(seconds(2));
    EXPECT_EQ(b().terminal().since(mark), "");
    EXPECT_FALSE(b().leds().lit(0));
    EXPECT_FALSE(b().leds().lit(1));
}

INSTANTIATE_TEST_SUITE_P(Layouts, FirstStepsTest, ::testing::Values("sdram", "norflash", "sram"),
                         [](const auto& info) { return std::string(info.param); });

// ---------------------------------------------------------------- debounce

struct PressCase {
    const char* name;
    std::vector<double> presses;  // seconds after the time base started
    double hold;
    bool bounce;
    unsigned toggles;
};

// Named in the test's output by its case, the same from build to build.
void PrintTo(const PressCase& c, std::ostream* os) { *os << c.name; }

class DebounceTest : public FirstStepsBase, public ::testing::WithParamInterface<PressCase> {};

TEST_P(DebounceTest, ButtonOneTogglesTheBlinkingOfLedZero)
{
    start("sram");
    const PressCase& c = GetParam();
    for (double at : c.presses) press(1, at, c.hold, c.bounce);
    double last = *std::max_element(c.presses.begin(), c.presses.end()) + c.hold + 0.01;
    runOk(t0 + seconds(last) - b().now());
    std::size_t mark = b().terminal().transcript().size();
    std::size_t toggledBefore = changes(0).size();
    runOk(seconds(1.2));
    bool on = c.toggles % 2 == 0;
    EXPECT_EQ(flag(0), on ? 1u : 0u) << c.toggles << " toggles expected";
    if (on) {
        EXPECT_GE(count('1', mark), 2u) << "LED 0 does not blink";
    } else {
        EXPECT_EQ(count('1', mark), 0u) << "LED 0 still blinks";
        EXPECT_FALSE(b().leds().lit(0));
        EXPECT_EQ(changes(0).size(), toggledBefore);
    }
    EXPECT_GE(count('2', mark), 4u) << "LED 1 is not concerned";
}

INSTANTIATE_TEST_SUITE_P(
    Presses, DebounceTest,
    ::testing::Values(PressCase{"One", {1.0}, 0.1, false, 1},
                      PressCase{"TwoWithin500ms", {1.0, 1.4}, 0.1, false, 1},
                      PressCase{"Two600msApart", {1.0, 1.6}, 0.1, false, 2},
                      // Either side of the 500 ms the program waits between two presses.
                      PressCase{"Two480msApart", {1.0, 1.48}, 0.1, false, 1},
                      PressCase{"Two520msApart", {1.0, 1.52}, 0.1, false, 2},
                      PressCase{"ReleaseLongAfterThePress", {1.0}, 0.7, false, 1},
                      PressCase{"InTheFirst500msIgnored", {0.3}, 0.1, false, 0},
                      PressCase{"FirstIgnoredThenAccepted", {0.3, 0.7}, 0.1, false, 1},
                      PressCase{"Bouncing", {1.0}, 0.1, true, 1},
                      PressCase{"TwoBouncing600msApart", {1.0, 1.6}, 0.1, true, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BoardTest, FirstStepsTimeStampWrapsWithoutDisturbingTheBlinkOrTheDebounce)
{
    boot("first-steps-sram");
    // Before the time base starts: the time stamp 1000 "ms" short of the wrap.
    expectText("-- First Steps Project 1.4 --\n\r", ms(300));
    b().write32(sym("timestamp"), 0xFFFFFFFFu - 999);
    expectText("Board :", ms(100));
    runOk(ms(20));
    Picos t0 = b().now();
    auto at = [&](double s) { return t0 + seconds(s); };
    b().buttons().press(2, at(0.9));   // accepted before the wrap: LED 1 off
    b().buttons().press(2, at(1.5));   // 600 ms later, after the wrap: accepted, on again
    b().buttons().press(2, at(1.9));   // 400 ms later: ignored
    runOk(seconds(2.5));
    EXPECT_LT(word("timestamp"), 2000u) << "the time stamp has not wrapped";
    EXPECT_EQ(b().read8(sym("pLedStates") + 1), 1u);
    std::vector<double> led0, led1;
    for (const auto& c : b().leds().log())
        (c.led == 0 ? led0 : led1).push_back(secondsFromPicos(c.time) - secondsFromPicos(t0));
    // LED 0 blinks on through the wrap at about 1 s.
    ASSERT_GE(led0.size(), 5u);
    EXPECT_LT(led0.front(), 0.9);
    EXPECT_GT(led0.back(), 1.1);
    expectPeriod(led0, 500 * kTick, 0.002, "LED 0");
    // LED 1 was off from 0.9 to 1.5 s and blinks again after.
    auto off = std::find_if(led1.begin(), led1.end(), [](double t) { return t > 0.89; });
    ASSERT_NE(off, led1.end());
    EXPECT_NEAR(*off, 0.9, 0.002);
    ASSERT_NE(off + 1, led1.end());
    EXPECT_NEAR(*(off + 1), 1.5, 0.002);
    EXPECT_GE(led1.end() - off, 5);
}

}  // namespace
}  // namespace kv32::test
