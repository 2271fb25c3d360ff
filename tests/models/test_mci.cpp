// Card interface model driven directly with a card in its slot: command and
// data timing from the clock divider, the response register as a queue, the
// response errors (R3's CRC among them), DMA counters in words with the data
// moved at the end of the count, "data block ended" at the end of the whole
// count, an open transfer stopped and continued by disabling and enabling,
// the peripheral clock, the data time-out, mismatched bus widths and an
// empty slot.
#include <gtest/gtest.h>

#include <cstring>

#include "board/sd_card.hpp"
#include "chip/mci.hpp"

namespace kv32 {
namespace {

// Runs the card interface model against an in-memory card under a simulated clock and checks exact
// times, status bits and moved bytes. Each test builds its own Bench, which wires the model to a
// 64 KiB memory window, an interrupt line and the card slot, then resets and enables the
// interface. Tests reach the card by two paths: register writes, whose commands take card clocks,
// and direct calls on the card object, which skip the interface. A read is armed in the DMA
// registers first, then mode, enable and argument are written, and the command register starts it;
// runUntil then steps time from event to event.
constexpr std::uint32_t CR = 0x00, MR = 0x04, DTOR = 0x08, SDCR = 0x0C, ARGR = 0x10, CMDR = 0x14, RSPR = 0x20,
                        SR = 0x40, IER = 0x44, IDR = 0x48, IMR = 0x4C, RPR = 0x100, RCR = 0x104, TPR = 0x108,
                        TCR = 0x10C, PTCR = 0x120, PTSR = 0x124;
constexpr std::uint32_t CMDRDY = 1u << 0, BLKE = 1u << 3, DTIP = 1u << 4, NOTBUSY = 1u << 5, ENDRX = 1u << 6,
                        ENDTX = 1u << 7, RXBUFF = 1u << 14, RCRCE = 1u << 18, RTOE = 1u << 20,
                        DCRCE = 1u << 21, DTOE = 1u << 22;
// Bits 16 to 20: RCRCE (18) and RTOE (20) fall inside the mask, the data errors DCRCE (21) and
// DTOE (22) outside it.
constexpr std::uint32_t kResponseErrors = 0x1Fu << 16;
// Command register values: index, response type (bits 6-7), latency (bit
// 12), transfer start (16) or stop (17), read (18), multiple block (19).
constexpr std::uint32_t kCmd0 = 0x0, kCmd8 = 0x1048, kCmd9 = 0x1089, kCmd12 = 0x2104C, kCmd13 = 0x104D,
                        kCmd18 = 0xD1052, kCmd25 = 0x91059, kAcmd41 = 0x69, kCmd55 = 0x1077, kCmd13NoLatency = 0x4D;
constexpr std::uint32_t kMemBase = 0x300000;
constexpr std::uint64_t kMck = 99'328'000;
constexpr Picos us = 1'000'000;

// Members are initialised in declaration order, so the scheduler, slot, line and memory exist
// before mci, which is handed them or callbacks that use them, and they outlive it on destruction.
struct Bench {
    Scheduler sched;
    CardSlot slot;
    bool line = false;
    // 0xEE marks memory the model has not written; the tests read it back to show that data has
    // not arrived yet or has stopped at the count.
    std::vector<std::uint8_t> mem = std::vector<std::uint8_t>(64 * 1024, 0xEE);
    Mci mci{sched,
            Mci::Wiring{[this](bool l) { line = l; },
                        [this](std::uint32_t a, void* d, std::size_t n) {
                            // The lower bound is tested first, because a - kMemBase would wrap for
                            // an address below the window. This direction feeds card writes.
                            if (a < kMemBase || a - kMemBase + n > mem.size()) return false;
                            std::memcpy(d, mem.data() + (a - kMemBase), n);
                            return true;
                        },
                        [this](std::uint32_t a, const void* d, std::size_t n) {
                            // The same window for the other direction, card reads landing in
                            // memory.
                            if (a < kMemBase || a - kMemBase + n > mem.size()) return false;
                            std::memcpy(mem.data() + (a - kMemBase), d, n);
                            return true;
                        }},
            slot};

    // Passing std::nullopt leaves the slot empty; card() and toTransferState() must not be used on
    // such a bench.
    explicit Bench(std::optional<CardType> type = CardType::Sd2)
    {
        setClock(true);
        if (type) {
            auto storage = CardStorage::memory(1024 * 1024);
            std::vector<std::uint8_t> content(1024 * 1024);
            // Block n is filled with the byte n, modulo 256, so a byte found in memory tells which
            // block it came from: offset 0x600 lies in block 3 and holds 3.
            for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i / 512);
            storage->write(0, content);
            slot.insert(std::make_unique<MemoryCard>(sched, *type, std::move(storage)));
        }
        // The software reset comes first, as it clears state such as the interrupt mask, and the
        // enable comes last, once the divider and bus width are set.
        wr(CR, 0x80);
        wr(CR, 0x0A);
        wr(DTOR, 0x7F);
        wr(MR, 123);  // about 400 kHz
        wr(SDCR, 0x80);
        wr(CR, 1);
    }
    // The peripheral clock input, as the power manager feeds it.
    void setClock(bool on) { mci.setClock(ClockInput{on, kMck, true, 0}); }
    // Dereferences the slot's card without a check, so a card has to be inserted.
    MemoryCard& card() { return *slot.card(); }
    std::uint32_t rd(std::uint32_t off)
    {
        std::uint32_t v = 0;
        EXPECT_TRUE(mci.read(off, v)) << "offset 0x" << std::hex << off;
        return v;
    }
    void wr(std::uint32_t off, std::uint32_t v) { EXPECT_TRUE(mci.write(off, v)) << "offset 0x" << std::hex << off; }
    // The card clock is the master clock over 2 * (divider + 1), in whole hertz: divider 3 gives
    // 99'328'000 / 8 = 12'416'000 Hz, divider 123 gives 400'516 Hz.
    Picos cardClock(std::uint64_t cycles, unsigned divider) { return picosForCycles(cycles, kMck / (2 * (divider + 1))); }

    // Runs until the status has all of `bits` (bounded), returning the time taken.
    Picos runUntil(std::uint32_t bits, Picos bound = 100'000 * us)
    {
        Picos start = sched.now();
        // Bits that are already set end the loop at once with a time of 0, so a caller must have
        // cleared them by starting something.
        while ((rd(SR) & bits) != bits && sched.now() - start < bound) {
            // Time jumps straight to the next event, so the returned duration is exact and can be
            // compared with EXPECT_EQ rather than within a tolerance.
            Picos next = sched.nextTime();
            // With no event left, or the next one past the bound, the wait gives up and the check
            // below reports the status reached.
            if (next == kNever || next - start > bound) break;
            sched.advanceTo(next);
        }
        EXPECT_EQ(rd(SR) & bits, bits) << "status 0x" << std::hex << rd(SR);
        return sched.now() - start;
    }
    Picos command(std::uint32_t cmdr, std::uint32_t arg = 0)
    {
        // The argument goes in before the command register, whose write starts the command. That
        // write also drops CMDRDY, so the wait measures this command and not the one before.
        wr(ARGR, arg);
        wr(CMDR, cmdr);
        return runUntil(CMDRDY);
    }
    // The card identified and selected, with the 4-bit bus.
    void toTransferState()
    {
        MemoryCard& c = card();
        // With no power-up time the card reports ready on its first ACMD41, so one pass through
        // the identification sequence is enough.
        c.setPowerUpTime(0);
        c.command(0, 0);
        c.command(8, 0x1AA);
        c.command(55, 0);
        c.command(41, 0x401F8000);
        c.command(2, 0);
        c.command(3, 0);
        // The relative address exists only after command 3, so it is read from the card here and
        // not earlier.
        c.command(7, std::uint32_t{c.rca()} << 16);
        c.command(55, std::uint32_t{c.rca()} << 16);
        // Command 55 makes this ACMD6, and argument 2 selects four data lines, matching the 0x80
        // the constructor put in SDCR.
        c.command(6, 2);
        // A failed ASSERT returns from this helper only; the calling test goes on.
        ASSERT_EQ(c.state(), MemoryCard::State::Tran);
    }
    // A read armed for `words` words at kMemBase + offset, as the driver arms it.
    void armRead(std::uint32_t offset, std::uint32_t words)
    {
        // Disables the interface and then both DMA channels before the address and count change.
        // The caller enables the interface again with CR = 1.
        wr(CR, 2);
        wr(PTCR, 0x202);
        wr(RPR, kMemBase + offset);
        // The count is in words of four bytes, so 128 is one block. Loading it also clears ENDRX,
        // which reads as 1 while the count is 0 and would end a wait at once.
        wr(RCR, words);
        wr(PTCR, 1);
    }
};

// Compares each command's duration with its clock count, to the picosecond. CMD13 takes 48 + 2 +
// 48 = 98 clocks, and the same count at dividers 123, 3 and 0 shows that the time scales with the
// clock alone.
TEST(Mci, CommandTimeFollowsTheClockDivider)
{
    struct Case {
        unsigned divider;
        std::uint32_t cmdr;
        std::uint64_t clocks;  // command 48, then no response (8) or 2 + 48 or 2 + 136
    } cases[] = {
        {123, kCmd0, 48 + 8},
        {123, kCmd13, 48 + 2 + 48},
        {3, kCmd13, 48 + 2 + 48},
        {48, kCmd9, 48 + 2 + 136},
        {0, kCmd13, 48 + 2 + 48},
    };
    for (const auto& c : cases) {
        Bench b;
        b.toTransferState();
        // Command 7 with address 0 deselects the card; CMD9 is answered in stand-by, not in the
        // transfer state.
        b.card().command(7, 0);  // stby, for CMD9
        b.wr(MR, c.divider);
        b.wr(ARGR, std::uint32_t{b.card().rca()} << 16);
        b.wr(CMDR, c.cmdr);
        EXPECT_FALSE(b.rd(SR) & CMDRDY) << "cleared when the command starts";
        EXPECT_EQ(b.runUntil(CMDRDY), b.cardClock(c.clocks, c.divider)) << "cmdr 0x" << std::hex << c.cmdr;
        EXPECT_EQ(b.rd(SR) & kResponseErrors, 0u);
    }
}

TEST(Mci, UnansweredCommandsTimeOutAfterTheirLatency)
{
    Bench b;
    b.wr(MR, 3);
    // No card has the address 0x1234, so nothing answers. The two CMD13 values differ in bit 12
    // alone, which moves the wait after the 48 command clocks from 5 to 64.
    EXPECT_EQ(b.command(kCmd13, 0x12340000), b.cardClock(48 + 64, 3)) << "with the maximum latency";
    EXPECT_EQ(b.rd(SR) & kResponseErrors, RTOE);
    EXPECT_EQ(b.command(kCmd13NoLatency, 0x12340000), b.cardClock(48 + 5, 3));
    EXPECT_EQ(b.rd(SR) & kResponseErrors, RTOE);
    b.command(kCmd8, 0x1AA);
    EXPECT_EQ(b.rd(SR) & kResponseErrors, 0u) << "cleared by the next command";
}

TEST(Mci, ResponseRegisterReadsAsAQueue)
{
    Bench b;
    b.toTransferState();
    std::uint32_t rca = std::uint32_t{b.card().rca()} << 16;
    b.card().command(7, 0);
    b.command(kCmd9, rca);
    const std::uint32_t* csd = b.card().csd();
    // Eight reads of a four-word response: the queue starts over after its last word instead of
    // running empty.
    for (int round = 0; round < 2; ++round)
        for (int w = 0; w < 4; ++w) EXPECT_EQ(b.rd(RSPR), csd[w]) << "word " << w << ", round " << round;
    EXPECT_EQ(b.rd(RSPR + 4), csd[0]) << "every response offset reads the same queue";
    b.command(kCmd13, rca);
    // Bits 9 to 12 of the card status hold the state, 3 being stand-by. Nine reads have left the
    // old queue at its second word, so this value shows that a new response is read from its
    // start.
    EXPECT_EQ((b.rd(RSPR) >> 9) & 0xF, 3u) << "a 48-bit response: the card status";
}

TEST(Mci, ResponseErrorsOfEachKind)
{
    Bench b;
    b.card().setPowerUpTime(0);
    b.command(kCmd0);
    b.command(kCmd8, 0x1AA);
    EXPECT_EQ(b.rd(SR) & kResponseErrors, 0u) << "R7 has its CRC";
    EXPECT_EQ(b.rd(RSPR), 0x1AAu);
    b.command(kCmd55);
    b.command(kAcmd41, 0x401F8000);
    // The error flag goes up although the response is good and is delivered below, so a driver has
    // to ignore RCRCE for this command.
    EXPECT_EQ(b.rd(SR) & kResponseErrors, RCRCE) << "R3 carries no CRC";
    EXPECT_EQ(b.rd(RSPR), 0x80FF8000u) << "an SD 2.0 card's OCR, powered up, no CCS";
    // Commands 2 and 3 go straight to the card to give it the address that CMD13 needs.
    b.card().command(2, 0);
    b.card().command(3, 0);
    std::uint32_t rca = std::uint32_t{b.card().rca()} << 16;
    b.card().corruptResponseCrc(13);
    b.command(kCmd13, rca);
    EXPECT_EQ(b.rd(SR) & kResponseErrors, RCRCE);
}

TEST(Mci, ReadBlocksTakeTheirClockTimeAndLandAtTheEndOfTheCount)
{
    for (auto [divider, ms] : {std::pair{48u, 1.0}, std::pair{3u, 0.1}}) {
        SCOPED_TRACE(divider);
        Bench b;
        b.toTransferState();
        b.wr(MR, divider);
        b.armRead(0, 128);  // one 512-byte block: 128 words
        b.wr(MR, (512u << 16) | 0x8000 | divider);
        b.wr(CR, 1);
        // With CCS clear the card is addressed in bytes: 0x600 = 3 * 512.
        b.wr(ARGR, 0x600);  // block 3
        b.wr(CMDR, kCmd18);
        // Enabling interrupts after the command loses nothing, since simulated time has not moved
        // since it started.
        b.wr(IER, ENDRX | kResponseErrors);
        EXPECT_TRUE(b.rd(SR) & DTIP);
        Picos t = b.runUntil(ENDRX);
        // Command and response, then access time, 1024 data clocks on four
        // lines, CRC and start and end bits.
        EXPECT_EQ(t, b.cardClock(98, divider) + b.cardClock(8 + 1024 + 18, divider));
        // A coarse check in milliseconds beside the exact one: 1148 clocks are about 1.13 ms at
        // divider 48 and 0.092 ms at divider 3.
        EXPECT_NEAR(secondsFromPicos(t) * 1000, ms * 1.05, ms * 0.25) << "a block's time at this clock";
        EXPECT_TRUE(b.line);
        EXPECT_EQ(b.rd(SR) & (ENDRX | RXBUFF | BLKE), ENDRX | RXBUFF | BLKE);
        EXPECT_EQ(b.rd(RCR), 0u);
        EXPECT_EQ(b.rd(RPR), kMemBase + 512);
        EXPECT_EQ(std::count(b.mem.begin(), b.mem.begin() + 512, 3), 512);
        EXPECT_EQ(b.mem[512], 0xEE) << "nothing past the count";
    }
}

TEST(Mci, DataMoveInBulkWhenTheCountEnds)
{
    Bench b;
    b.toTransferState();
    b.armRead(0, 3 * 128);
    b.wr(MR, (512u << 16) | 0x8000 | 3);
    b.wr(CR, 1);
    b.wr(ARGR, 0);
    b.wr(CMDR, kCmd18);
    // Stops 98 + 2 * 1050 + 500 clocks after the command, in the middle of the third block.
    b.sched.advanceTo(b.sched.now() + b.cardClock(98 + 2 * 1050, 3) + b.cardClock(500, 3));
    EXPECT_EQ(b.mem[0], 0xEE) << "two and a half blocks in: nothing moved yet";
    // The counter does not count down block by block either, so it cannot be used to follow
    // progress.
    EXPECT_EQ(b.rd(RCR), 3u * 128);
    b.runUntil(ENDRX);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(b.mem[k * 512 + 100], k) << "block " << k;
}

TEST(Mci, BlockEndedComesAtTheEndOfTheWholeWriteCount)
{
    Bench b;
    b.toTransferState();
    // The three blocks carry 0x40, 0x41 and 0x42, none of them the value the card holds at blocks
    // 4 to 6, so a block that was not written would show.
    for (std::size_t i = 0; i < 3 * 512; ++i) b.mem[i] = static_cast<std::uint8_t>(0x40 + i / 512);
    b.wr(MR, (512u << 16) | 0x8000 | 3);
    b.wr(CR, 2);
    b.wr(PTCR, 0x202);
    b.wr(TPR, kMemBase);
    b.wr(TCR, 3 * 128);
    b.wr(CR, 1);
    b.wr(ARGR, 0x800);
    b.wr(CMDR, kCmd25);
    // The transmit channel is enabled after the command is written; the data phase still starts
    // only when the response is in, as the time measured from CMDRDY shows.
    b.wr(PTCR, 0x100);
    b.wr(IER, BLKE);
    b.runUntil(CMDRDY);
    EXPECT_EQ(b.card().state(), MemoryCard::State::Rcv);
    Picos t = b.runUntil(BLKE);
    // 1024 clocks of data on four lines plus 28 of overhead for each block, 3156 in all. An end
    // flagged after the first block would give 1052.
    EXPECT_EQ(t, b.cardClock(3 * (28 + 1024), 3)) << "three blocks, one end";
    EXPECT_TRUE(b.line);
    EXPECT_EQ(b.rd(SR) & (ENDTX | NOTBUSY), ENDTX) << "the card programs";
    b.sched.advanceTo(b.sched.now() + 100 * us);
    EXPECT_TRUE(b.rd(SR) & NOTBUSY);
    b.command(kCmd12);
    EXPECT_FALSE(b.rd(SR) & NOTBUSY) << "stopped: the card finishes programming";
    EXPECT_FALSE(b.rd(SR) & DTIP);
    b.sched.advanceTo(b.sched.now() + 200 * us);
    EXPECT_TRUE(b.rd(SR) & NOTBUSY);
    std::vector<std::uint8_t> block(512);
    // Read back from the card directly, past the interface: 0x800 + 1024 = 3072 = 6 * 512.
    b.card().command(18, 0x800 + 1024);
    b.card().readBlock(block);
    EXPECT_EQ(std::count(block.begin(), block.end(), 0x42), 512) << "block 6 holds the third block written";
}

TEST(Mci, DisablingStopsAnOpenReadAndReEnablingContinuesIt)
{
    Bench b;
    b.toTransferState();
    b.armRead(0, 128);
    b.wr(MR, (512u << 16) | 0x8000 | 3);
    b.wr(CR, 1);
    b.wr(ARGR, 0x1400);  // block 10
    b.wr(CMDR, kCmd18);
    b.runUntil(ENDRX);
    b.wr(CR, 2);
    // A millisecond with the interface disabled would be time for several more blocks; the values
    // 11 and 12 below show that the card did not move on.
    b.sched.advanceTo(b.sched.now() + 1000 * us);
    // Continuation: the channel re-armed, the interface enabled, no command.
    b.armRead(512, 2 * 128);
    b.wr(CR, 1);
    Picos t = b.runUntil(ENDRX);
    // Two blocks of 1050 clocks and no 98 for a command and response, since none is sent.
    EXPECT_EQ(t, b.cardClock(2 * 1050, 3));
    EXPECT_EQ(b.mem[512], 11);
    EXPECT_EQ(b.mem[1024], 12);
    EXPECT_EQ(b.card().received().back().index, 18u) << "no command since";
    EXPECT_TRUE(b.rd(SR) & DTIP) << "the transfer stays open";
}

TEST(Mci, NoPeripheralClockNoProgress)
{
    Bench b;
    b.wr(MR, 3);
    b.setClock(false);
    b.wr(CMDR, kCmd0);
    b.sched.advanceTo(b.sched.now() + 10'000 * us);
    EXPECT_FALSE(b.rd(SR) & CMDRDY);
    EXPECT_TRUE(b.card().received().empty()) << "nothing went out";
    b.setClock(true);
    // The command was held, not lost, and takes its full 48 + 8 clocks counted from the clock's
    // return.
    EXPECT_EQ(b.runUntil(CMDRDY), b.cardClock(56, 3));
}

TEST(Mci, ASilentCardEndsTheReadWithADataTimeOut)
{
    Bench b;
    b.toTransferState();
    b.card().injectDataTimeout();
    b.wr(DTOR, 0x12);  // 2 x 16 card clocks
    b.armRead(0, 128);
    b.wr(MR, (512u << 16) | 0x8000 | 3);
    b.wr(CR, 1);
    b.wr(IER, DTOE | ENDRX);
    b.wr(CMDR, kCmd18);
    // Waits out the response first, so that the next wait measures the time-out alone.
    b.runUntil(CMDRDY);
    EXPECT_EQ(b.runUntil(DTOE), b.cardClock(32, 3));
    EXPECT_TRUE(b.line);
    // The count never ran out, so ENDRX stays clear and the raised line comes from DTOE, the other
    // enabled interrupt.
    EXPECT_FALSE(b.rd(SR) & ENDRX);
    EXPECT_EQ(b.mem[0], 0xEE);
}

TEST(Mci, ABusWidthTheCardDoesNotUseGarblesTheData)
{
    Bench b;
    b.toTransferState();
    b.wr(SDCR, 0);  // the host on one line, the card on four
    b.armRead(0, 128);
    b.wr(MR, (512u << 16) | 0x8000 | 3);
    b.wr(CR, 1);
    b.wr(CMDR, kCmd18);
    b.runUntil(ENDRX);
    // ENDRX still arrives, so DCRCE is what tells this read from a good one. The 0xFF bytes are
    // neither the untouched 0xEE nor block 0's zeros.
    EXPECT_TRUE(b.rd(SR) & DCRCE);
    EXPECT_EQ(std::count(b.mem.begin(), b.mem.begin() + 512, 0xFF), 512);
}

TEST(Mci, AnEmptySlotAnswersNothing)
{
    Bench b(std::nullopt);
    b.command(kCmd8, 0x1AA);
    EXPECT_EQ(b.rd(SR) & kResponseErrors, RTOE);
    // An empty slot must not read as busy, or a driver waiting for the card would never go on.
    EXPECT_TRUE(b.rd(SR) & NOTBUSY);
}

TEST(Mci, RegistersThatTakeOneDirectionRefuseTheOther)
{
    Bench b;
    std::uint32_t v;
    // Reading a write-only register fails rather than returning 0; 0x200 is refused in both
    // directions.
    for (std::uint32_t off : {CR, CMDR, IER, IDR, PTCR, 0x30u, 0x200u}) EXPECT_FALSE(b.mci.read(off, v)) << off;
    for (std::uint32_t off : {SR, IMR, RSPR, PTSR, 0xFCu, 0x34u, 0x200u}) EXPECT_FALSE(b.mci.write(off, 0)) << off;
    b.wr(IER, ENDRX | CMDRDY);
    b.wr(IDR, CMDRDY);
    // IER and IDR set and clear single bits of one mask, so CMDRDY goes and ENDRX stays.
    EXPECT_EQ(b.rd(IMR), ENDRX);
    // The low byte controls the receive channel and the high byte the transmit channel: bit 0 of
    // each enables it, bit 1 disables it.
    b.wr(PTCR, 0x101);
    EXPECT_EQ(b.rd(PTSR), 0x101u);
    b.wr(PTCR, 0x202);
    EXPECT_EQ(b.rd(PTSR), 0u);
    b.wr(CR, 0x80);
    EXPECT_EQ(b.rd(IMR), 0u) << "software reset";
    // 0xC0E5 is bits 0, 2, 5, 6, 7, 14 and 15. The DMA end flags are set because an empty counter
    // counts as finished.
    EXPECT_EQ(b.rd(SR), 0xC0E5u) << "command ready, transmit ready, not busy, DMA counters empty";
}

}  // namespace
}  // namespace kv32
