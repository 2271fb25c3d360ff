// The terminal on the debug serial line, with the port model: what a
// receiver at one bit rate reads from a sender at another, in both
// directions.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "dbgu.hpp"
#include "terminal.hpp"

namespace kv32 {
namespace {

TEST(TerminalSampling, ATypedCharacterComesThroughWithinTheTolerance)
{
    struct Case {
        double ratio;  // sender's rate / receiver's rate
        bool intact;
    } cases[] = {
        {1.0, true},
        {99328000.0 / (16 * 53) / 115200, true},   // the console at the board's clock: 1.7 % fast
        {Terminal::kSlowestIntact + 1e-4, true},
        {Terminal::kFastestIntact - 1e-4, true},
        {Terminal::kSlowestIntact - 1e-3, false},
        {1.06, false},                              // beyond the last data bit
        {2.0, false},
        {0.5, false},
    };
    const std::string text = "Hello, board! 0123456789 ~";
    for (const Case& c : cases) {
        for (unsigned char ch : text) {
            Terminal::Sampled s = Terminal::sample(ch, 115200 * c.ratio, 115200);
            if (c.intact) {
                EXPECT_FALSE(s.framingError) << "ratio " << c.ratio << " char " << int(ch);
                EXPECT_EQ(s.byte, ch) << "ratio " << c.ratio;
            } else {
                // Garbled, flagged, or both: a stop sample can land on a
                // high bit, as on a real receiver.
                EXPECT_TRUE(s.framingError || s.byte != ch) << "ratio " << c.ratio << " char " << int(ch);
            }
        }
    }
    // Within the tolerance every byte value comes through.
    for (unsigned v = 0; v < 256; ++v) {
        for (double ratio : {Terminal::kSlowestIntact + 1e-4, Terminal::kFastestIntact - 1e-4}) {
            Terminal::Sampled s = Terminal::sample(static_cast<std::uint8_t>(v), 115200 * ratio, 115200);
            EXPECT_FALSE(s.framingError) << v;
            EXPECT_EQ(s.byte, v);
        }
    }
    EXPECT_NEAR(Terminal::kSlowestIntact, 0.9544, 1e-4);
    EXPECT_NEAR(Terminal::kFastestIntact, 1.0449, 1e-4);
}

TEST(TerminalSampling, GarbleIsWhatMidBitSamplesRead)
{
    // A sender at twice the rate: the receiver's bit k falls on the sender's
    // bit 2k + 1. Its start samples straddle the start bit and data bit 0,
    // its data bits 0 to 2 read data bits 2, 4 and 6, data bit 3 reads
    // mostly the stop bit, and the rest the idle line.
    Terminal::Sampled fast = Terminal::sample(0xFF, 230400, 115200);
    EXPECT_TRUE(fast.framingError) << "start sample on a high data bit";
    EXPECT_EQ(fast.byte, 0xFF);
    Terminal::Sampled fast0 = Terminal::sample(0x00, 230400, 115200);
    EXPECT_EQ(fast0.byte, 0xF8);
    EXPECT_FALSE(fast0.framingError) << "start and stop samples both look right";
    // A sender at half the rate: the receiver reads its start bit, then each
    // of data bits 0 to 3 twice, and its stop bit on data bit 3.
    Terminal::Sampled slow = Terminal::sample(0x07, 57600, 115200);
    EXPECT_EQ(slow.byte, 0x7E);
    EXPECT_TRUE(slow.framingError) << "stop bit sampled on a low data bit";
    EXPECT_EQ(Terminal::sample('A', 0, 115200).byte, 'A') << "no baud clock: not sampled";
}

struct Line : ::testing::Test {
    Scheduler sched;
    Clocks clocks;
    Dbgu dbgu{sched, clocks, [](bool) {}};
    Terminal terminal{sched, dbgu};

    // The port set up for 8N1 with `divisor` at master clock `mck`.
    void setUp(std::uint64_t mck, std::uint32_t divisor)
    {
        clocks.set(mck * 2, mck, 0);
        dbgu.write(Dbgu::BRGR, divisor);
        dbgu.write(Dbgu::MR, 0x800);
        dbgu.write(Dbgu::CR, 0x50);
    }
    void send(const std::string& s)
    {
        for (char c : s) {
            dbgu.write(Dbgu::THR, static_cast<std::uint8_t>(c));
            sched.advanceTo(sched.now() + dbgu.characterTime());
        }
    }
};

TEST_F(Line, TextFromThePortAtAMismatchedRateIsGarbledAndCounted)
{
    setUp(99328000, 53);  // 117 132 bit/s: 1.7 % fast
    send("ok");
    EXPECT_EQ(terminal.transcript(), "ok");
    EXPECT_EQ(terminal.log().back().time, sched.now()) << "shown when its stop bit ends";
    EXPECT_EQ(terminal.framingErrors(), 0u);

    // Set up for 100 MHz, running at 105.3 MHz: 121 914 bit/s, 5.8 % fast.
    setUp(105333333, 54);
    send("done.\n\r");
    sched.advanceTo(sched.now() + picosFromSeconds(0.001));
    std::string shown = terminal.since(2);
    EXPECT_GE(terminal.framingErrors(), 1u);
    ASSERT_FALSE(shown.empty());
    // The first character is read right but its stop bit is missed: the
    // receiver then takes a data bit edge of the next one for a start bit.
    EXPECT_EQ(shown[0], 'd');
    EXPECT_TRUE(terminal.log()[2].framingError);
    EXPECT_EQ(shown.find("done."), std::string::npos) << "readable: " << shown;

    // Back in step after the line has been idle.
    setUp(99328000, 53);
    std::size_t from = terminal.transcript().size();
    std::size_t errors = terminal.framingErrors();
    send("ok");
    EXPECT_EQ(terminal.since(from), "ok");
    EXPECT_EQ(terminal.framingErrors(), errors);
}

TEST_F(Line, ASlowerPortGivesExtraGarbage)
{
    setUp(99328000, 106);  // about 58 566 bit/s, half the terminal's rate
    send("UUUU");
    sched.advanceTo(sched.now() + picosFromSeconds(0.001));
    EXPECT_GT(terminal.transcript().size(), 4u) << "data edges taken for start bits";
    EXPECT_EQ(terminal.transcript().find("UUUU"), std::string::npos);
}

TEST_F(Line, BytesTypedAtAMismatchedRateArriveGarbledWithTheFramingFlag)
{
    setUp(99328000, 53);
    terminal.type("a");
    sched.advanceTo(sched.now() + picosFromSeconds(0.001));
    std::uint32_t sr = 0, rhr = 0;
    dbgu.read(Dbgu::SR, sr);
    dbgu.read(Dbgu::RHR, rhr);
    EXPECT_EQ(rhr, 'a');
    EXPECT_EQ(sr & Dbgu::FRAME, 0u);

    terminal.setBitRate(9600);
    terminal.type("a");
    sched.advanceTo(sched.now() + picosFromSeconds(0.002));
    dbgu.read(Dbgu::SR, sr);
    dbgu.read(Dbgu::RHR, rhr);
    EXPECT_TRUE(sr & Dbgu::RXRDY);
    EXPECT_TRUE(sr & Dbgu::FRAME);
    EXPECT_EQ(rhr, Terminal::sample('a', 9600, dbgu.bitRate()).byte);
    EXPECT_NE(rhr, 'a');
    EXPECT_EQ(terminal.typedFramingErrors(), 1u);
}

}  // namespace
}  // namespace kv32
