// SPI controller 0 driven directly, without a CPU: registers and reset values,
// the chip select from the mode register, a burst's timing from the chip-select
// register, its DMA counters with and without a data phase and the receive
// buffer full flag, the interrupt line, the peripheral clock, the mode fault,
// overrun, and DMA accesses that no memory answers.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "chip/spi.hpp"

namespace kv32 {
namespace {

// A device that answers each byte with the byte sent plus one and logs the
// commands (chip select asserted to released).
class EchoDevice : public SpiDevice {
public:
    void select(Picos now) override
    {
        // Each select opens a new list that exchange() appends to through back(), so
        // commands.size() counts the chip select assertions. An exchange before the first select
        // would call back() on an empty vector.
        commands.push_back({});
        selectedAt.push_back(now);
    }
    std::uint8_t exchange(std::uint8_t mosi) override
    {
        commands.back().push_back(mosi);
        return static_cast<std::uint8_t>(mosi + 1);
    }
    void deselect(Picos now) override { releasedAt.push_back(now); }

    std::vector<std::vector<std::uint8_t>> commands;
    std::vector<Picos> selectedAt, releasedAt;
};

// Wires the controller to a scheduler, a small RAM, an interrupt flag and a fault log, so a test
// sees each effect without a CPU. Members are built in declaration order and destroyed in reverse:
// spi stands last because it takes sched and its callbacks reach ram, irq and faults.
class SpiModelTest : public ::testing::Test {
protected:
    static constexpr std::uint32_t kRam = 0x00300000, kRamSize = 0x1000;

    SpiModelTest()
        : ram(kRamSize, 0),
          spi(sched, [this](bool up) { irq = up; },
              Spi::Wiring{[this](std::uint32_t a, void* d, std::size_t n) {
                                     // The lower bound is tested first because a - kRam is
                                     // unsigned and would wrap for an address below the RAM.
                                     // Returning false tells the controller that no memory
                                     // answered.
                                     if (a < kRam || a - kRam + n > kRamSize) return false;
                                     std::memcpy(d, &ram[a - kRam], n);
                                     return true;
                                 },
                                 [this](std::uint32_t a, const void* d, std::size_t n) {
                                     if (a < kRam || a - kRam + n > kRamSize) return false;
                                     std::memcpy(&ram[a - kRam], d, n);
                                     return true;
                                 },
                                 [this](const std::string& m) { faults.push_back(m); }})
    {
        spi.attach(0, &device);
        pmcClock(true);
    }

    // The peripheral clock input from the power manager, at 100 MHz.
    void pmcClock(bool on) { spi.setClock({.on = on, .hz = mck}); }

    std::uint32_t rd(std::uint32_t offset)
    {
        std::uint32_t v = 0;
        EXPECT_TRUE(spi.read(offset, v)) << std::hex << offset;
        return v;
    }
    void wr(std::uint32_t offset, std::uint32_t v) { EXPECT_TRUE(spi.write(offset, v)) << std::hex << offset; }

    // The driver's set-up and one command: cmdSize bytes at 0x300000, dataSize
    // at 0x300100, both directions over the same buffers.
    void configure(std::uint32_t csr = 0x01026402)  // SCBR 100, DLYBS 2, DLYBCT 1
    {
        // The reset comes first because it clears the mode and chip-select registers written
        // below. It leaves the DMA registers alone, so both DMA directions are turned off
        // separately.
        wr(0x00, 0x80);
        wr(0x04, 0x000F0011);
        wr(0x120, 0x202);
        wr(0x00, 0x01);
        wr(0x30, csr);
    }
    void start(std::uint32_t cmdSize, std::uint32_t dataSize)
    {
        wr(0x120, 0x202);
        // Fills the chip-select field with ones, then clears its lowest bit, giving 0xE, which
        // picks chip select 0. The other mode bits are kept, which the loopback test relies on.
        wr(0x04, (rd(0x04) | 0xF0000) & ~0x10000u);
        // The current registers take the command and the next registers the data, so the channel
        // runs on from one buffer to the other without a second start. Receive and transmit use
        // the same addresses, so each answer overwrites the byte that was sent.
        wr(0x100, kRam), wr(0x104, cmdSize), wr(0x108, kRam), wr(0x10C, cmdSize);
        wr(0x110, kRam + 0x100), wr(0x114, dataSize), wr(0x118, kRam + 0x100), wr(0x11C, dataSize);
        // Enabling both directions starts the burst, so the pointers and counters must be loaded
        // by now.
        wr(0x120, 0x101);
        // Flag 0x40 is set while both receive counters are 0. Enabling its interrupt before the
        // counters are loaded would raise the line at once.
        wr(0x14, 0x40);
    }

    Scheduler sched;
    std::vector<std::uint8_t> ram;
    std::uint64_t mck = 100'000'000;
    bool irq = false;
    std::vector<std::string> faults;
    EchoDevice device;
    Spi spi;
};

TEST_F(SpiModelTest, ResetValuesAndTheFlagsThatFollowTheCounters)
{
    EXPECT_EQ(rd(0x10), 0x000000F0u) << "disabled; both DMA directions' counters 0";
    EXPECT_EQ(rd(0x04), 0u);
    EXPECT_EQ(rd(0x1C), 0u);
    wr(0x00, 0x01);
    EXPECT_EQ(rd(0x10), 0x000102F2u) << "enabled: TDRE, TXEMPTY, SPIENS";
    wr(0x104, 5);
    EXPECT_EQ(rd(0x10) & 0xF0, 0xA0u) << "receive counter: ENDRX and RXBUFF clear";
    // ENDRX looks at the current counter alone, while RXBUFF needs the next one to be 0 as well.
    // The DMA channel is not enabled here, so the 5 stays in the next counter.
    wr(0x104, 0), wr(0x114, 5);
    EXPECT_EQ(rd(0x10) & 0xF0, 0xB0u) << "next receive counter only: RXBUFF clear";
    wr(0x00, 0x02);
    EXPECT_EQ(rd(0x10) & 0x10000, 0u);
}

TEST_F(SpiModelTest, RegistersThatReadBackAndOffsetsThatAreRefused)
{
    for (std::uint32_t off : {0x30u, 0x34u, 0x38u, 0x3Cu}) {
        // The offset in the low byte makes the four values differ, for example 0x12345634 for
        // offset 0x34.
        wr(off, 0x12345600 | off);
        EXPECT_EQ(rd(off), 0x12345600 | off);
    }
    wr(0x04, 0xFF0F0011);
    EXPECT_EQ(rd(0x04), 0xFF0F0011u);
    // The mask register is changed only through the enable and disable registers. All ones leaves
    // the ten-bit value 0x2FF, and disabling 0x40 then gives 0x2BF.
    wr(0x14, 0xFFFFFFFF);
    EXPECT_EQ(rd(0x1C), 0x2FFu);
    wr(0x18, 0x40);
    EXPECT_EQ(rd(0x1C), 0x2BFu);
    std::uint32_t v;
    EXPECT_FALSE(spi.read(0x00, v)) << "control is write-only";
    EXPECT_FALSE(spi.write(0x10, 0)) << "status is read-only";
    EXPECT_FALSE(spi.read(0x40, v)) << "reserved";
    EXPECT_FALSE(spi.write(0x0C, 0x55));
    EXPECT_EQ(spi.refusal(0x0C, true), AccessResult::NotModelled) << "transmit data outside DMA";
    EXPECT_EQ(spi.refusal(0x10, true), AccessResult::Refused);
    EXPECT_EQ(spi.refusal(0x40, false), AccessResult::NoSuchRegister);
    EXPECT_EQ(spi.registerName(0x3C), "CSR3");
}

TEST_F(SpiModelTest, TheChipSelectComesFromTheModeField)
{
    // Without decode, the lowest zero bit of the field picks the chip select: 0xD is 1101, so
    // select 1, and 0x0 gives 0. With decode, the field is the number itself. A cs of -1 means
    // that nothing is selected.
    struct Case {
        std::uint32_t pcs;
        bool decode;
        int cs;
    } cases[] = {{0xE, false, 0}, {0x0, false, 0}, {0xD, false, 1}, {0xB, false, 2}, {0x7, false, 3},
                 {0xF, false, -1}, {0x0, true, 0}, {0x2, true, 2}, {0x3, true, 3}, {0x4, true, -1}};
    for (const Case& c : cases) {
        wr(0x04, 0x11 | (c.decode ? 0x4 : 0) | (c.pcs << 16));
        EXPECT_EQ(spi.selectedChipSelect(), c.cs) << std::hex << c.pcs << " decode " << c.decode;
    }
}

TEST_F(SpiModelTest, ABurstTakesTheDelaysAndSerialClocksOfItsChipSelect)
{
    // 100 MHz: DLYBS 2 cycles, 8 bits of 100 cycles a byte, DLYBCT 32 cycles between.
    configure();
    // The sum is 20 ns before the first clock, 40 us for five bytes and 1.28 us for the four gaps
    // between them, 41.3 us in all.
    EXPECT_EQ(spi.burstTime(0, 5), picosFromSeconds(20e-9 + 5 * 8e-6 + 4 * 320e-9));
    wr(0x30, 0x00006482);  // BITS 8 (16 bits), DLYBS 0 (half a clock), DLYBCT 0
    // A serial clock is 1 us, so the half clock is 500 ns and two 16-bit transfers take 32 us.
    EXPECT_EQ(spi.burstTime(0, 2), picosFromSeconds(500e-9 + 2 * 16e-6));
    wr(0x30, 0x01020002);  // SCBR 0: nothing moves
    EXPECT_EQ(spi.burstTime(0, 2), kNever);

    configure();
    ram[0] = 0x9F;
    start(1, 3);
    Picos end = spi.burstTime(0, 4);
    EXPECT_TRUE(spi.transferring());
    // The burst began at time 0, so its length is also its end time. One picosecond earlier,
    // neither the interrupt nor the release may have happened.
    sched.advanceTo(end - 1);
    EXPECT_FALSE(irq);
    EXPECT_EQ(device.releasedAt.size(), 0u);
    sched.advanceTo(end);
    EXPECT_TRUE(irq);
    ASSERT_EQ(device.releasedAt.size(), 1u);
    EXPECT_EQ(device.selectedAt[0], 0u);
    EXPECT_EQ(device.releasedAt[0], end) << "chip select released when the transmitter runs dry";
}

TEST_F(SpiModelTest, DmaCountersWithAndWithoutADataPhase)
{
    struct Case {
        std::uint32_t cmdSize, dataSize;
    } cases[] = {{1, 0}, {4, 0}, {1, 1}, {4, 256}, {8, 1000}};
    configure();
    // The cases share one controller without a reset, so each also checks that a burst can follow
    // a finished one. A dataSize of 0 leaves the next counters at 0, and the burst ends with the
    // command.
    for (const Case& c : cases) {
        for (std::uint32_t i = 0; i < c.cmdSize; ++i) ram[i] = static_cast<std::uint8_t>(0x10 + i);
        for (std::uint32_t i = 0; i < c.dataSize; ++i) ram[0x100 + i] = static_cast<std::uint8_t>(i);
        device.commands.clear();
        start(c.cmdSize, c.dataSize);
        EXPECT_FALSE(irq);
        EXPECT_EQ(rd(0x10) & 0x40, 0u);
        sched.advanceTo(sched.now() + spi.burstTime(0, c.cmdSize + c.dataSize));
        EXPECT_TRUE(irq) << c.cmdSize << "+" << c.dataSize;
        EXPECT_EQ(rd(0x10) & 0xF0, 0xF0u);
        EXPECT_EQ(rd(0x104), 0u);
        EXPECT_EQ(rd(0x114), 0u);
        EXPECT_EQ(rd(0x10C), 0u);
        EXPECT_EQ(rd(0x11C), 0u);
        // With a data phase, the next pointer has been copied into the current one and counted on:
        // 4+256 ends at 0x300200. Without one, a 4-byte command ends at 0x300004.
        std::uint32_t endPointer = c.dataSize ? kRam + 0x100 + c.dataSize : kRam + c.cmdSize;
        EXPECT_EQ(rd(0x100), endPointer);
        EXPECT_EQ(rd(0x108), endPointer);
        ASSERT_EQ(device.commands.size(), 1u);
        ASSERT_EQ(device.commands[0].size(), c.cmdSize + c.dataSize);
        EXPECT_EQ(device.commands[0][0], 0x10);
        // The fill pattern is the index cut to a byte, so the last of 1000 bytes is 999, or 0xE7,
        // and its echo 0xE8. With 256 bytes the echo wraps from 0xFF to 0x00.
        if (c.dataSize) EXPECT_EQ(device.commands[0][c.cmdSize + c.dataSize - 1], std::uint8_t(c.dataSize - 1));
        // The bytes received replace the bytes sent, in both buffers.
        EXPECT_EQ(ram[0], 0x11);
        if (c.dataSize) EXPECT_EQ(ram[0x100 + c.dataSize - 1], std::uint8_t(c.dataSize));
        wr(0x18, 0x40);
        EXPECT_FALSE(irq);
    }
}

TEST_F(SpiModelTest, RegistersReadDuringABurstShowTheTransfersDoneSoFar)
{
    configure();
    start(2, 10);
    // Subtracting two bursts cancels the delay before the first clock and leaves one byte plus one
    // gap, 8.32 us.
    Picos perByte = spi.burstTime(0, 2) - spi.burstTime(0, 1);
    sched.advanceTo(spi.burstTime(0, 3));
    // After the two command bytes, the current counter was reloaded with 10, and one data byte has
    // brought it to 9.
    EXPECT_EQ(rd(0x104), 9u) << "the command went, one data byte";
    EXPECT_EQ(rd(0x110), kRam + 0x100) << "the next pointer stays";
    EXPECT_EQ(rd(0x100), kRam + 0x101);
    EXPECT_EQ(spi.stableUntil(0x104), spi.burstTime(0, 3) + perByte);
    sched.advanceTo(spi.burstTime(0, 12));
    EXPECT_EQ(device.commands.at(0).size(), 12u) << "one command for the whole burst";
}

TEST_F(SpiModelTest, AnEmptyChipSelectReadsAllOnesAndLoopbackReadsTheBytesSent)
{
    configure();
    spi.attach(0, nullptr);
    ram[0] = 0x9F;
    start(1, 2);
    sched.advanceTo(spi.burstTime(0, 3));
    EXPECT_EQ(ram[0], 0xFF);
    EXPECT_EQ(ram[0x100], 0xFF);
    EXPECT_EQ(ram[0x101], 0xFF);

    // No device is attached, so reading back 0x5A rather than 0xFF can only come from the
    // loopback.
    wr(0x04, rd(0x04) | 0x80);  // LLB
    ram[0] = 0x5A;
    start(1, 0);
    sched.advanceTo(sched.now() + spi.burstTime(0, 1));
    EXPECT_EQ(ram[0], 0x5A);
}

TEST_F(SpiModelTest, ThePeripheralClockGatesTheBurst)
{
    configure();
    pmcClock(false);
    start(1, 3);
    EXPECT_FALSE(spi.transferring()) << "no start without the clock";
    pmcClock(true);
    ASSERT_TRUE(spi.transferring());
    Picos started = sched.now();
    sched.advanceTo(started + spi.burstTime(0, 2));
    pmcClock(false);  // stopped after two bytes: the command byte and one data byte
    // The command byte emptied the current counter, the 3 moved over from the next one, and one
    // data byte left 2.
    EXPECT_EQ(rd(0x104), 2u);
    EXPECT_EQ(rd(0x114), 0u);
    // A millisecond is far longer than the two remaining bytes need, so an unchanged transfer
    // shows that the burst is frozen.
    sched.advanceTo(sched.now() + picosFromSeconds(1e-3));
    EXPECT_TRUE(spi.transferring());
    EXPECT_FALSE(irq);
    Picos resumed = sched.now();
    pmcClock(true);
    // Only the time of the last two bytes is still due, 16.64 us, because the bytes already sent
    // are not repeated.
    sched.advanceTo(resumed + spi.burstTime(0, 4) - spi.burstTime(0, 2));
    EXPECT_TRUE(irq);
    EXPECT_EQ(device.commands.at(0).size(), 4u);
}

TEST_F(SpiModelTest, ModeFaultDisablesTheControllerWhenDetectionIsOn)
{
    configure();
    spi.driveModeFaultInput();  // MODFDIS set by the driver's mode
    EXPECT_EQ(rd(0x10) & 0x10004, 0x10000u);
    wr(0x04, 0x000E0001);  // detection on
    start(1, 1000);
    wr(0x04, 0x000E0001);
    spi.driveModeFaultInput();
    EXPECT_FALSE(spi.transferring());
    EXPECT_EQ(device.releasedAt.size(), 1u) << "chip select released";
    // The status is kept in a variable because reading it clears MODF.
    std::uint32_t sr = rd(0x10);
    EXPECT_EQ(sr & 0x10004, 0x4u) << "MODF, controller disabled";
    EXPECT_EQ(rd(0x10) & 0x4, 0u) << "reading the status clears MODF";
}

TEST_F(SpiModelTest, BytesTheReceiverDoesNotTakeGoThroughRdrAndOverrun)
{
    configure();
    wr(0x04, 0x000E0011);
    // With the receive counter at 0, nothing collects the incoming bytes. The first fills the
    // receive data register and the later ones overrun it.
    wr(0x10C, 3), wr(0x108, kRam), wr(0x120, 0x100);  // transmit only
    sched.advanceTo(spi.burstTime(0, 3));
    EXPECT_EQ(rd(0x10) & 0x9, 0x9u) << "RDRF and OVRES";
    EXPECT_EQ(rd(0x08), 1u) << "the last byte: 0x00 + 1";
    EXPECT_EQ(rd(0x10) & 0x9, 0u);
}

TEST_F(SpiModelTest, ADmaAccessThatNoMemoryAnswersIsAFault)
{
    configure();
    // Only the transmit pointer lies outside the RAM. The receive side is valid, so the single
    // fault expected must come from the transmit read.
    wr(0x108, 0x40000000), wr(0x10C, 2), wr(0x100, kRam), wr(0x104, 2), wr(0x120, 0x101);
    sched.advanceTo(spi.burstTime(0, 2));
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0], "SPI0 transmit DMA read of 2 bytes at 0x40000000: no memory there");
    EXPECT_FALSE(spi.transferring());
}

TEST_F(SpiModelTest, SoftwareResetStopsABurstAndClearsTheController)
{
    configure();
    start(4, 100);
    wr(0x00, 0x80);
    EXPECT_FALSE(spi.transferring());
    EXPECT_EQ(device.releasedAt.size(), 1u);
    EXPECT_EQ(rd(0x04), 0u);
    EXPECT_EQ(rd(0x30), 0u);
    EXPECT_EQ(rd(0x1C), 0u);
    EXPECT_FALSE(irq);
    // No time has passed since the start, so the count is still the full 4.
    EXPECT_EQ(rd(0x104), 4u) << "the DMA channel's registers stay";
}

}  // namespace
}  // namespace kv32
