// The speed-bench program: its menu, the four clock configurations with the
// console set up again for each (and readable by the terminal), the
// instruction cache toggle, the Dhrystone measurement, and the benchmark
// core's results.
#include "board_fixture.hpp"

#include <sstream>

namespace kv32::test {
namespace {

// The last line ends with two line breaks, so "again\n\r\n\r" is the text that tells the tests the
// whole menu has arrived. kHead is built from this string and must stay below it: namespace-scope
// objects in one source file are initialised in order of definition.
const std::string kMenu =
    "\n\rMenu :\n\r"
    "------\n\r"
    "  0: Set PCK = 200 MHz, MCK = 100 MHz\n\r"
    "  1: Set PCK = 100 MHz, MCK = 100 MHz\n\r"
    "  2: Set PCK =  96 MHz, MCK =  48 MHz\n\r"
    "  3: Set PCK =  48 MHz, MCK =  48 MHz\n\r"
    "  i: Toggle instruction cache\n\r"
    "  m: Perform measurements\n\r"
    "  h: Display this menu again\n\r\n\r";
const std::string kHead = "-- Speed Bench Project 1.4 --\n\r" + kMenu;

constexpr std::uint32_t PMC_PLLAR = 0xFFFFFC28, PMC_MCKR = 0xFFFFFC30;
constexpr std::uint32_t RTT_MR = 0xFFFFFD20;

class SpeedBenchTest : public BoardTest {
protected:
    // Leaves every test with the header fully received and the program idle at its prompt, so text
    // that arrives later is a reply to a key.
    void SetUp() override
    {
        boot("speed-bench-sram");
        expectText(kHead, seconds(1));
        runOk(ms(5));  // waiting for a key
    }
    // Types `keys` and runs until `reply` has arrived after them.
    std::string dialogue(const std::string& keys, const std::string& reply, Picos timeout = seconds(1))
    {
        // Taken before typing, so that an identical reply from an earlier key can't satisfy the
        // wait, and so that the returned text starts with this key's output.
        std::size_t from = b().terminal().transcript().size();
        b().terminal().type(keys);
        expectText(reply, timeout, from);
        return b().terminal().since(from);
    }
    // The measurement with a real-time timer second shortened to 1/128 s
    // (prescaler 256) once the program has restarted it, so that the busy
    // seconds stay short. Returns the four figures.
    std::vector<unsigned> measure(std::vector<double>* lineTimes = nullptr)
    {
        std::size_t from = b().terminal().transcript().size();
        b().terminal().type("m");
        expectText("Computing dhrystones per second ...\n\r", seconds(1), from);
        runOk(picosFromSeconds(20e-6));  // the program restarts the timer
        EXPECT_EQ(b().peripheralRead(RTT_MR), 0x8000u) << "one increment a second";
        // The prescaler drops from 0x8000 (32768) to 0x100 (256), which makes the timer 32768 /
        // 256 = 128 times faster; 0x40000 restarts it with the new value. The write must come
        // after the program's own restart, which would otherwise put 0x8000 back.
        b().peripheralWrite(RTT_MR, 0x40000 | 0x100);
        // No emulated time passes between the write and this reading, so it is the zero point for
        // the line times.
        Picos restart = b().now();
        expectText("Finished\n\r", seconds(1), from);
        std::vector<unsigned> figures;
        const std::string& t = b().terminal().transcript();
        const auto& log = b().terminal().log();
        // Each result line has the form " - <number> dhrystones per second". The position found in
        // the transcript also indexes the log, which holds one entry per character. Multiplying
        // the elapsed time by 128 turns it back into seconds as the program counts them.
        for (std::size_t at = t.find(" - ", from); at != std::string::npos; at = t.find(" - ", at + 1)) {
            std::istringstream line(t.substr(at + 3, t.find("\n\r", at) - at - 3));
            unsigned n = 0;
            std::string rest;
            line >> n;
            std::getline(line, rest);
            EXPECT_EQ(rest, " dhrystones per second");
            figures.push_back(n);
            if (lineTimes) lineTimes->push_back(secondsFromPicos(log[at].time - restart) * 128);
        }
        return figures;
    }
};

TEST_F(SpeedBenchTest, ShowsTheMenuAgainAndNamesUnknownKeys)
{
    EXPECT_EQ(b().terminal().transcript(), kHead);
    EXPECT_EQ(dialogue("h", "again\n\r\n\r"), kMenu);
    // Covers the digits just past the last configuration, a capital H to show that keys are
    // case-sensitive, and a carriage return, which is echoed raw between the quotes.
    for (char key : std::string("456789H\rx")) {
        std::string expected = std::string("No menu entry for '") + key + "'\n\r";
        EXPECT_EQ(dialogue(std::string(1, key), expected), expected);
    }
}

// Expected state after one menu key. The clocks are in Hz, rounded down; the divisor is master /
// (16 x 115200) to the nearest whole number, e.g. 99958153 / 1843200 = 54.23, so 54.
struct ClockCase {
    char key;
    std::uint64_t processor, master;
    std::uint32_t divisor;
};

void PrintTo(const ClockCase& c, std::ostream* os)
{
    *os << "key " << c.key << ": processor " << c.processor << " Hz, master " << c.master << " Hz, divisor " << c.divisor;
}

class SpeedBenchClocks : public SpeedBenchTest, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(SpeedBenchClocks, SwitchesTheClocksAndTheConsoleStaysReadable)
{
    const ClockCase& c = GetParam();
    std::string prompt = std::string("Setting clock configuration #") + c.key + " ... ";
    EXPECT_EQ(dialogue(std::string(1, c.key), "done.\n\r"), prompt + "done.\n\r");
    EXPECT_EQ(b().clocks().processor(), c.processor);
    EXPECT_EQ(b().clocks().master(), c.master);
    EXPECT_EQ(b().dbgu().divisor(), c.divisor);
    // Actual bit rate relative to 115200. With master at 99958153 Hz and divisor 54 it is 99958153
    // / 864 = 115692 baud, a ratio of 1.004.
    double rate = b().dbgu().bitRate() / 115200;
    EXPECT_GT(rate, Terminal::kSlowestIntact);
    EXPECT_LT(rate, Terminal::kFastestIntact);
    // Both directions work at the new rate.
    EXPECT_EQ(dialogue("h", "again\n\r\n\r"), kMenu);
    EXPECT_EQ(b().terminal().framingErrors(), 0u);
    EXPECT_EQ(b().terminal().typedFramingErrors(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Configurations, SpeedBenchClocks,
                         ::testing::Values(ClockCase{'0', 199916307, 99958153, 54},   // x141 / 13, / 2
                                           ClockCase{'1', 100059428, 100059428, 54},  // x38 / 7
                                           ClockCase{'2', 96109714, 48054857, 26},    // x73 / 14, / 2
                                           ClockCase{'3', 48054857, 48054857, 26}),   // x73 / 14 / 2
                         [](const auto& info) { return std::string("Key") + info.param.key; });

// Each key must give four writes in this order: select the main oscillator with the old dividers
// kept, program PLL A, set the new dividers, and only then select PLL A. In PMC_MCKR the low two
// bits choose the source (1 main oscillator, 2 PLL A), 0x100 halves the master clock and 0x004
// halves the processor clock. In PMC_PLLAR, 0x20483F0E holds multiplier 0x48 + 1 = 73 and divider
// 0x0E = 14.
TEST_F(SpeedBenchTest, RunsFromTheMainOscillatorWhilePllAChanges)
{
    struct Step {
        char key;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> writes;
    } steps[] = {
        {'2', {{PMC_MCKR, 0x101}, {PMC_PLLAR, 0x20483F0E}, {PMC_MCKR, 0x101}, {PMC_MCKR, 0x102}}},
        {'3', {{PMC_MCKR, 0x101}, {PMC_PLLAR, 0x20483F0E}, {PMC_MCKR, 0x005}, {PMC_MCKR, 0x006}}},
        {'0', {{PMC_MCKR, 0x005}, {PMC_PLLAR, 0x208CBF0D}, {PMC_MCKR, 0x101}, {PMC_MCKR, 0x102}}},
    };
    // The sequence of keys matters, because the first write carries the dividers the previous key
    // left: key 3 starts with 0x101 after key 2's 0x102, and key 0 starts with 0x005 after key 3's
    // 0x006.
    for (const Step& s : steps) {
        b().clearAccesses();
        b().traceAccesses(true);
        dialogue(std::string(1, s.key), "done.\n\r");
        b().traceAccesses(false);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;
        for (const auto& a : b().accesses())
            if (a.write && (a.address == PMC_MCKR || a.address == PMC_PLLAR)) seen.push_back({a.address, a.value});
        EXPECT_EQ(seen, s.writes) << "key " << s.key;
    }
}

TEST_F(SpeedBenchTest, ThePllValueForNominal100MHzKeepsTheConsoleReadableWhereTheOldOneDidNot)
{
    // The PLL value 0x20273F07 (x40 / 7 = 105.33 MHz) with the console set
    // up for 100 MHz: 5.8 % fast, beyond what the terminal tolerates.
    b().write32(sym("clockConfigurations") + 12 * 1 + 4, 0x20273F07);
    std::size_t from = b().terminal().transcript().size();
    // Typed directly and run for a fixed time, since dialogue() would wait for a "done." that
    // never arrives in readable form. The divisor stays 54, so the console runs at 105325714 / 864
    // = 121905 baud.
    b().terminal().type("1");
    runOk(ms(50));
    EXPECT_EQ(b().clocks().master(), 105325714u);
    std::string shown = b().terminal().since(from);
    const std::string prompt = "Setting clock configuration #1 ... ";
    EXPECT_EQ(shown.substr(0, prompt.size()), prompt) << "sent before the switch, at the old rate";
    EXPECT_EQ(shown.find("done."), std::string::npos) << "readable at 5.8 %: " << shown;
    EXPECT_GT(b().terminal().framingErrors(), 0u);
}

TEST_F(SpeedBenchTest, TogglesTheInstructionCacheBitAndReportsItFirst)
{
    std::uint32_t start = b().cp15Control();
    EXPECT_EQ(start & (1u << 12), 0u) << "the core starts with the cache off";
    EXPECT_EQ(dialogue("i", "\n\r"), "Instruction cache enabled.\n\r");
    // dialogue() stops as the message's last character arrives, so this reads the register before
    // the program goes on to change it. The later comparisons use the whole register, which also
    // shows that no bit other than 12 moved.
    EXPECT_EQ(b().cp15Control(), start) << "changed before the message had gone";
    runOk(ms(1));
    EXPECT_EQ(b().cp15Control(), start | (1u << 12)) << "bit 12 does not read back";
    EXPECT_EQ(dialogue("i", "\n\r"), "Instruction cache disabled.\n\r");
    runOk(ms(1));
    EXPECT_EQ(b().cp15Control(), start);
}

TEST_F(SpeedBenchTest, MeasuresFourSecondsInBatchesOf25AndFinishes)
{
    std::vector<double> at;
    std::vector<unsigned> figures = measure(&at);
    ASSERT_EQ(figures.size(), 4u);
    for (unsigned i = 0; i < 4; ++i) {
        EXPECT_EQ(figures[i] % 25, 0u) << figures[i];
        EXPECT_GT(figures[i], 1000u);
        // The tolerance is two batches of 25.
        EXPECT_NEAR(figures[i], figures[0], 50.0) << "the same work each second";
        // Each pass waits for the next whole second, then measures one.
        EXPECT_NEAR(at[i], 2.0 * (i + 1), 0.05) << "line " << i;
    }
    EXPECT_EQ(b().terminal().transcript().substr(b().terminal().transcript().size() - 10), "Finished\n\r");
}

// Compares a ratio, 199.92 / 48.05 = 4.16, because the real-time timer's second does not depend on
// the processor clock, while the number of runs that fit in it does.
TEST_F(SpeedBenchTest, TheFigureFollowsTheProcessorClock)
{
    dialogue("0", "done.\n\r");
    std::vector<unsigned> fast = measure();
    dialogue("3", "done.\n\r");
    std::vector<unsigned> slow = measure();
    ASSERT_EQ(fast.size(), 4u);
    ASSERT_EQ(slow.size(), 4u);
    // 199.92 MHz against 48.05 MHz.
    EXPECT_NEAR(static_cast<double>(fast[3]) / slow[3], 199916307.0 / 48054857, 0.15);
}

// ---------------------------------------------------------------- benchmark core

struct Record {
    std::uint32_t ptrComp, discr, enumComp, intComp;
    std::string strComp;
};

class DhrystoneTest : public SpeedBenchTest {
protected:
    // `pointer` names a global that holds the record's address, hence the extra read. Only the low
    // byte of the two enumeration fields is read, which works in little-endian memory whether they
    // take up a byte or a word. The 31 bytes cover the 30 characters of the string and its
    // terminator.
    Record record(const std::string& pointer)
    {
        std::uint32_t a = word(pointer);
        return {b().read32(a), b().read8(a + 4), b().read8(a + 8), b().read32(a + 12), b().readString(a + 16, 31)};
    }
    // Rows have 50 four-byte elements, so element [8][7] lies 4 x (400 + 7) = 1628 bytes from the
    // start.
    std::uint32_t arr2(unsigned i, unsigned j) { return b().read32(sym("Arr_2_Glob") + 4 * (50 * i + j)); }
};

TEST_F(DhrystoneTest, AfterTwentyFiveRunsTheGlobalsHoldThePublishedValues)
{
    b().call("testloop", {25});
    EXPECT_EQ(word("Int_Glob"), 5u);
    EXPECT_EQ(word("Bool_Glob"), 1u);
    EXPECT_EQ(b().read8(sym("Ch_1_Glob")), 'A');
    EXPECT_EQ(b().read8(sym("Ch_2_Glob")), 'B');
    EXPECT_EQ(word("Arr_1_Glob", 8), 7u);
    EXPECT_EQ(arr2(8, 7), 35u) << "Number_Of_Runs + 10";

    // The call has returned and its stack frame is released, but the records stay readable as long
    // as no emulated code runs in between. Read them before the next call.
    Record glob = record("Ptr_Glob"), next = record("Next_Ptr_Glob");
    EXPECT_EQ(glob.ptrComp, word("Next_Ptr_Glob"));
    EXPECT_EQ(glob.discr, 0u);
    EXPECT_EQ(glob.enumComp, 2u);
    EXPECT_EQ(glob.intComp, 17u);
    EXPECT_EQ(glob.strComp, "DHRYSTONE PROGRAM, SOME STRING");
    EXPECT_EQ(next.ptrComp, word("Next_Ptr_Glob"));
    EXPECT_EQ(next.discr, 0u);
    EXPECT_EQ(next.enumComp, 1u);
    EXPECT_EQ(next.intComp, 18u);
    EXPECT_EQ(next.strComp, "DHRYSTONE PROGRAM, SOME STRING");
    // The records live on the caller's stack, below its stack pointer.
    std::uint32_t sp = b().reg(UC_ARM_REG_SP);
    EXPECT_LT(word("Ptr_Glob"), sp);
    EXPECT_GT(word("Ptr_Glob"), sp - 512);
}

TEST_F(DhrystoneTest, ANonPositiveCountRunsTheInitialisationOnly)
{
    // Leaves 35 in the array element and 17 in the record, so the 10 and 40 found below must come
    // from the later call's initialisation.
    b().call("testloop", {25});
    for (std::uint32_t runs : {0u, 0xFFFFFFFDu /* -3 */}) {
        // A pass sets Int_Glob to 5, so a surviving 99 proves that none ran. The count of -3 also
        // shows that the comparison is signed; taken as unsigned it would mean over four billion
        // passes.
        b().write32(sym("Int_Glob"), 99);
        b().call("testloop", {runs});
        EXPECT_EQ(arr2(8, 7), 10u);
        EXPECT_EQ(word("Int_Glob"), 99u) << "a pass ran";
        Record glob = record("Ptr_Glob");
        EXPECT_EQ(glob.ptrComp, word("Next_Ptr_Glob"));
        EXPECT_EQ(glob.enumComp, 2u);
        EXPECT_EQ(glob.intComp, 40u);
        EXPECT_EQ(glob.strComp, "DHRYSTONE PROGRAM, SOME STRING");
    }
    b().call("testloop", {25});
    EXPECT_EQ(arr2(8, 7), 35u) << "every call starts from 10 again";
}

}  // namespace
}  // namespace kv32::test
