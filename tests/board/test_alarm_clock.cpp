// The alarm-clock program as an operator sees it: the screen redrawn every
// second with the escape sequence, the banner and the time; the menu keys,
// the alarm entry and the alarm notice; in each of the three layouts.
#include "alarm_clock_screen.hpp"
#include "board_fixture.hpp"

namespace kv32::test {
namespace {

constexpr std::uint32_t RTT_AR = 0xFFFFFD24;

struct Frame {
    Picos time;  // when its first character arrived
    std::string text;
};

class AlarmClockBase : public BoardTest {
protected:
    // Boots and waits for the first screen (the count restarted, its first
    // second begun).
    void start(const std::string& layout)
    {
        boot("alarm-clock-" + layout);
        expectText("Choice? ", seconds(1.5));
    }
    // The console cut into screens.
    std::vector<Frame> frames() const
    {
        std::vector<Frame> v;
        const auto& log = board->terminal().log();
        const std::string& t = board->terminal().transcript();
        for (std::size_t i = t.find(kClear); i != std::string::npos;) {
            std::size_t next = t.find(kClear, i + 1);
            v.push_back({log[i].time, t.substr(i, next == std::string::npos ? std::string::npos : next - i)});
            i = next;
        }
        return v;
    }
    const Frame& last() const
    {
        static const Frame none{0, ""};
        auto v = frames();
        lastFrames_ = v;
        return lastFrames_.empty() ? none : lastFrames_.back();
    }
    unsigned count() { return b().rtt().read(0x08, value_) ? value_ : 0; }
    // Types keys and lets them be handled, each redraw included (a screen
    // takes about 14 ms on the line, and the terminal types the next key when
    // the board has read the last).
    void type(const std::string& keys)
    {
        if (keys.empty()) return;
        b().terminal().type(keys);
        ASSERT_EQ(b().runUntil([&] { return !b().terminal().typing(); }, seconds(1)).reason, StopReason::Condition);
        runOk(ms(20));
    }
    // Runs to just after the next increment of the count.
    void nextSecond()
    {
        unsigned now = count();
        ASSERT_EQ(b().runUntil([&] { return count() != now; }, seconds(1.1)).reason, StopReason::Condition);
        runOk(ms(30));
    }
    // Runs to just after the count reaches `n`.
    void toCount(unsigned n)
    {
        while (count() < n) nextSecond();
    }

    mutable std::vector<Frame> lastFrames_;
    std::uint32_t value_ = 0;
};

class AlarmClockTest : public AlarmClockBase, public ::testing::WithParamInterface<const char*> {};

TEST_P(AlarmClockTest, RedrawsTheScreenEverySecondWithTheTime)
{
    start(GetParam());
    // The first second is drawn twice: by main and by the increment that
    // the wait for it left pending.
    runOk(ms(10));
    std::vector<Frame> f = frames();
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].text, screen(1, false, Shows::Menu));
    EXPECT_EQ(f[1].text, screen(1, false, Shows::Menu));
    EXPECT_EQ(b().terminal().transcript().substr(0, kClear.size()), kClear) << "the first output is the screen";
    toCount(4);
    f = frames();
    ASSERT_EQ(f.size(), 5u);
    for (unsigned i = 2; i < 5; ++i) {
        EXPECT_EQ(f[i].text, screen(i, false, Shows::Menu));
        // A second after the one before (the first drawn by main).
        EXPECT_NEAR(secondsFromPicos(f[i].time - f[i == 2 ? 0 : i - 1].time), 1.0, 0.001) << "screen " << i;
    }
}

TEST_P(AlarmClockTest, AnAlarmAtTenGoesOffAtCountTenAndStaysUntilCleared)
{
    start(GetParam());
    toCount(2);
    type("s");
    type("10");
    EXPECT_EQ(last().text, screen(2, false, Shows::Entry, "10"));
    type("\r");
    EXPECT_EQ(last().text, screen(2, false, Shows::Menu));
    EXPECT_EQ(b().peripheralRead(RTT_AR), 9u);

    toCount(9);
    EXPECT_EQ(b().terminal().transcript().find("ALARM"), std::string::npos) << "went off early";
    std::size_t before = frames().size();
    toCount(10);
    std::vector<Frame> f = frames();
    ASSERT_EQ(f.size(), before + 2) << "the second of the alarm is drawn twice";
    EXPECT_EQ(f[before].text, screen(10, false, Shows::Menu));
    EXPECT_EQ(f[before + 1].text, screen(10, true, Shows::Menu));
    toCount(12);
    EXPECT_EQ(last().text, screen(12, true, Shows::Menu));
    type("c");
    EXPECT_EQ(last().text, screen(12, false, Shows::Menu));
    toCount(13);
    EXPECT_EQ(last().text, screen(13, false, Shows::Menu));
}

INSTANTIATE_TEST_SUITE_P(Layouts, AlarmClockTest, ::testing::Values("sdram", "norflash", "sram"),
                         [](const auto& info) { return std::string(info.param); });

// ---------------------------------------------------------------- keys

struct KeyCase {
    const char* name;
    std::string keys;
    bool redrawn;                 // the last key redraws
    Shows shows;                  // what the screen shows then
    std::string entry;            // the number in the entry line
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class AlarmClockKeys : public AlarmClockBase, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(AlarmClockKeys, EachKeyRedrawsOrNotAsItsStateSays)
{
    const KeyCase& c = GetParam();
    start("sram");
    toCount(2);
    type(c.keys.substr(0, c.keys.size() - 1));
    std::size_t before = frames().size();
    type(c.keys.substr(c.keys.size() - 1));
    runOk(ms(100));  // still inside the second
    std::vector<Frame> f = frames();
    ASSERT_EQ(f.size(), before + (c.redrawn ? 1 : 0));
    EXPECT_EQ(f.back().text, screen(2, false, c.shows, c.entry));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, AlarmClockKeys,
    ::testing::Values(KeyCase{"Set", "s", true, Shows::Entry, ""},
                      KeyCase{"Digits", "s42", true, Shows::Entry, "42"},
                      KeyCase{"Backspace", "s42\b", true, Shows::Entry, "4"},
                      KeyCase{"BackspaceOnEmptyKeepsZero", "s\b", true, Shows::Entry, ""},
                      KeyCase{"ZeroShowsNoNumber", "s0", true, Shows::Entry, ""},
                      KeyCase{"MoreThanTenDigitsWrap", "s99999999999", true, Shows::Entry, "1215752191"},
                      KeyCase{"Return", "s5\r", true, Shows::Menu, ""},
                      KeyCase{"OtherKeyInMenu", "x", false, Shows::Menu, ""},
                      KeyCase{"ClearWithoutAlarm", "c", false, Shows::Menu, ""},
                      KeyCase{"LetterInEntry", "s4q", false, Shows::Entry, "4"},
                      KeyCase{"MenuKeyInEntry", "s4r", false, Shows::Entry, "4"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AlarmClockBase, ReturnWithoutDigitsLeavesTheAlarmAlone)
{
    start("sram");
    type("s7\r");
    EXPECT_EQ(b().peripheralRead(RTT_AR), 6u);
    type("s\r");
    EXPECT_EQ(b().peripheralRead(RTT_AR), 6u);
    type("s12\b\b\r");
    EXPECT_EQ(b().peripheralRead(RTT_AR), 6u) << "an entry typed back to 0 set the alarm";
    EXPECT_EQ(last().text, screen(count(), false, Shows::Menu));
}

TEST_F(AlarmClockBase, ResetRestartsTheCountAndAPassedAlarmGoesOffOnlyAfterIt)
{
    start("sram");
    toCount(5);
    type("s3\r");  // already passed
    toCount(7);
    EXPECT_EQ(b().terminal().transcript().find("ALARM"), std::string::npos);

    std::size_t before = frames().size();
    b().terminal().type("r");
    // The restart spins up to a second for the new count's first second,
    // with no redraw meanwhile, then draws it.
    runOk(ms(500));
    EXPECT_EQ(frames().size(), before) << "a redraw during the restart";
    ASSERT_EQ(b().runUntil([&] { return frames().size() > before; }, seconds(1)).reason, StopReason::Condition);
    runOk(ms(40));
    EXPECT_EQ(last().text, screen(1, false, Shows::Menu));
    EXPECT_EQ(count(), 1u);
    toCount(3);
    EXPECT_EQ(last().text, screen(3, true, Shows::Menu));
}

}  // namespace
}  // namespace kv32::test
