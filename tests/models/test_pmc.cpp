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
    bool has(std::uint32_t bits) { return (rd(Pmc::SR) & bits) == bits; }

    // Runs the queue one instant at a time until all `bits` are up, as the
    // firmware's polls do, and checks on the way that the processor and master
    // clock rates move only at the instant MCKRDY rises and never stop.
    Picos waitFor(std::uint32_t bits, Picos bound = picosFromSeconds(0.1))
    {
        Picos limit = sched.now() + bound;
        while (!has(bits)) {
            Picos next = sched.nextTime();
            if (next > limit) {
                ADD_FAILURE() << "status " << std::hex << bits << " not up within the bound, status " << rd(Pmc::SR);
                return kNever;
            }
            bool readyBefore = has(Pmc::kSrMasterClockReady);
            std::uint64_t p = clocks.processor(), m = clocks.master();
            sched.advanceTo(next);
            bool rose = !readyBefore && has(Pmc::kSrMasterClockReady);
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
        wr(Pmc::MOR, 0x4001);
        waitFor(Pmc::kSrOscillatorStable);
        wr(Pmc::PLLAR, 0x2060BF09);
        waitFor(Pmc::kSrPllALocked);
        wr(Pmc::PLLBR, 0x207C3F0C);
        waitFor(Pmc::kSrPllBLocked);
        waitFor(Pmc::kSrMasterClockReady);
        wr(Pmc::MCKR, 0x100);
        waitFor(Pmc::kSrMasterClockReady);
        wr(Pmc::MCKR, rd(Pmc::MCKR) | 2);
        waitFor(Pmc::kSrMasterClockReady);
    }

    // The speed-bench program's switch to one of its clock configurations.
    void switchTo(std::uint32_t pllr, std::uint32_t mckr)
    {
        wr(Pmc::MCKR, (rd(Pmc::MCKR) & ~3u) | 1);
        waitFor(Pmc::kSrMasterClockReady);
        wr(Pmc::PLLAR, pllr);
        waitFor(Pmc::kSrPllALocked);
        wr(Pmc::MCKR, (mckr & ~3u) | 1);
        waitFor(Pmc::kSrMasterClockReady);
        wr(Pmc::MCKR, mckr);
        waitFor(Pmc::kSrMasterClockReady);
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
    EXPECT_EQ(rd(Pmc::SR), Pmc::kSrMasterClockReady);
    EXPECT_EQ(rd(Pmc::MCFR), 0u);
    EXPECT_EQ(rd(Pmc::PCSR), 0u);
    EXPECT_EQ(rd(Pmc::SCSR) & Pmc::kScProcessorClock, Pmc::kScProcessorClock);
}

TEST_F(PmcTest, LowLevelInitWaitsAsLongAsTheCountsSayAndEndsAtTheBoardClocks)
{
    const Picos t0 = 7'654'321;  // not on a slow clock edge
    sched.advanceTo(t0);

    wr(Pmc::MOR, 0x4001);
    sched.advanceTo(t0 + slow(0x40 * 8) - 1);
    EXPECT_FALSE(has(Pmc::kSrOscillatorStable));
    EXPECT_EQ(rd(Pmc::MCFR), 0u);
    sched.advanceTo(t0 + slow(0x40 * 8));
    EXPECT_TRUE(has(Pmc::kSrOscillatorStable));
    EXPECT_EQ(rd(Pmc::MCFR), (1u << 16) | 9000u);  // main clocks in 16 slow clocks
    expectRates(kSlow, kSlow, 0);

    const Picos t1 = sched.now();
    wr(Pmc::PLLAR, 0x2060BF09);
    EXPECT_EQ(rd(Pmc::PLLAR), 0x2060BF09u);
    sched.advanceTo(t1 + slow(63) - 1);
    EXPECT_FALSE(has(Pmc::kSrPllALocked));
    sched.advanceTo(t1 + slow(63));
    EXPECT_TRUE(has(Pmc::kSrPllALocked));
    expectRates(kSlow, kSlow, 0);  // locked, but not selected

    const Picos t2 = sched.now();
    wr(Pmc::PLLBR, 0x207C3F0C);
    sched.advanceTo(t2 + slow(63) - 1);
    EXPECT_FALSE(has(Pmc::kSrPllBLocked));
    EXPECT_EQ(clocks.usb(), 0u);
    sched.advanceTo(t2 + slow(63));
    EXPECT_TRUE(has(Pmc::kSrPllBLocked));
    EXPECT_TRUE(has(Pmc::kSrMasterClockReady));
    expectRates(kSlow, kSlow, 48'000'000);  // 192 MHz through the divider by 4

    wr(Pmc::MCKR, 0x100);
    EXPECT_FALSE(has(Pmc::kSrMasterClockReady));
    expectRates(kSlow, kSlow, 48'000'000);  // nothing moves before MCKRDY
    waitFor(Pmc::kSrMasterClockReady);
    expectRates(kSlow, kSlow / 2, 48'000'000);

    wr(Pmc::MCKR, rd(Pmc::MCKR) | 2);
    EXPECT_EQ(rd(Pmc::MCKR), 0x102u);
    EXPECT_FALSE(has(Pmc::kSrMasterClockReady));
    expectRates(kSlow, kSlow / 2, 48'000'000);
    waitFor(Pmc::kSrMasterClockReady);
    expectRates(198'656'000, 99'328'000, 48'000'000);
    EXPECT_EQ(rd(Pmc::SR) & 0xF, 0xFu);
}

TEST_F(PmcTest, MasterClockSwitchTakesSixteenCyclesOfTheSlowerClock)
{
    wr(Pmc::MCKR, 0x100);  // from 32 768 Hz to 16 384 Hz
    const Picos t = sched.now();
    sched.advanceTo(t + picosForCycles(16, kSlow / 2) - 1);
    EXPECT_FALSE(has(Pmc::kSrMasterClockReady));
    sched.advanceTo(t + picosForCycles(16, kSlow / 2));
    EXPECT_TRUE(has(Pmc::kSrMasterClockReady));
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
    const std::uint32_t mor = rd(Pmc::MOR), pllar = rd(Pmc::PLLAR), pllbr = rd(Pmc::PLLBR), mckr = rd(Pmc::MCKR);
    // Rewriting PLL A while the master clock runs from it must not stop the
    // clocks while it relocks (waitFor checks that on every step).
    lowLevelInit();
    EXPECT_EQ(rd(Pmc::MOR), mor);
    EXPECT_EQ(rd(Pmc::PLLAR), pllar);
    EXPECT_EQ(rd(Pmc::PLLBR), pllbr);
    EXPECT_EQ(rd(Pmc::MCKR), mckr);
    EXPECT_EQ(rd(Pmc::SR) & 0xF, 0xFu);
    expectRates(198'656'000, 99'328'000, 48'000'000);
}

TEST_F(PmcTest, RewritingTheSelectedPllHoldsMckrdyLowUntilItHasLockedAgain)
{
    lowLevelInit();
    const Picos t = sched.now();
    wr(Pmc::PLLAR, 0x2060BF09);
    EXPECT_FALSE(has(Pmc::kSrPllALocked));
    EXPECT_FALSE(has(Pmc::kSrMasterClockReady));
    expectRates(198'656'000, 99'328'000, 48'000'000);
    Picos ready = waitFor(Pmc::kSrMasterClockReady);
    EXPECT_GE(ready, t + slow(63));
    EXPECT_TRUE(has(Pmc::kSrPllALocked));
    expectRates(198'656'000, 99'328'000, 48'000'000);
}

TEST_F(PmcTest, SelectingAPllThatHasNotLockedWaitsForItsLock)
{
    wr(Pmc::MOR, 0x4001);
    waitFor(Pmc::kSrOscillatorStable);
    wr(Pmc::PLLAR, 0x2060BF09);
    const Picos t = sched.now();
    wr(Pmc::MCKR, 0x102);  // before LOCKA
    Picos ready = waitFor(Pmc::kSrMasterClockReady);
    EXPECT_GE(ready, t + slow(63));
    expectRates(198'656'000, 99'328'000, 0);
}

TEST_F(PmcTest, PllWrittenWhileTheOscillatorStartsLocksAfterIt)
{
    wr(Pmc::MOR, 0x4001);
    wr(Pmc::PLLAR, 0x2060BF09);
    const Picos osc = slow(0x40 * 8);
    sched.advanceTo(osc - 1);
    EXPECT_FALSE(has(Pmc::kSrPllALocked));
    EXPECT_EQ(waitFor(Pmc::kSrPllALocked), osc + slow(63));
}

TEST_F(PmcTest, PllWithoutMultiplierOrDividerNeverLocks)
{
    wr(Pmc::MOR, 0x4001);
    waitFor(Pmc::kSrOscillatorStable);
    for (std::uint32_t pllr : {0x00003F09u, 0x20603F00u}) {
        wr(Pmc::PLLAR, pllr);
        sched.advanceTo(sched.now() + picosFromSeconds(0.1));
        EXPECT_FALSE(has(Pmc::kSrPllALocked)) << std::hex << pllr;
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
    wr(Pmc::MOR, 0x4001);
    waitFor(Pmc::kSrOscillatorStable);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.mckr);
        wr(Pmc::MCKR, c.mckr);
        waitFor(Pmc::kSrMasterClockReady);
        expectRates(c.processor, c.master, 0);
    }
}

TEST_F(PmcTest, SwitchingToTheMainOscillatorAfterLowLevelInit)
{
    lowLevelInit();
    wr(Pmc::MCKR, (rd(Pmc::MCKR) & ~3u) | 1);
    waitFor(Pmc::kSrMasterClockReady);
    expectRates(18'432'000, 9'216'000, 48'000'000);
}

TEST_F(PmcTest, PeripheralClockEnableDisableAndStatus)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;
    pmc.onPeripheralClockChange([&](std::uint32_t before, std::uint32_t after) { seen.emplace_back(before, after); });

    wr(Pmc::PCER, (1u << 2) | (1u << 17));
    EXPECT_EQ(rd(Pmc::PCSR), (1u << 2) | (1u << 17));
    EXPECT_TRUE(pmc.peripheralClockEnabled(2));
    EXPECT_FALSE(pmc.peripheralClockEnabled(3));
    wr(Pmc::PCER, 1u << 2);  // already on: no change reported
    wr(Pmc::PCER, 1u << 21);
    wr(Pmc::PCDR, 1u << 17);
    EXPECT_EQ(rd(Pmc::PCSR), (1u << 2) | (1u << 21));
    wr(Pmc::PCER, 3u);  // the FIQ and system identifiers have no clock to switch
    EXPECT_EQ(rd(Pmc::PCSR), (1u << 2) | (1u << 21));

    using Seen = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    EXPECT_EQ(seen, (Seen{{0u, (1u << 2) | (1u << 17)},
                          {(1u << 2) | (1u << 17), (1u << 2) | (1u << 17) | (1u << 21)},
                          {(1u << 2) | (1u << 17) | (1u << 21), (1u << 2) | (1u << 21)}}));
}

TEST_F(PmcTest, SystemClockEnableAndDisable)
{
    wr(Pmc::SCER, Pmc::kScUsbClock);
    EXPECT_TRUE(pmc.systemClockEnabled(Pmc::kScUsbClock));
    EXPECT_EQ(rd(Pmc::SCSR), Pmc::kScProcessorClock | Pmc::kScUsbClock);
    wr(Pmc::SCDR, Pmc::kScUsbClock);
    EXPECT_FALSE(pmc.systemClockEnabled(Pmc::kScUsbClock));
}

TEST_F(PmcTest, InterruptLineIsStatusAndMask)
{
    wr(Pmc::IER, Pmc::kSrOscillatorStable);
    EXPECT_EQ(rd(Pmc::IMR), Pmc::kSrOscillatorStable);
    EXPECT_FALSE(line);
    wr(Pmc::MOR, 0x4001);
    waitFor(Pmc::kSrOscillatorStable);
    EXPECT_TRUE(line);
    wr(Pmc::IDR, Pmc::kSrOscillatorStable);
    EXPECT_FALSE(line);
    wr(Pmc::IER, Pmc::kSrMasterClockReady);
    EXPECT_TRUE(line);
    wr(Pmc::MCKR, 0x001);
    EXPECT_FALSE(line);  // MCKRDY fell
    waitFor(Pmc::kSrMasterClockReady);
    EXPECT_TRUE(line);
}

TEST_F(PmcTest, PresetClocksIsInForceAtOnceAndTheFirmwareCanSwitchFromThere)
{
    pmc.presetClocks(0x4001, 0x2060BF09, 0x207C3F0C, 0x102);
    EXPECT_EQ(rd(Pmc::SR) & 0xF, 0xFu);
    expectRates(198'656'000, 99'328'000, 48'000'000);
    EXPECT_EQ(rd(Pmc::MCKR), 0x102u);
    EXPECT_EQ(sched.nextTime(), kNever);

    switchTo(0x20483F0E, 0x102);
    expectRates(96'109'714, 48'054'857, 48'000'000);
}

TEST_F(PmcTest, PresetClocksOverridesASequenceUnderWay)
{
    wr(Pmc::MOR, 0x4001);
    wr(Pmc::MCKR, 0x100);
    pmc.presetClocks(0x4001, 0x2060BF09, 0x207C3F0C, 0x102);
    sched.advanceTo(picosFromSeconds(1.0));
    EXPECT_EQ(rd(Pmc::SR) & 0xF, 0xFu);
    expectRates(198'656'000, 99'328'000, 48'000'000);
    EXPECT_EQ(rd(Pmc::MCKR), 0x102u);
}

TEST_F(PmcTest, UndefinedOffsetsAndWrongDirectionsAreRefused)
{
    std::uint32_t v = 0;
    for (std::uint32_t off : {Pmc::SCER, Pmc::SCDR, Pmc::PCER, Pmc::PCDR, Pmc::IER, Pmc::IDR, 0x0Cu, 0x40u, 0x70u, 0xFCu})
        EXPECT_FALSE(pmc.read(off, v)) << "read " << std::hex << off;
    for (std::uint32_t off : {Pmc::SCSR, Pmc::PCSR, Pmc::MCFR, Pmc::SR, Pmc::IMR, 0x0Cu, 0x40u, 0x70u, 0xFCu})
        EXPECT_FALSE(pmc.write(off, 0)) << "write " << std::hex << off;
}

}  // namespace
}  // namespace kv32
