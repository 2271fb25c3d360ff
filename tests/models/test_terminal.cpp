// The terminal on the debug serial line, with the port model: what a
// receiver at one bit rate reads from a sender at another, in both
// directions.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "board/terminal.hpp"
#include "chip/dbgu.hpp"

namespace kv32 {
namespace {

// Debug serial port registers (offsets in its block).
constexpr std::uint32_t DBGU_CR = 0x00;    // control
constexpr std::uint32_t DBGU_MR = 0x04;    // mode
constexpr std::uint32_t DBGU_SR = 0x14;    // status
constexpr std::uint32_t DBGU_RHR = 0x18;   // receive holding
constexpr std::uint32_t DBGU_THR = 0x1C;   // transmit holding
constexpr std::uint32_t DBGU_BRGR = 0x20;  // baud rate generator (clock divisor)
// Status bits.
constexpr std::uint32_t SR_RXRDY = 1u << 0;  // receiver ready
// Status bits the port model keeps beyond what the console driver reads.
constexpr std::uint32_t SR_TXRDY = 1u << 1;   // transmit holding register free
constexpr std::uint32_t SR_OVRE = 1u << 5;    // receiver overrun
constexpr std::uint32_t SR_FRAME = 1u << 6;   // framing error (stop bit low)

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
        dbgu.write(DBGU_BRGR, divisor);
        dbgu.write(DBGU_MR, 0x800);
        dbgu.write(DBGU_CR, 0x50);
    }
    void send(const std::string& s)
    {
        for (char c : s) {
            dbgu.write(DBGU_THR, static_cast<std::uint8_t>(c));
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
    dbgu.read(DBGU_SR, sr);
    dbgu.read(DBGU_RHR, rhr);
    EXPECT_EQ(rhr, 'a');
    EXPECT_EQ(sr & SR_FRAME, 0u);

    terminal.setBitRate(9600);
    terminal.type("a");
    sched.advanceTo(sched.now() + picosFromSeconds(0.002));
    dbgu.read(DBGU_SR, sr);
    dbgu.read(DBGU_RHR, rhr);
    EXPECT_TRUE(sr & SR_RXRDY);
    EXPECT_TRUE(sr & SR_FRAME);
    EXPECT_EQ(rhr, Terminal::sample('a', 9600, dbgu.bitRate()).byte);
    EXPECT_NE(rhr, 'a');
    EXPECT_EQ(terminal.typedFramingErrors(), 1u);
}

TEST_F(Line, BitRatesOutsideWhatTheClockCanSampleAreRefused)
{
    // A bit of 10 000 ps at most 100 Mbit/s; 50 bit/s at the slow end.
    for (double r : {0.0, 49.9, 1e-300, 100'000'001.0, 1e15, -115200.0, std::numeric_limits<double>::quiet_NaN()})
        EXPECT_THROW(terminal.setBitRate(r), std::out_of_range) << r;
    EXPECT_EQ(terminal.bitRate(), 115200.0) << "a refused rate leaves the rate as it was";
    for (double r : {50.0, 100'000'000.0}) {
        terminal.setBitRate(r);
        EXPECT_EQ(terminal.bitRate(), r);
    }
}

// Typing and the transcript with the port at the board's console settings, and
// a "firmware" that reads the receive holding register when the test says so.
struct Console : ::testing::Test {
    static constexpr Picos kTypedChar = 86'805'556;  // 10 bits at 115 200 bit/s
    Scheduler sched;
    Clocks clocks;
    Dbgu dbgu{sched, clocks, [](bool) {}};
    Terminal terminal{sched, dbgu};
    struct Got {
        Picos time;
        std::uint8_t byte;
    };
    std::vector<Got> got;

    Console()
    {
        clocks.set(198'656'000, 99'328'000, 48'000'000);
        dbgu.write(DBGU_CR, 0x0C);
        dbgu.write(DBGU_BRGR, 53);
        dbgu.write(DBGU_MR, 0x800);
        dbgu.write(DBGU_CR, 0x50);
    }
    std::uint32_t status()
    {
        std::uint32_t v = 0;
        EXPECT_TRUE(dbgu.read(DBGU_SR, v));
        return v;
    }
    // Runs to `until`, reading each byte as soon as it has arrived when
    // `reading` (as the console's get-character loop does).
    void run(Picos until, bool reading = true)
    {
        for (;;) {
            if (reading && (status() & SR_RXRDY)) {
                EXPECT_EQ(status() & SR_OVRE, 0u) << "overrun at " << sched.now();
                std::uint32_t v = 0;
                EXPECT_TRUE(dbgu.read(DBGU_RHR, v));
                got.push_back({sched.now(), static_cast<std::uint8_t>(v)});
            }
            Picos next = sched.nextTime();
            if (next > until) break;
            sched.advanceTo(next);
        }
        sched.advanceTo(until);
    }
    std::string text() const
    {
        std::string s;
        for (const Got& g : got) s.push_back(static_cast<char>(g.byte));
        return s;
    }
};

TEST_F(Console, TypedBytesArriveOneCharacterTimeApartAtTheTerminalsRate)
{
    const Picos t0 = 5'000'000;
    sched.advanceTo(t0);
    terminal.type("menu\r");
    EXPECT_TRUE(terminal.typing());
    run(t0 + picosFromSeconds(0.01));
    EXPECT_FALSE(terminal.typing());
    ASSERT_EQ(text(), "menu\r");
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].time, t0 + (i + 1) * kTypedChar) << i;
}

TEST_F(Console, TypingAtALaterTimeStartsThen)
{
    terminal.type("ab", picosFromSeconds(0.5));
    terminal.type("c", picosFromSeconds(0.2));  // queued behind: never overtakes
    run(picosFromSeconds(1));
    ASSERT_EQ(text(), "abc");
    EXPECT_EQ(got[0].time, picosFromSeconds(0.5) + kTypedChar);
    EXPECT_EQ(got[2].time, picosFromSeconds(0.5) + 3 * kTypedChar);
}

TEST_F(Console, BytesWaitWhileTheHoldingRegisterIsFullAndNoneIsLost)
{
    terminal.type("hello, board");
    run(picosFromSeconds(0.005), false);  // the firmware is busy for 5 ms
    EXPECT_EQ(status() & (SR_RXRDY | SR_OVRE), SR_RXRDY) << "one byte waiting, no overrun";
    EXPECT_TRUE(terminal.typing());

    // From now on each byte is read when it arrives; the one held arrives
    // within two character times of the read that frees the register.
    std::uint32_t first = 0;
    ASSERT_TRUE(dbgu.read(DBGU_RHR, first));
    const Picos freed = sched.now();
    run(picosFromSeconds(0.02));
    EXPECT_EQ(static_cast<char>(first) + text(), "hello, board");
    ASSERT_FALSE(got.empty());
    EXPECT_GT(got[0].time, freed);
    EXPECT_LE(got[0].time, freed + 2 * kTypedChar);
    for (std::size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i].time - got[i - 1].time, kTypedChar) << i;
}

TEST_F(Console, BytesWaitUntilThePortsReceiverIsOn)
{
    dbgu.write(DBGU_CR, 0x0C);  // receiver and transmitter reset: both off
    terminal.type("x");
    run(picosFromSeconds(0.01));
    EXPECT_TRUE(got.empty());
    EXPECT_TRUE(terminal.typing());
    dbgu.write(DBGU_CR, 0x50);
    const Picos on = sched.now();
    run(picosFromSeconds(0.02));
    ASSERT_EQ(text(), "x");
    EXPECT_LE(got[0].time, on + 2 * kTypedChar);
}

TEST_F(Console, TranscriptHoldsEachCharacterWithTheTimeItsStopBitEnded)
{
    std::string out;
    int receives = 0;
    terminal.setOutput([&](std::uint8_t c) { out.push_back(static_cast<char>(c)); });
    terminal.setOnReceive([&] { ++receives; });
    std::vector<Picos> ends;
    const std::string banner = "-- Board --\n\r";
    sched.advanceTo(777);
    for (char c : banner) {  // back to back through the holding register
        while (!(status() & SR_TXRDY)) sched.advanceTo(sched.nextTime());
        dbgu.write(DBGU_THR, static_cast<std::uint8_t>(c));
    }
    for (std::size_t i = 0; i < banner.size(); ++i) ends.push_back(777 + (i + 1) * dbgu.characterTime());
    sched.advanceTo(picosFromSeconds(0.01));

    EXPECT_EQ(terminal.transcript(), banner);
    EXPECT_EQ(out, banner);
    EXPECT_EQ(receives, static_cast<int>(banner.size()));
    ASSERT_EQ(terminal.log().size(), banner.size());
    for (std::size_t i = 0; i < banner.size(); ++i) {
        EXPECT_EQ(terminal.log()[i].byte, static_cast<std::uint8_t>(banner[i])) << i;
        EXPECT_EQ(terminal.log()[i].time, ends[i]) << i;
        EXPECT_FALSE(terminal.log()[i].framingError) << i;
    }
    EXPECT_EQ(terminal.since(3), banner.substr(3));
    terminal.clearTranscript();
    EXPECT_TRUE(terminal.transcript().empty());
    EXPECT_TRUE(terminal.log().empty());
}

}  // namespace
}  // namespace kv32
