// Power management controller model, driven directly: the clock set-up
// sequences the firmware writes, the status bits it waits for in virtual time,
// and the rates the model publishes for the rest of the board.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "chip/pmc.hpp"

namespace kv32 {
namespace {

// Registers, as offsets in the power management controller's block.
constexpr std::uint32_t SCER = 0x00;  // system clock enable register
constexpr std::uint32_t SCDR = 0x04;  // system clock disable register
constexpr std::uint32_t PCER = 0x10;  // peripheral clock enable register
constexpr std::uint32_t PCDR = 0x14;  // peripheral clock disable register
constexpr std::uint32_t MOR = 0x20;   // main oscillator register
constexpr std::uint32_t PLLAR = 0x28; // PLL A register
constexpr std::uint32_t PLLBR = 0x2C; // PLL B register
constexpr std::uint32_t MCKR = 0x30;  // master clock register
constexpr std::uint32_t SR = 0x68;    // status register
// The modelled registers the firmware does not use: the status registers of
// the two clock sets, the measured main clock frequency and the interrupt
// enable, disable and mask registers.
constexpr std::uint32_t SCSR = 0x08;  // system clock status register
constexpr std::uint32_t PCSR = 0x18;  // peripheral clock status register
constexpr std::uint32_t MCFR = 0x24;  // main clock frequency register
constexpr std::uint32_t IER = 0x60;   // interrupt enable register
constexpr std::uint32_t IDR = 0x64;   // interrupt disable register
constexpr std::uint32_t IMR = 0x6C;   // interrupt mask register

// Status register bits.
constexpr std::uint32_t kSrOscillatorStable = 1u << 0;
constexpr std::uint32_t kSrPllALocked = 1u << 1;
constexpr std::uint32_t kSrPllBLocked = 1u << 2;
constexpr std::uint32_t kSrMasterClockReady = 1u << 3;

// System clock bits.
constexpr std::uint32_t kScProcessorClock = 1u << 0;  // processor clock, on from reset as modelled
constexpr std::uint32_t kScUsbClock = 1u << 7;        // USB device clock

constexpr std::uint64_t kSlow = 32768;
constexpr Picos slow(std::uint64_t cycles) { return picosForCycles(cycles, kSlow); }

struct PmcTest : ::testing::Test {
    Scheduler sched;
    Clocks clocks;
    bool line = false;
    Pmc pmc{sched, clocks, [this](bool level) { line = level; }};

    std::uint32_t rd(std::uint32_t off)
    {
        std::uint32_t v = 0xDEADBEEF;
        EXPECT_TRUE(pmc.read(off, v)) << "offset " << off;
        return v;
    }
    void wr(std::uint32_t off, std::uint32_t v) { EXPECT_TRUE(pmc.write(off, v)) << "offset " << off; }
    bool has(std::uint32_t bits) { return (rd(SR) & bits) == bits; }

    // Runs the queue one instant at a time until all `bits` are up, as the
    // firmware's polls do, and checks on the way that the processor and master
    // clock rates move only at the instant MCKRDY rises and never stop.
    Picos waitFor(std::uint32_t bits, Picos bound = picosFromSeconds(0.1))
    {
        Picos limit = sched.now() + bound;
        while (!has(bits)) {
            Picos next = sched.nextTime();
            if (next > limit) {
                ADD_FAILURE() << "status " << std::hex << bits << " not up within the bound, status " << rd(SR);
                return kNever;
            }
            bool readyBefore = has(kSrMasterClockReady);
            std::uint64_t p = clocks.processor(), m = clocks.master();
            sched.advanceTo(next);
            bool rose = !readyBefore && has(kSrMasterClockReady);
            if ((clocks.processor() != p || clocks.master() != m) && !rose)
                ADD_FAILURE() << "rates changed at " << next << " ps without MCKRDY rising: " << clocks.processor() << "/"
                              << clocks.master();
            EXPECT_NE(clocks.processor(), 0u) << "at " << next;
            EXPECT_NE(clocks.master(), 0u) << "at " << next;
        }
        return sched.now();
    }

    // The clock part of the low-level initialisation, register by register.
    void lowLevelInit()
    {
        wr(MOR, 0x4001);
        waitFor(kSrOscillatorStable);
        wr(PLLAR, 0x2060BF09);
        waitFor(kSrPllALocked);
        wr(PLLBR, 0x207C3F0C);
        waitFor(kSrPllBLocked);
        waitFor(kSrMasterClockReady);
        wr(MCKR, 0x100);
        waitFor(kSrMasterClockReady);
        wr(MCKR, rd(MCKR) | 2);
        waitFor(kSrMasterClockReady);
    }

    // The speed-bench program's switch to one of its clock configurations.
    void switchTo(std::uint32_t pllr, std::uint32_t mckr)
    {
        wr(MCKR, (rd(MCKR) & ~3u) | 1);
        waitFor(kSrMasterClockReady);
        wr(PLLAR, pllr);
        waitFor(kSrPllALocked);
        wr(MCKR, (mckr & ~3u) | 1);
        waitFor(kSrMasterClockReady);
        wr(MCKR, mckr);
        waitFor(kSrMasterClockReady);
    }

    void expectRates(std::uint64_t processor, std::uint64_t master, std::uint64_t usb)
    {
        EXPECT_EQ(clocks.processor(), processor);
        EXPECT_EQ(clocks.master(), master);
        EXPECT_EQ(clocks.usb(), usb);
    }
};

TEST_F(PmcTest, ResetRunsFromTheSlowClockWithTheOscillatorOff)
{
    expectRates(kSlow, kSlow, 0);
    EXPECT_EQ(rd(SR), kSrMasterClockReady);
    EXPECT_EQ(rd(MCFR), 0u);
    EXPECT_EQ(rd(PCSR), 0u);
    EXPECT_EQ(rd(SCSR) & kScProcessorClock, kScProcessorClock);
}

TEST_F(PmcTest, LowLevelInitWaitsAsLongAsTheCountsSayAndEndsAtTheBoardClocks)
{
    const Picos t0 = 7'654'321;  // not on a slow clock edge
    sched.advanceTo(t0);

    wr(MOR, 0x4001);
    sched.advanceTo(t0 + slow(0x40 * 8) - 1);
    EXPECT_FALSE(has(kSrOscillatorStable));
    EXPECT_EQ(rd(MCFR), 0u);
    sched.advanceTo(t0 + slow(0x40 * 8));
    EXPECT_TRUE(has(kSrOscillatorStable));
    EXPECT_EQ(rd(MCFR), (1u << 16) | 9000u);  // main clocks in 16 slow clocks
    expectRates(kSlow, kSlow, 0);

    const Picos t1 = sched.now();
    wr(PLLAR, 0x2060BF09);
    EXPECT_EQ(rd(PLLAR), 0x2060BF09u);
    sched.advanceTo(t1 + slow(63) - 1);
    EXPECT_FALSE(has(kSrPllALocked));
    sched.advanceTo(t1 + slow(63));
    EXPECT_TRUE(has(kSrPllALocked));
    expectRates(kSlow, kSlow, 0);  // locked, but not selected

    const Picos t2 = sched.now();
    wr(PLLBR, 0x207C3F0C);
    sched.advanceTo(t2 + slow(63) - 1);
    EXPECT_FALSE(has(kSrPllBLocked));
    EXPECT_EQ(clocks.usb(), 0u);
    sched.advanceTo(t2 + slow(63));
    EXPECT_TRUE(has(kSrPllBLocked));
    EXPECT_TRUE(has(kSrMasterClockReady));
    expectRates(kSlow, kSlow, 48'000'000);  // 192 MHz through the divider by 4

    wr(MCKR, 0x100);
    EXPECT_FALSE(has(kSrMasterClockReady));
    expectRates(kSlow, kSlow, 48'000'000);  // nothing moves before MCKRDY
    waitFor(kSrMasterClockReady);
    expectRates(kSlow, kSlow / 2, 48'000'000);

    wr(MCKR, rd(MCKR) | 2);
    EXPECT_EQ(rd(MCKR), 0x102u);
    EXPECT_FALSE(has(kSrMasterClockReady));
    expectRates(kSlow, kSlow / 2, 48'000'000);
    waitFor(kSrMasterClockReady);
    expectRates(198'656'000, 99'328'000, 48'000'000);
    EXPECT_EQ(rd(SR) & 0xF, 0xFu);
}

TEST_F(PmcTest, MasterClockSwitchTakesSixteenCyclesOfTheSlowerClock)
{
    wr(MCKR, 0x100);  // from 32 768 Hz to 16 384 Hz
    const Picos t = sched.now();
    sched.advanceTo(t + picosForCycles(16, kSlow / 2) - 1);
    EXPECT_FALSE(has(kSrMasterClockReady));
    sched.advanceTo(t + picosForCycles(16, kSlow / 2));
    EXPECT_TRUE(has(kSrMasterClockReady));
}

TEST_F(PmcTest, RatesChangeOnlyAtTheMckrdyRiseThroughTheWholeInitialisation)
{
    std::vector<std::pair<Picos, std::uint64_t>> changes;
    clocks.onChange([&] { changes.emplace_back(sched.now(), clocks.master()); });
    lowLevelInit();
    // Two master clock changes (to slow / 2, then to PLL A / 2) and the USB clock.
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[1].second, kSlow / 2);
    EXPECT_EQ(changes[2].second, 99'328'000u);
    EXPECT_EQ(changes[2].first, sched.now());
}

TEST_F(PmcTest, LowLevelInitAgainFromItsOwnEndStateEndsInTheSameState)
{
    lowLevelInit();
    const std::uint32_t mor = rd(MOR), pllar = rd(PLLAR), pllbr = rd(PLLBR), mckr = rd(MCKR);
    // Rewriting PLL A while the master clock runs from it must not stop the
    // clocks while it relocks (waitFor checks that on every step).
    lowLevelInit();
    EXPECT_EQ(rd(MOR), mor);
    EXPECT_EQ(rd(PLLAR), pllar);
    EXPECT_EQ(rd(PLLBR), pllbr);
    EXPECT_EQ(rd(MCKR), mckr);
    EXPECT_EQ(rd(SR) & 0xF, 0xFu);
    expectRates(198'656'000, 99'328'000, 48'000'000);
}

TEST_F(PmcTest, RewritingTheSelectedPllHoldsMckrdyLowUntilItHasLockedAgain)
{
    lowLevelInit();
    const Picos t = sched.now();
    wr(PLLAR, 0x2060BF09);
    EXPECT_FALSE(has(kSrPllALocked));
    EXPECT_FALSE(has(kSrMasterClockReady));
    expectRates(198'656'000, 99'328'000, 48'000'000);
    Picos ready = waitFor(kSrMasterClockReady);
    EXPECT_GE(ready, t + slow(63));
    EXPECT_TRUE(has(kSrPllALocked));
    expectRates(198'656'000, 99'328'000, 48'000'000);
}

TEST_F(PmcTest, SelectingAPllThatHasNotLockedWaitsForItsLock)
{
    wr(MOR, 0x4001);
    waitFor(kSrOscillatorStable);
    wr(PLLAR, 0x2060BF09);
    const Picos t = sched.now();
    wr(MCKR, 0x102);  // before LOCKA
    Picos ready = waitFor(kSrMasterClockReady);
    EXPECT_GE(ready, t + slow(63));
    expectRates(198'656'000, 99'328'000, 0);
}

TEST_F(PmcTest, PllWrittenWhileTheOscillatorStartsLocksAfterIt)
{
    wr(MOR, 0x4001);
    wr(PLLAR, 0x2060BF09);
    const Picos osc = slow(0x40 * 8);
    sched.advanceTo(osc - 1);
    EXPECT_FALSE(has(kSrPllALocked));
    EXPECT_EQ(waitFor(kSrPllALocked), osc + slow(63));
}

TEST_F(PmcTest, PllWithoutMultiplierOrDividerNeverLocks)
{
    wr(MOR, 0x4001);
    waitFor(kSrOscillatorStable);
    for (std::uint32_t pllr : {0x00003F09u, 0x20603F00u}) {
        wr(PLLAR, pllr);
        sched.advanceTo(sched.now() + picosFromSeconds(0.1));
        EXPECT_FALSE(has(kSrPllALocked)) << std::hex << pllr;
    }
}

TEST_F(PmcTest, SpeedBenchConfigurationsGiveTheirRates)
{
    struct Case {
        std::uint32_t pllr, mckr;
        std::uint64_t processor, master;
    };
    const Case cases[] = {
        {0x208CBF0D, 0x102, 199'916'307, 99'958'153},  // 18.432 MHz x 141 / 13
        {0x20273F07, 0x002, 105'325'714, 105'325'714}, // x 40 / 7
        {0x20483F0E, 0x102, 96'109'714, 48'054'857},   // x 73 / 14
        {0x20483F0E, 0x006, 48'054'857, 48'054'857},   // processor prescaler 2
        {0x2060BF09, 0x102, 198'656'000, 99'328'000},  // back to the start-up clocks
    };
    lowLevelInit();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.pllr << " " << c.mckr);
        switchTo(c.pllr, c.mckr);
        expectRates(c.processor, c.master, 48'000'000);
    }
}

TEST_F(PmcTest, MainOscillatorAsSourceWithPrescalerAndDivider)
{
    struct Case {
        std::uint32_t mckr;
        std::uint64_t processor, master;
    };
    const Case cases[] = {
        {0x001, 18'432'000, 18'432'000},
        {0x101, 18'432'000, 9'216'000},
        {0x005, 9'216'000, 9'216'000},
        {0x019, 288'000, 288'000},         // prescaler field 6: divide by 64
        {0x201, 18'432'000, 4'608'000},    // master divider field 2: by 4
        {0x000, kSlow, kSlow},
    };
    wr(MOR, 0x4001);
    waitFor(kSrOscillatorStable);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.mckr);
        wr(MCKR, c.mckr);
        waitFor(kSrMasterClockReady);
        expectRates(c.processor, c.master, 0);
    }
}

TEST_F(PmcTest, SwitchingToTheMainOscillatorAfterLowLevelInit)
{
    lowLevelInit();
    wr(MCKR, (rd(MCKR) & ~3u) | 1);
    waitFor(kSrMasterClockReady);
    expectRates(18'432'000, 9'216'000, 48'000'000);
}

TEST_F(PmcTest, PeripheralClockEnableDisableAndStatus)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;
    pmc.onPeripheralClockChange([&](std::uint32_t before, std::uint32_t after) { seen.emplace_back(before, after); });

    wr(PCER, (1u << 2) | (1u << 17));
    EXPECT_EQ(rd(PCSR), (1u << 2) | (1u << 17));
    EXPECT_TRUE(pmc.peripheralClockEnabled(2));
    EXPECT_FALSE(pmc.peripheralClockEnabled(3));
    wr(PCER, 1u << 2);  // already on: no change reported
    wr(PCER, 1u << 21);
    wr(PCDR, 1u << 17);
    EXPECT_EQ(rd(PCSR), (1u << 2) | (1u << 21));
    wr(PCER, 3u);  // the FIQ and system identifiers have no clock to switch
    EXPECT_EQ(rd(PCSR), (1u << 2) | (1u << 21));

    using Seen = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    EXPECT_EQ(seen, (Seen{{0u, (1u << 2) | (1u << 17)},
                          {(1u << 2) | (1u << 17), (1u << 2) | (1u << 17) | (1u << 21)},
                          {(1u << 2) | (1u << 17) | (1u << 21), (1u << 2) | (1u << 21)}}));
}

TEST_F(PmcTest, SystemClockEnableAndDisable)
{
    wr(SCER, kScUsbClock);
    EXPECT_TRUE(pmc.systemClockEnabled(kScUsbClock));
    EXPECT_EQ(rd(SCSR), kScProcessorClock | kScUsbClock);
    wr(SCDR, kScUsbClock);
    EXPECT_FALSE(pmc.systemClockEnabled(kScUsbClock));
}

TEST_F(PmcTest, InterruptLineIsStatusAndMask)
{
    wr(IER, kSrOscillatorStable);
    EXPECT_EQ(rd(IMR), kSrOscillatorStable);
    EXPECT_FALSE(line);
    wr(MOR, 0x4001);
    waitFor(kSrOscillatorStable);
    EXPECT_TRUE(line);
    wr(IDR, kSrOscillatorStable);
    EXPECT_FALSE(line);
    wr(IER, kSrMasterClockReady);
    EXPECT_TRUE(line);
    wr(MCKR, 0x001);
    EXPECT_FALSE(line);  // MCKRDY fell
    waitFor(kSrMasterClockReady);
    EXPECT_TRUE(line);
}

TEST_F(PmcTest, PresetClocksIsInForceAtOnceAndTheFirmwareCanSwitchFromThere)
{
    pmc.presetClocks(0x4001, 0x2060BF09, 0x207C3F0C, 0x102);
    EXPECT_EQ(rd(SR) & 0xF, 0xFu);
    expectRates(198'656'000, 99'328'000, 48'000'000);
    EXPECT_EQ(rd(MCKR), 0x102u);
    EXPECT_EQ(sched.nextTime(), kNever);

    switchTo(0x20483F0E, 0x102);
    expectRates(96'109'714, 48'054'857, 48'000'000);
}

TEST_F(PmcTest, PresetClocksOverridesASequenceUnderWay)
{
    wr(MOR, 0x4001);
    wr(MCKR, 0x100);
    pmc.presetClocks(0x4001, 0x2060BF09, 0x207C3F0C, 0x102);
    sched.advanceTo(picosFromSeconds(1.0));
    EXPECT_EQ(rd(SR) & 0xF, 0xFu);
    expectRates(198'656'000, 99'328'000, 48'000'000);
    EXPECT_EQ(rd(MCKR), 0x102u);
}

TEST_F(PmcTest, UndefinedOffsetsAndWrongDirectionsAreRefused)
{
    std::uint32_t v = 0;
    for (std::uint32_t off : {SCER, SCDR, PCER, PCDR, IER, IDR, 0x0Cu, 0x40u, 0x70u, 0xFCu})
        EXPECT_FALSE(pmc.read(off, v)) << "read " << std::hex << off;
    for (std::uint32_t off : {SCSR, PCSR, MCFR, SR, IMR, 0x0Cu, 0x40u, 0x70u, 0xFCu})
        EXPECT_FALSE(pmc.write(off, 0)) << "write " << std::hex << off;
}

}  // namespace
}  // namespace kv32
