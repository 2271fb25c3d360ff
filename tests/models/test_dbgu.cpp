// Debug serial port model, driven directly: set-up as the driver writes it,
// transmit timing at the configured bit rate and its status sequence, the
// line towards the terminal, and the receiver.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "chip/dbgu.hpp"

namespace kv32 {
namespace {

constexpr std::uint64_t kMck = 99'328'000;

struct DbguTest : ::testing::Test {
    Scheduler sched;
    Clocks clocks;
    bool line = false;
    Dbgu dbgu{sched, clocks, [this](bool level) { line = level; }};
    struct Sent {
        std::uint8_t byte;
        Picos time;
        double rate;
    };
    std::vector<Sent> sent;

    DbguTest()
    {
        clocks.set(2 * kMck, kMck, 48'000'000);
        dbgu.setTxSink([this](std::uint8_t b, double rate) { sent.push_back({b, sched.now(), rate}); });
    }

    std::uint32_t rd(std::uint32_t off)
    {
        std::uint32_t v = 0xDEADBEEF;
        EXPECT_TRUE(dbgu.read(off, v)) << "offset " << off;
        return v;
    }
    void wr(std::uint32_t off, std::uint32_t v) { EXPECT_TRUE(dbgu.write(off, v)) << "offset " << off; }
    std::uint32_t status() { return rd(Dbgu::SR); }

    // The driver's set-up of the port.
    void configure(std::uint32_t mode = 0x800, std::uint32_t baud = 115200, std::uint64_t mck = kMck)
    {
        wr(Dbgu::CR, 0x0C);
        wr(Dbgu::IDR, 0xFFFFFFFF);
        wr(Dbgu::BRGR, static_cast<std::uint32_t>(mck / (baud * 16)));
        wr(Dbgu::MR, mode);
        wr(Dbgu::PTCR, 0x202);
        wr(Dbgu::CR, 0x50);
    }
    // 16 x divisor master clock cycles per bit.
    static Picos bits(unsigned n, std::uint32_t divisor = 53, std::uint64_t mck = kMck)
    {
        return picosForCycles(16ull * divisor * n, mck);
    }
    // The driver's character output: wait for TXEMPTY, write, wait again.
    void putChar(std::uint8_t c)
    {
        waitFor(Dbgu::kSrTxEmpty);
        wr(Dbgu::THR, c);
        waitFor(Dbgu::kSrTxEmpty);
    }
    void waitFor(std::uint32_t bit)
    {
        for (int guard = 0; !(status() & bit); ++guard) {
            ASSERT_LT(guard, 100) << "status bit " << bit << " never rose";
            ASSERT_NE(sched.nextTime(), kNever) << "status bit " << bit << " never rose";
            sched.advanceTo(sched.nextTime());
        }
    }
};

TEST_F(DbguTest, ConsoleDivisorGivesTheBoardsBitRate)
{
    configure();
    EXPECT_EQ(rd(Dbgu::BRGR), 53u);
    EXPECT_EQ(dbgu.divisor(), 53u);
    EXPECT_NEAR(dbgu.bitRate(), 117132.08, 0.01);
    EXPECT_EQ(rd(Dbgu::MR), 0x800u);
    // At 48 MHz the speed-bench program writes 26: 115 385 bit/s.
    configure(0x800, 115200, 48'000'000);
    EXPECT_EQ(rd(Dbgu::BRGR), 26u);
    clocks.set(48'054'857, 48'054'857, 48'000'000);
    EXPECT_NEAR(dbgu.bitRate(), 48'054'857.0 / 416, 0.01);
}

TEST_F(DbguTest, CharacterTakesTenBitTimesOrElevenWithParity)
{
    struct Case {
        std::uint32_t mode;
        unsigned bits;
    };
    const Case cases[] = {{0x800, 10}, {0x000, 11}, {0x200, 11}, {0x400, 11}, {0x600, 11}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.mode);
        configure(c.mode);
        EXPECT_EQ(dbgu.characterTime(), bits(c.bits));
        sent.clear();
        const Picos t0 = sched.now();
        wr(Dbgu::THR, 'U');
        waitFor(Dbgu::kSrTxEmpty);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].time - t0, bits(c.bits));
    }
    // The console character: about 85 microseconds.
    configure();
    EXPECT_NEAR(secondsFromPicos(dbgu.characterTime()), 85.37e-6, 0.01e-6);
}

TEST_F(DbguTest, OneCharacterStatusSequence)
{
    configure();
    EXPECT_EQ(status() & (Dbgu::kSrTxReady | Dbgu::kSrTxEmpty), Dbgu::kSrTxReady | Dbgu::kSrTxEmpty);
    sched.advanceTo(1'234'567);
    const Picos t0 = sched.now();
    wr(Dbgu::THR, 'A');
    EXPECT_EQ(status() & (Dbgu::kSrTxReady | Dbgu::kSrTxEmpty), Dbgu::kSrTxReady) << "moved to the idle shifter at once";
    sched.advanceTo(t0 + bits(10) - 1);
    EXPECT_EQ(status() & Dbgu::kSrTxEmpty, 0u);
    EXPECT_TRUE(sent.empty()) << "handed over when the stop bit has left";
    sched.advanceTo(t0 + bits(10));
    EXPECT_EQ(status() & (Dbgu::kSrTxReady | Dbgu::kSrTxEmpty), Dbgu::kSrTxReady | Dbgu::kSrTxEmpty);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].byte, 'A');
    EXPECT_EQ(sent[0].time, t0 + bits(10));
    EXPECT_NEAR(sent[0].rate, 117132.08, 0.01);
}

TEST_F(DbguTest, TwoBackToBackCharactersStatusSequence)
{
    configure();
    const Picos t0 = sched.now();
    wr(Dbgu::THR, 'A');
    wr(Dbgu::THR, 'B');
    EXPECT_EQ(status() & (Dbgu::kSrTxReady | Dbgu::kSrTxEmpty), 0u) << "holding register full";
    sched.advanceTo(t0 + bits(10));
    EXPECT_EQ(status() & (Dbgu::kSrTxReady | Dbgu::kSrTxEmpty), Dbgu::kSrTxReady) << "B moved to the shifter";
    sched.advanceTo(t0 + 2 * bits(10) - 1);
    EXPECT_EQ(status() & Dbgu::kSrTxEmpty, 0u);
    sched.advanceTo(t0 + 2 * bits(10));
    EXPECT_EQ(status() & (Dbgu::kSrTxReady | Dbgu::kSrTxEmpty), Dbgu::kSrTxReady | Dbgu::kSrTxEmpty);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].byte, 'A');
    EXPECT_EQ(sent[0].time, t0 + bits(10));
    EXPECT_EQ(sent[1].byte, 'B');
    EXPECT_EQ(sent[1].time, t0 + 2 * bits(10));
}

TEST_F(DbguTest, SinkReceivesTheDriversOutputInOrderOneCharacterTimeApart)
{
    configure();
    const Picos t0 = sched.now();
    const std::string text = "ok\n\r";
    for (char c : text) putChar(static_cast<std::uint8_t>(c));
    ASSERT_EQ(sent.size(), text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        EXPECT_EQ(sent[i].byte, static_cast<std::uint8_t>(text[i])) << i;
        EXPECT_EQ(sent[i].time, t0 + (i + 1) * bits(10)) << i;
    }
}

TEST_F(DbguTest, CharacterKeepsTheBitRateItStartedWith)
{
    configure();
    const Picos t0 = sched.now();
    wr(Dbgu::THR, 'x');
    clocks.set(kMck, kMck / 2, 48'000'000);  // the clock halves during the character
    waitFor(Dbgu::kSrTxEmpty);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].time, t0 + bits(10));
    EXPECT_NEAR(sent[0].rate, 117132.08, 0.01);
    wr(Dbgu::THR, 'y');
    waitFor(Dbgu::kSrTxEmpty);
    EXPECT_EQ(sent[1].time - sent[0].time, bits(10, 53, kMck / 2));
}

TEST_F(DbguTest, NoDivisorNoCharacterLeaves)
{
    configure();
    wr(Dbgu::BRGR, 0);
    wr(Dbgu::THR, 'z');
    sched.advanceTo(picosFromSeconds(1));
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(status() & Dbgu::kSrTxEmpty, 0u);
}

TEST_F(DbguTest, ReceiveReadyReadClearsAndOverrun)
{
    configure();
    wr(Dbgu::IER, Dbgu::kSrRxReady);
    EXPECT_EQ(rd(Dbgu::IMR), Dbgu::kSrRxReady);
    EXPECT_FALSE(line);
    dbgu.receive('k');
    EXPECT_TRUE(line);
    EXPECT_TRUE(dbgu.receiveHoldingFull());
    EXPECT_EQ(status() & (Dbgu::kSrRxReady | Dbgu::kSrOverrun), Dbgu::kSrRxReady);
    EXPECT_EQ(rd(Dbgu::RHR), static_cast<std::uint32_t>('k'));
    EXPECT_EQ(status() & Dbgu::kSrRxReady, 0u);
    EXPECT_FALSE(line);

    dbgu.receive('1');
    dbgu.receive('2');  // the first was never read
    EXPECT_EQ(status() & (Dbgu::kSrRxReady | Dbgu::kSrOverrun), Dbgu::kSrRxReady | Dbgu::kSrOverrun);
    EXPECT_EQ(rd(Dbgu::RHR), static_cast<std::uint32_t>('2'));
    EXPECT_EQ(status() & Dbgu::kSrOverrun, Dbgu::kSrOverrun) << "reading does not clear the overrun";
    wr(Dbgu::CR, 1u << 8);  // reset status
    EXPECT_EQ(status() & Dbgu::kSrOverrun, 0u);

    dbgu.receiveFramingError(0x3F);
    EXPECT_EQ(status() & (Dbgu::kSrRxReady | Dbgu::kSrFrameError), Dbgu::kSrRxReady | Dbgu::kSrFrameError);
    EXPECT_EQ(rd(Dbgu::RHR), 0x3Fu);
}

TEST_F(DbguTest, ReceiverResetAndDisable)
{
    dbgu.receive('a');  // before any set-up: receiver off
    EXPECT_EQ(status() & Dbgu::kSrRxReady, 0u);
    configure();
    dbgu.receive('b');
    dbgu.receive('c');
    wr(Dbgu::CR, 1u << 2);  // reset receiver: flags gone, receiver off
    EXPECT_EQ(status() & (Dbgu::kSrRxReady | Dbgu::kSrOverrun), 0u);
    EXPECT_FALSE(dbgu.receiverEnabled());
    dbgu.receive('d');
    EXPECT_EQ(status() & Dbgu::kSrRxReady, 0u);
    wr(Dbgu::CR, 1u << 4);
    dbgu.receive('e');
    EXPECT_EQ(rd(Dbgu::RHR), static_cast<std::uint32_t>('e'));
    wr(Dbgu::CR, 1u << 5);  // disable
    dbgu.receive('f');
    EXPECT_EQ(status() & Dbgu::kSrRxReady, 0u);
    wr(Dbgu::CR, (1u << 4) | (1u << 5));  // disable wins over enable
    EXPECT_FALSE(dbgu.receiverEnabled());
}

TEST_F(DbguTest, TransmitterResetDropsTheCharacterUnderWay)
{
    configure();
    wr(Dbgu::THR, 'A');
    wr(Dbgu::THR, 'B');
    sched.advanceTo(sched.now() + bits(5));
    wr(Dbgu::CR, 1u << 3);
    EXPECT_EQ(status() & (Dbgu::kSrTxReady | Dbgu::kSrTxEmpty), 0u);
    wr(Dbgu::THR, 'C');  // transmitter off: lost
    sched.advanceTo(picosFromSeconds(1));
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(status() & (Dbgu::kSrTxReady | Dbgu::kSrTxEmpty), 0u);
    wr(Dbgu::CR, 1u << 6);
    EXPECT_EQ(status() & (Dbgu::kSrTxReady | Dbgu::kSrTxEmpty), Dbgu::kSrTxReady | Dbgu::kSrTxEmpty);
    putChar('D');
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].byte, 'D');
}

TEST_F(DbguTest, DisabledTransmitterShowsNeitherReadyNorEmpty)
{
    configure();
    wr(Dbgu::THR, 'A');
    wr(Dbgu::THR, 'B');
    sched.advanceTo(sched.now() + bits(3));
    wr(Dbgu::CR, 1u << 7);  // disable with a character in the shifter and one held
    EXPECT_EQ(status() & (Dbgu::kSrTxReady | Dbgu::kSrTxEmpty), 0u);
    sched.advanceTo(sched.now() + bits(30));
    EXPECT_EQ(status() & (Dbgu::kSrTxReady | Dbgu::kSrTxEmpty), 0u) << "the flags stay down while it is disabled";
    wr(Dbgu::CR, 1u << 6);
    EXPECT_EQ(status() & (Dbgu::kSrTxReady | Dbgu::kSrTxEmpty), Dbgu::kSrTxReady | Dbgu::kSrTxEmpty);
}

TEST_F(DbguTest, InterruptLineIsStatusAndMask)
{
    wr(Dbgu::IER, Dbgu::kSrTxReady);
    EXPECT_FALSE(line);  // transmitter still off
    configure();         // the driver's set-up disables every interrupt
    EXPECT_FALSE(line);
    EXPECT_EQ(rd(Dbgu::IMR), 0u);
    wr(Dbgu::IER, Dbgu::kSrTxEmpty);
    EXPECT_TRUE(line);
    wr(Dbgu::THR, 'q');
    EXPECT_FALSE(line);
    waitFor(Dbgu::kSrTxEmpty);
    EXPECT_TRUE(line);
    wr(Dbgu::IDR, Dbgu::kSrTxEmpty);
    EXPECT_FALSE(line);
}

TEST_F(DbguTest, DmaTransfersStayDisabled)
{
    EXPECT_TRUE(dbgu.write(Dbgu::PTCR, 0x202));
    EXPECT_EQ(rd(Dbgu::PTSR), 0u);
    EXPECT_FALSE(dbgu.write(Dbgu::PTCR, 0x001)) << "receive transfer enable";
    EXPECT_FALSE(dbgu.write(Dbgu::PTCR, 0x100)) << "transmit transfer enable";
    EXPECT_EQ(rd(Dbgu::PTSR), 0u);
}

TEST_F(DbguTest, ChipIdentifierIsReadOnly)
{
    EXPECT_EQ(rd(Dbgu::CIDR), Dbgu::kChipId);
    EXPECT_EQ(rd(Dbgu::EXID), Dbgu::kChipIdExtension);
    EXPECT_FALSE(dbgu.write(Dbgu::CIDR, 0));
    EXPECT_EQ(rd(Dbgu::CIDR), Dbgu::kChipId);
}

TEST_F(DbguTest, UndefinedOffsetsAndWrongDirectionsAreRefused)
{
    std::uint32_t v = 0;
    for (std::uint32_t off : {Dbgu::CR, Dbgu::IER, Dbgu::IDR, Dbgu::THR, Dbgu::PTCR, 0x24u, 0x3Cu, 0x48u, 0x100u, 0x1FCu})
        EXPECT_FALSE(dbgu.read(off, v)) << "read " << std::hex << off;
    for (std::uint32_t off : {Dbgu::IMR, Dbgu::SR, Dbgu::RHR, Dbgu::EXID, Dbgu::PTSR, 0x24u, 0x3Cu, 0x48u, 0x100u})
        EXPECT_FALSE(dbgu.write(off, 0)) << "write " << std::hex << off;
}

}  // namespace
}  // namespace kv32
