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

// Register offsets from the port's base.
constexpr std::uint32_t CR = 0x00;     // control
constexpr std::uint32_t MR = 0x04;     // mode
constexpr std::uint32_t IDR = 0x0C;    // interrupt disable
constexpr std::uint32_t SR = 0x14;     // status
constexpr std::uint32_t RHR = 0x18;    // receive holding
constexpr std::uint32_t THR = 0x1C;    // transmit holding
constexpr std::uint32_t BRGR = 0x20;   // baud rate generator (clock divisor)
constexpr std::uint32_t CIDR = 0x40;   // chip identifier
constexpr std::uint32_t PTCR = 0x120;  // DMA transfer control
// Modelled registers that the firmware does not use.
constexpr std::uint32_t IER = 0x08;    // interrupt enable
constexpr std::uint32_t IMR = 0x10;    // interrupt mask
constexpr std::uint32_t EXID = 0x44;   // chip identifier extension
constexpr std::uint32_t PTSR = 0x124;  // DMA transfer status

// Status bits (the same layout in the interrupt registers).
constexpr std::uint32_t kSrRxReady = 1u << 0;     // receiver ready
constexpr std::uint32_t kSrTxEmpty = 1u << 9;     // transmitter empty
// Modelled status bits the firmware does not poll.
constexpr std::uint32_t kSrTxReady = 1u << 1;     // transmit holding register free
constexpr std::uint32_t kSrOverrun = 1u << 5;     // receive overrun
constexpr std::uint32_t kSrFrameError = 1u << 6;  // no stop bit where one was due

// The identifier this board's chip reports, and its (empty) extension.
constexpr std::uint32_t kChipId = 0x14470A41;
constexpr std::uint32_t kChipIdExtension = 0;

constexpr std::uint64_t kMck = 99'328'000;

// Runs the port on simulated time: a write to THR schedules work, advancing sched completes it,
// and the sink then appends to sent. line mirrors the latest level the port reported for its
// interrupt output. The port starts unconfigured, with receiver and transmitter off, so most tests
// call configure first.
struct DbguTest : ::testing::Test {
    Scheduler sched;
    Clocks clocks;
    bool line = false;
    Dbgu dbgu{sched, clocks, [this](bool level) { line = level; }};
    // One character as the sink got it; time is the simulated moment of the call, which is the end
    // of the character and not its start.
    struct Sent {
        std::uint8_t byte;
        Picos time;
        double rate;
    };
    std::vector<Sent> sent;

    DbguTest()
    {
        // The second argument is the master clock that the bit rate is derived from.
        clocks.set(2 * kMck, kMck, 48'000'000);
        dbgu.setTxSink([this](std::uint8_t b, double rate) { sent.push_back({b, sched.now(), rate}); });
    }

    std::uint32_t rd(std::uint32_t off)
    {
        // The preset value makes a read that reports success without storing anything stand out in
        // the comparison that follows.
        std::uint32_t v = 0xDEADBEEF;
        EXPECT_TRUE(dbgu.read(off, v)) << "offset " << off;
        return v;
    }
    void wr(std::uint32_t off, std::uint32_t v) { EXPECT_TRUE(dbgu.write(off, v)) << "offset " << off; }
    std::uint32_t status() { return rd(SR); }

    // The driver's set-up of the port.
    void configure(std::uint32_t mode = 0x800, std::uint32_t baud = 115200, std::uint64_t mck = kMck)
    {
        // Bits 2 and 3 reset the receiver and the transmitter, which also turns both off and drops
        // characters left from an earlier set-up.
        wr(CR, 0x0C);
        wr(IDR, 0xFFFFFFFF);
        // The division truncates: 99,328,000 / 1,843,200 is 53.9 and gives 53, so the real rate is
        // about 117,132 bit/s and not 115,200. The mck argument only selects the divisor; it does
        // not change clocks.
        wr(BRGR, static_cast<std::uint32_t>(mck / (baud * 16)));
        wr(MR, mode);
        wr(PTCR, 0x202);
        // Bits 4 and 6 enable the receiver and the transmitter. This has to come after the resets
        // above, which leave both off.
        wr(CR, 0x50);
    }
    // 16 x divisor master clock cycles per bit.
    static Picos bits(unsigned n, std::uint32_t divisor = 53, std::uint64_t mck = kMck)
    {
        // For ten bits at divisor 53 this is 16 * 53 * 10 = 8480 cycles, about 85.37 microseconds.
        // The cycle count is converted in one go, so rounding does not add up bit by bit.
        return picosForCycles(16ull * divisor * n, mck);
    }
    // The driver's character output: wait for TXEMPTY, write, wait again.
    void putChar(std::uint8_t c)
    {
        waitFor(kSrTxEmpty);
        wr(THR, c);
        waitFor(kSrTxEmpty);
    }
    // Jumps from one scheduled event to the next until the status bit is set, so the clock stops
    // exactly at the event that raised it. A failed ASSERT leaves only this helper, and the
    // calling test carries on.
    void waitFor(std::uint32_t bit)
    {
        for (int guard = 0; !(status() & bit); ++guard) {
            ASSERT_LT(guard, 100) << "status bit " << bit << " never rose";
            // With nothing scheduled the status can no longer change by waiting, so fail here
            // instead of advancing to kNever.
            ASSERT_NE(sched.nextTime(), kNever) << "status bit " << bit << " never rose";
            sched.advanceTo(sched.nextTime());
        }
    }
};

TEST_F(DbguTest, ConsoleDivisorGivesTheBoardsBitRate)
{
    configure();
    EXPECT_EQ(rd(BRGR), 53u);
    EXPECT_EQ(dbgu.divisor(), 53u);
    EXPECT_NEAR(dbgu.bitRate(), 117132.08, 0.01);
    EXPECT_EQ(rd(MR), 0x800u);
    // At 48 MHz the speed-bench program writes 26: 115 385 bit/s.
    configure(0x800, 115200, 48'000'000);
    EXPECT_EQ(rd(BRGR), 26u);
    // The running clock is slightly off the nominal 48 MHz, and bitRate must follow it: 48,054,857
    // / (16 * 26) is about 115,516 bit/s.
    clocks.set(48'054'857, 48'054'857, 48'000'000);
    EXPECT_NEAR(dbgu.bitRate(), 48'054'857.0 / 416, 0.01);
}

TEST_F(DbguTest, CharacterTakesTenBitTimesOrElevenWithParity)
{
    struct Case {
        std::uint32_t mode;
        unsigned bits;
    };
    // Ten bits are start, eight data and stop; the other modes add a parity bit. Only 0x800 here
    // selects no parity.
    const Case cases[] = {{0x800, 10}, {0x000, 11}, {0x200, 11}, {0x400, 11}, {0x600, 11}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.mode);
        configure(c.mode);
        EXPECT_EQ(dbgu.characterTime(), bits(c.bits));
        sent.clear();
        // Simulated time carries on from case to case, so durations are measured from here.
        const Picos t0 = sched.now();
        wr(THR, 'U');
        waitFor(kSrTxEmpty);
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
    EXPECT_EQ(status() & (kSrTxReady | kSrTxEmpty), kSrTxReady | kSrTxEmpty);
    // Starting at an odd, non-zero time shows that the character is timed from the write and not
    // from zero or from a bit grid.
    sched.advanceTo(1'234'567);
    const Picos t0 = sched.now();
    wr(THR, 'A');
    EXPECT_EQ(status() & (kSrTxReady | kSrTxEmpty), kSrTxReady) << "moved to the idle shifter at once";
    // One picosecond short of the end, to pin the completion to its exact instant.
    sched.advanceTo(t0 + bits(10) - 1);
    EXPECT_EQ(status() & kSrTxEmpty, 0u);
    EXPECT_TRUE(sent.empty()) << "handed over when the stop bit has left";
    sched.advanceTo(t0 + bits(10));
    EXPECT_EQ(status() & (kSrTxReady | kSrTxEmpty), kSrTxReady | kSrTxEmpty);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].byte, 'A');
    EXPECT_EQ(sent[0].time, t0 + bits(10));
    EXPECT_NEAR(sent[0].rate, 117132.08, 0.01);
}

TEST_F(DbguTest, TwoBackToBackCharactersStatusSequence)
{
    configure();
    const Picos t0 = sched.now();
    wr(THR, 'A');
    wr(THR, 'B');
    EXPECT_EQ(status() & (kSrTxReady | kSrTxEmpty), 0u) << "holding register full";
    sched.advanceTo(t0 + bits(10));
    EXPECT_EQ(status() & (kSrTxReady | kSrTxEmpty), kSrTxReady) << "B moved to the shifter";
    sched.advanceTo(t0 + 2 * bits(10) - 1);
    EXPECT_EQ(status() & kSrTxEmpty, 0u);
    // B entered the shifter the moment A's stop bit ended, so there is no gap and the pair takes
    // 20 bit times.
    sched.advanceTo(t0 + 2 * bits(10));
    EXPECT_EQ(status() & (kSrTxReady | kSrTxEmpty), kSrTxReady | kSrTxEmpty);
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
    // Time advances only inside waitFor, so each character starts at the instant the previous one
    // ended and the i-th, counted from 0, finishes after i + 1 character times.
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
    wr(THR, 'x');
    clocks.set(kMck, kMck / 2, 48'000'000);  // the clock halves during the character
    waitFor(kSrTxEmpty);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].time, t0 + bits(10));
    EXPECT_NEAR(sent[0].rate, 117132.08, 0.01);
    wr(THR, 'y');
    waitFor(kSrTxEmpty);
    // The divisor is still 53, so at half the clock the next character takes twice as long, about
    // 170.7 microseconds.
    EXPECT_EQ(sent[1].time - sent[0].time, bits(10, 53, kMck / 2));
}

TEST_F(DbguTest, NoDivisorNoCharacterLeaves)
{
    configure();
    wr(BRGR, 0);
    wr(THR, 'z');
    // waitFor would fail here, as TXEMPTY does not rise; a plain advance of one second is far
    // longer than any character.
    sched.advanceTo(picosFromSeconds(1));
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(status() & kSrTxEmpty, 0u);
}

TEST_F(DbguTest, ReceiveReadyReadClearsAndOverrun)
{
    configure();
    wr(IER, kSrRxReady);
    EXPECT_EQ(rd(IMR), kSrRxReady);
    EXPECT_FALSE(line);
    dbgu.receive('k');
    EXPECT_TRUE(line);
    EXPECT_TRUE(dbgu.receiveHoldingFull());
    EXPECT_EQ(status() & (kSrRxReady | kSrOverrun), kSrRxReady);
    EXPECT_EQ(rd(RHR), static_cast<std::uint32_t>('k'));
    EXPECT_EQ(status() & kSrRxReady, 0u);
    EXPECT_FALSE(line);

    // An unread character is replaced by the newer one, so '2' is what the read returns and '1' is
    // lost.
    dbgu.receive('1');
    dbgu.receive('2');  // the first was never read
    EXPECT_EQ(status() & (kSrRxReady | kSrOverrun), kSrRxReady | kSrOverrun);
    EXPECT_EQ(rd(RHR), static_cast<std::uint32_t>('2'));
    EXPECT_EQ(status() & kSrOverrun, kSrOverrun) << "reading does not clear the overrun";
    wr(CR, 1u << 8);  // reset status
    EXPECT_EQ(status() & kSrOverrun, 0u);

    // A character with a framing error is still delivered: the error flag comes up together with
    // receiver ready, and the byte can be read.
    dbgu.receiveFramingError(0x3F);
    EXPECT_EQ(status() & (kSrRxReady | kSrFrameError), kSrRxReady | kSrFrameError);
    EXPECT_EQ(rd(RHR), 0x3Fu);
}

TEST_F(DbguTest, ReceiverResetAndDisable)
{
    dbgu.receive('a');  // before any set-up: receiver off
    EXPECT_EQ(status() & kSrRxReady, 0u);
    configure();
    dbgu.receive('b');
    dbgu.receive('c');
    // 'c' arrived with 'b' unread, so both receiver ready and overrun are up before this reset.
    wr(CR, 1u << 2);  // reset receiver: flags gone, receiver off
    EXPECT_EQ(status() & (kSrRxReady | kSrOverrun), 0u);
    EXPECT_FALSE(dbgu.receiverEnabled());
    dbgu.receive('d');
    EXPECT_EQ(status() & kSrRxReady, 0u);
    wr(CR, 1u << 4);
    dbgu.receive('e');
    // This read also empties the holding register; otherwise the check after 'f' would see the
    // flag left by 'e'.
    EXPECT_EQ(rd(RHR), static_cast<std::uint32_t>('e'));
    wr(CR, 1u << 5);  // disable
    dbgu.receive('f');
    EXPECT_EQ(status() & kSrRxReady, 0u);
    wr(CR, (1u << 4) | (1u << 5));  // disable wins over enable
    EXPECT_FALSE(dbgu.receiverEnabled());
}

TEST_F(DbguTest, TransmitterResetDropsTheCharacterUnderWay)
{
    configure();
    wr(THR, 'A');
    wr(THR, 'B');
    // Halfway through A, with B still in the holding register, so the reset has to drop both.
    sched.advanceTo(sched.now() + bits(5));
    wr(CR, 1u << 3);
    EXPECT_EQ(status() & (kSrTxReady | kSrTxEmpty), 0u);
    wr(THR, 'C');  // transmitter off: lost
    sched.advanceTo(picosFromSeconds(1));
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(status() & (kSrTxReady | kSrTxEmpty), 0u);
    wr(CR, 1u << 6);
    EXPECT_EQ(status() & (kSrTxReady | kSrTxEmpty), kSrTxReady | kSrTxEmpty);
    putChar('D');
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].byte, 'D');
}

TEST_F(DbguTest, DisabledTransmitterShowsNeitherReadyNorEmpty)
{
    configure();
    wr(THR, 'A');
    wr(THR, 'B');
    sched.advanceTo(sched.now() + bits(3));
    wr(CR, 1u << 7);  // disable with a character in the shifter and one held
    EXPECT_EQ(status() & (kSrTxReady | kSrTxEmpty), 0u);
    // Thirty bit times exceed the twenty that A and B need, so the flags are checked well past the
    // point where they would otherwise have risen.
    sched.advanceTo(sched.now() + bits(30));
    EXPECT_EQ(status() & (kSrTxReady | kSrTxEmpty), 0u) << "the flags stay down while it is disabled";
    wr(CR, 1u << 6);
    EXPECT_EQ(status() & (kSrTxReady | kSrTxEmpty), kSrTxReady | kSrTxEmpty);
}

TEST_F(DbguTest, InterruptLineIsStatusAndMask)
{
    wr(IER, kSrTxReady);
    EXPECT_FALSE(line);  // transmitter still off
    configure();         // the driver's set-up disables every interrupt
    EXPECT_FALSE(line);
    EXPECT_EQ(rd(IMR), 0u);
    // TXEMPTY is already set, so enabling it raises the line at once; the line follows the level
    // of status and mask, not a change of status.
    wr(IER, kSrTxEmpty);
    EXPECT_TRUE(line);
    wr(THR, 'q');
    EXPECT_FALSE(line);
    waitFor(kSrTxEmpty);
    EXPECT_TRUE(line);
    // The status bit stays set; removing it from the mask is enough to drop the line.
    wr(IDR, kSrTxEmpty);
    EXPECT_FALSE(line);
}

TEST_F(DbguTest, DmaTransfersStayDisabled)
{
    EXPECT_TRUE(dbgu.write(PTCR, 0x202));
    EXPECT_EQ(rd(PTSR), 0u);
    // Bits 0 and 8 enable the transfers, while the accepted 0x202 sets the disable bits 1 and 9. A
    // refused write must leave the transfer status at zero.
    EXPECT_FALSE(dbgu.write(PTCR, 0x001)) << "receive transfer enable";
    EXPECT_FALSE(dbgu.write(PTCR, 0x100)) << "transmit transfer enable";
    EXPECT_EQ(rd(PTSR), 0u);
}

TEST_F(DbguTest, ChipIdentifierIsReadOnly)
{
    EXPECT_EQ(rd(CIDR), kChipId);
    EXPECT_EQ(rd(EXID), kChipIdExtension);
    EXPECT_FALSE(dbgu.write(CIDR, 0));
    EXPECT_EQ(rd(CIDR), kChipId);
}

TEST_F(DbguTest, UndefinedOffsetsAndWrongDirectionsAreRefused)
{
    std::uint32_t v = 0;
    // Write-only registers first, then offsets with no register; the list below does the same with
    // read-only ones. MR and BRGR are in neither, since they work both ways.
    for (std::uint32_t off : {CR, IER, IDR, THR, PTCR, 0x24u, 0x3Cu, 0x48u, 0x100u, 0x1FCu})
        EXPECT_FALSE(dbgu.read(off, v)) << "read " << std::hex << off;
    for (std::uint32_t off : {IMR, SR, RHR, EXID, PTSR, 0x24u, 0x3Cu, 0x48u, 0x100u})
        EXPECT_FALSE(dbgu.write(off, 0)) << "write " << std::hex << off;
}

}  // namespace
}  // namespace kv32
