// The terminal's bit rate on the command line: a terminal set to another
// rate than the board sends at shows garbage and reports the framing errors
// on standard error; one within the tolerance reads the text.
#include "emu_process.hpp"

namespace kv32::test {
namespace {

const std::string kBanner = "-- Skeleton Project 1.4 --\n\r";

TEST(TerminalRate, AMismatchedTerminalShowsGarbageAndReportsFramingErrors)
{
    EmuOutcome slow = runEmuProcess("--time 1 --baud 9600 " + imageFile("skeleton-sram"));
    EXPECT_EQ(slow.status, 0) << slow.err;
    EXPECT_NE(slow.out, kBanner);
    EXPECT_EQ(slow.out.find("Skeleton"), std::string::npos) << slow.out;
    EXPECT_NE(slow.err.find("console framing error: the board sends at 117132 bit/s, the terminal receives at 9600 bit/s"),
              std::string::npos)
        << slow.err;
    EXPECT_NE(slow.err.find("characters from the board arrived with framing errors"), std::string::npos) << slow.err;

    // The board's 117 132 bit/s is 1.3 % slow for a terminal at 118 656.
    EmuOutcome near = runEmuProcess("--time 1 --baud 118656 " + imageFile("skeleton-sram"));
    EXPECT_EQ(near.status, 0) << near.err;
    EXPECT_EQ(near.out, kBanner);
    EXPECT_EQ(near.err, "");

    EmuOutcome bad = runEmuProcess("--time 1 --baud fast " + imageFile("skeleton-sram"));
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--baud"), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace kv32::test
