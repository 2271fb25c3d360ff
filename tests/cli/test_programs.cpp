// The programs run through the kv32-emu command line as a user runs them:
// what they print with scripted keys and button presses.
#include <algorithm>

#include "../board/alarm_clock_screen.hpp"
#include "emu_process.hpp"

namespace kv32::test {
namespace {

const std::string kFirstStepsHead = "-- First Steps Project 1.4 --\n\rBoard : KV32RMX4470-EK, Chip ID : 0x14470A41\n\r";

TEST(AlarmClockCommandLine, ShowsTheAlarmFromCountTenOn)
{
    EmuOutcome o = runEmuProcess("--time 12 --input-at 1:s --input-at 1.5:10 --input-at 2:'\\r' " + imageFile("alarm-clock-sram"));
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    std::size_t first = o.out.find("!!! ALARM !!!");
    ASSERT_NE(first, std::string::npos);
    std::size_t ten = o.out.find(screen(10, true, Shows::Menu));
    EXPECT_EQ(first, ten + (kClear + "-- Alarm Clock Project 1.4 --\n\rTime: 10\n\r").size()) << "the alarm came before count 10";
    EXPECT_NE(o.out.find(screen(11, true, Shows::Menu)), std::string::npos);
}

TEST(FirstStepsCommandLine, PrintsTheInterleavedDigitsAndAPressStopsTheOnes)
{
    EmuOutcome plain = runEmuProcess("--time 3 " + imageFile("first-steps-sram"));
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.err, "");
    ASSERT_EQ(plain.out.substr(0, kFirstStepsHead.size()), kFirstStepsHead);
    std::string digits = plain.out.substr(kFirstStepsHead.size());
    EXPECT_EQ(std::count(digits.begin(), digits.end(), '1'), 6);
    EXPECT_EQ(std::count(digits.begin(), digits.end(), '2'), 11);
    EXPECT_EQ(digits.substr(0, 8), "1 2 1 2 ");

    EmuOutcome pressed = runEmuProcess("--time 3 --press 1@1.2 " + imageFile("first-steps-sram"));
    ASSERT_EQ(pressed.status, 0) << pressed.err;
    std::string after = pressed.out.substr(kFirstStepsHead.size());
    // LED 0 changed at about 0, 0.5 and 1.0 s; the press at 1.2 s stops it.
    EXPECT_EQ(std::count(after.begin(), after.end(), '1'), 3) << after;
    EXPECT_EQ(std::count(after.begin(), after.end(), '2'), 11);

    // A bouncing press toggles once too (its release chatter comes within
    // the 500 ms after it).
    EmuOutcome bouncing = runEmuProcess("--time 3 --bounce --press 1@1.2+0.2 " + imageFile("first-steps-sram"));
    ASSERT_EQ(bouncing.status, 0) << bouncing.err;
    EXPECT_EQ(bouncing.out, pressed.out);

    EmuOutcome bad = runEmuProcess("--time 1 --press 5@1 " + imageFile("first-steps-sram"));
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--press"), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace kv32::test
