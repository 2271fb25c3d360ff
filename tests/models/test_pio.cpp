// Parallel I/O controller model, driven directly: the register triples, the
// pin configurations the firmware writes, the level of each line from its
// drivers, and change detection with its interrupt line.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "chip/pio.hpp"

namespace kv32 {
namespace {

struct PioTest : ::testing::Test {
    bool line = false;
    Pio pio{[this](bool level) { line = level; }};

    // The peripheral clock input, as the power manager switches it.
    void clock(bool on) { pio.setClock({.on = on}); }

    std::uint32_t rd(std::uint32_t off)
    {
        std::uint32_t v = 0xDEADBEEF;
        EXPECT_TRUE(pio.read(off, v)) << "offset " << off;
        return v;
    }
    void wr(std::uint32_t off, std::uint32_t v) { EXPECT_TRUE(pio.write(off, v)) << "offset " << off; }

    // The pin driver's configuration of one Pin, register by register.
    enum Kind { PeriphA, PeriphB, Input, OutLow, OutHigh };
    static constexpr std::uint32_t kPullUp = 1, kDeglitch = 2, kOpenDrain = 4;
    void configure(Kind kind, std::uint32_t attr, std::uint32_t mask)
    {
        wr(Pio::IDR, mask);
        wr((attr & kPullUp) ? Pio::PPUER : Pio::PPUDR, mask);
        switch (kind) {
        case PeriphA:
        case PeriphB:
            wr(kind == PeriphA ? Pio::ASR : Pio::BSR, mask);
            wr(Pio::PDR, mask);
            break;
        case Input:
            wr((attr & kDeglitch) ? Pio::IFER : Pio::IFDR, mask);
            wr(Pio::ODR, mask);
            wr(Pio::PER, mask);
            break;
        case OutLow:
        case OutHigh:
            wr((attr & kOpenDrain) ? Pio::MDER : Pio::MDDR, mask);
            wr(kind == OutHigh ? Pio::SODR : Pio::CODR, mask);
            wr(Pio::OER, mask);
            wr(Pio::PER, mask);
            break;
        }
    }
};

TEST_F(PioTest, ResetStateAllUnderIoControlAsInputsWithPullUps)
{
    EXPECT_EQ(rd(Pio::PSR), 0xFFFFFFFFu);
    EXPECT_EQ(rd(Pio::OSR), 0u);
    EXPECT_EQ(rd(Pio::PPUSR), 0u);
    EXPECT_EQ(rd(Pio::ABSR), 0u);
    EXPECT_EQ(rd(Pio::IMR), 0u);
    EXPECT_EQ(rd(Pio::PDSR), 0xFFFFFFFFu);
    EXPECT_EQ(rd(Pio::ISR), 0u);
    EXPECT_FALSE(line);
}

TEST_F(PioTest, EveryTripleSetsAndClearsOnlyTheBitsWritten)
{
    struct Triple {
        const char* name;
        std::uint32_t set, clear, status;
    };
    const Triple triples[] = {
        {"I/O control", Pio::PER, Pio::PDR, Pio::PSR},    {"output", Pio::OER, Pio::ODR, Pio::OSR},
        {"filter", Pio::IFER, Pio::IFDR, Pio::IFSR},      {"output data", Pio::SODR, Pio::CODR, Pio::ODSR},
        {"change interrupt", Pio::IER, Pio::IDR, Pio::IMR}, {"multi-drive", Pio::MDER, Pio::MDDR, Pio::MDSR},
        {"pull-up off", Pio::PPUDR, Pio::PPUER, Pio::PPUSR}, {"peripheral B", Pio::BSR, Pio::ASR, Pio::ABSR},
        {"output write", Pio::OWER, Pio::OWDR, Pio::OWSR},
    };
    for (const Triple& t : triples) {
        SCOPED_TRACE(t.name);
        const std::uint32_t reset = rd(t.status);
        wr(t.clear, 0xFFFFFFFF);
        EXPECT_EQ(rd(t.status), 0u);
        wr(t.set, 0x0000F00F);
        wr(t.set, 0x80F00000);
        EXPECT_EQ(rd(t.status), 0x80F0F00Fu);
        wr(t.clear, 0x8000000F);
        EXPECT_EQ(rd(t.status), 0x00F0F000u);
        wr(t.set, 0xFFFFFFFF);
        wr(t.clear, 0x00010000);
        EXPECT_EQ(rd(t.status), 0xFFFEFFFFu);
        // Back to the reset value for the next triple.
        wr(t.clear, ~reset);
        wr(t.set, reset);
        EXPECT_EQ(rd(t.status), reset);
    }
}

TEST_F(PioTest, OutputDataStatusIsWritableOnlyOnLinesWithOutputWriteEnabled)
{
    wr(Pio::SODR, 0x000000F0);
    wr(Pio::OWER, 0x0000FF00);
    wr(Pio::ODSR, 0xFFFF0F0F);
    EXPECT_EQ(rd(Pio::ODSR), 0x00000FF0u);
    wr(Pio::ODSR, 0);
    EXPECT_EQ(rd(Pio::ODSR), 0x000000F0u);
}

// Each kind of pin as the driver configures it, from a controller with every
// bit of every triple set and from one with every bit clear, so that a bit the
// configuration should change is seen changing.
TEST_F(PioTest, PinConfigurationsGiveTheirRegisterStateAndLeaveOtherLinesAlone)
{
    struct Expect {
        bool psr, osr, odsr, ppuDisabled, ifsr, mdsr, peripheralB;
        bool keepsOdsr = false, keepsIfsr = false, keepsMdsr = false, keepsAbsr = false;
    };
    struct Case {
        const char* name;
        Kind kind;
        std::uint32_t attr;
        Expect e;
    };
    const Case cases[] = {
        // Debug port lines: peripheral A, no pull-up.
        {"peripheral A", PeriphA, 0, {false, false, false, true, false, false, false, true, true, true, false}},
        {"peripheral A, pull-up", PeriphA, kPullUp, {false, false, false, false, false, false, false, true, true, true, false}},
        {"peripheral B", PeriphB, 0, {false, false, false, true, false, false, true, true, true, true, false}},
        {"peripheral B, open drain ignored", PeriphB, kOpenDrain,
         {false, false, false, true, false, false, true, true, true, true, false}},
        {"input", Input, 0, {true, false, false, true, false, false, false, true, false, true, true}},
        {"input, pull-up and filter", Input, kPullUp | kDeglitch,
         {true, false, false, false, true, false, false, true, false, true, true}},
        {"input, open drain ignored", Input, kOpenDrain, {true, false, false, true, false, false, false, true, false, true, true}},
        {"output low", OutLow, 0, {true, true, false, true, false, false, false, false, true, false, true}},
        {"output high", OutHigh, 0, {true, true, true, true, false, false, false, false, true, false, true}},
        {"output high, open drain", OutHigh, kOpenDrain, {true, true, true, true, false, true, false, false, true, false, true}},
        {"output low, pull-up, filter ignored", OutLow, kPullUp | kDeglitch,
         {true, true, false, false, false, false, false, false, true, false, true}},
    };
    const std::uint32_t mask = (1u << 13) | (1u << 14);  // two lines together, as LED pins may be
    const std::pair<std::uint32_t, std::uint32_t> triples[] = {
        {Pio::PER, Pio::PDR},   {Pio::OER, Pio::ODR},   {Pio::IFER, Pio::IFDR}, {Pio::SODR, Pio::CODR},
        {Pio::IER, Pio::IDR},   {Pio::MDER, Pio::MDDR}, {Pio::PPUDR, Pio::PPUER}, {Pio::BSR, Pio::ASR},
    };
    for (bool allSet : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.name << (allSet ? ", from all set" : ", from all clear"));
            for (auto [set, clear] : triples) wr(allSet ? set : clear, 0xFFFFFFFF);
            const std::uint32_t before = allSet ? 0xFFFFFFFF : 0;
            configure(c.kind, c.attr, mask);

            auto expect = [&](std::uint32_t status, bool on, bool keeps, const char* what) {
                std::uint32_t want = keeps ? (before & mask) : (on ? mask : 0);
                EXPECT_EQ(rd(status) & mask, want) << what;
                EXPECT_EQ(rd(status) & ~mask, before & ~mask) << what << ": other lines changed";
            };
            expect(Pio::PSR, c.e.psr, false, "PSR");
            // Peripheral kinds leave the output enable as it was.
            expect(Pio::OSR, c.e.osr, c.kind == PeriphA || c.kind == PeriphB, "OSR");
            expect(Pio::ODSR, c.e.odsr, c.e.keepsOdsr, "ODSR");
            expect(Pio::PPUSR, c.e.ppuDisabled, false, "PPUSR");
            expect(Pio::IFSR, c.e.ifsr, c.e.keepsIfsr, "IFSR");
            expect(Pio::MDSR, c.e.mdsr, c.e.keepsMdsr, "MDSR");
            expect(Pio::ABSR, c.e.peripheralB, c.e.keepsAbsr, "ABSR");
            expect(Pio::IMR, false, false, "IMR");
        }
    }
}

TEST_F(PioTest, LineLevelFromDriverOpenDrainPullUpAndOutside)
{
    using D = Pio::Drive;
    struct Case {
        const char* name;
        bool io, output, data, openDrain, pullUp;
        D outside;
        bool level;
    };
    const Case cases[] = {
        {"output driving high", true, true, true, false, false, D::None, true},
        {"output driving low over its pull-up", true, true, false, false, true, D::None, false},
        {"open drain letting go, pulled up", true, true, true, true, true, D::None, true},
        {"open drain letting go, no pull-up", true, true, true, true, false, D::None, false},
        {"open drain driving low", true, true, false, true, true, D::None, false},
        {"input with pull-up", true, false, true, false, true, D::None, true},
        {"input floating reads low", true, false, true, false, false, D::None, false},
        {"input pressed low over its pull-up", true, false, false, false, true, D::Low, false},
        {"input driven high from outside", true, false, false, false, false, D::High, true},
        {"output held low from outside", true, true, true, false, true, D::Low, false},
        {"output driving low, pulled high from outside", true, true, false, false, false, D::High, true},
        {"peripheral line: the controller does not drive it", false, true, false, false, true, D::None, true},
        {"peripheral line without pull-up", false, true, true, false, false, D::None, false},
    };
    const unsigned n = 23;
    const std::uint32_t bit = 1u << n;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wr(c.io ? Pio::PER : Pio::PDR, bit);
        wr(c.output ? Pio::OER : Pio::ODR, bit);
        wr(c.data ? Pio::SODR : Pio::CODR, bit);
        wr(c.openDrain ? Pio::MDER : Pio::MDDR, bit);
        wr(c.pullUp ? Pio::PPUER : Pio::PPUDR, bit);
        pio.drive(n, c.outside);
        EXPECT_EQ(pio.level(n), c.level);
        EXPECT_EQ((rd(Pio::PDSR) >> n) & 1, c.level ? 1u : 0u);
        EXPECT_EQ((rd(Pio::ODSR) >> n) & 1, c.data ? 1u : 0u) << "ODSR shows the level being driven";
        pio.drive(n, Pio::Drive::None);
    }
}

TEST_F(PioTest, DrivenHighOutputHeldLowFromOutsideReadsOdsrOneAndPdsrZero)
{
    configure(OutHigh, 0, 1u << 12);
    pio.drive(12, Pio::Drive::Low);
    EXPECT_EQ(rd(Pio::ODSR) & (1u << 12), 1u << 12);
    EXPECT_EQ(rd(Pio::PDSR) & (1u << 12), 0u);
    pio.drive(12, Pio::Drive::None);
    EXPECT_EQ(rd(Pio::PDSR) & (1u << 12), 1u << 12);
}

TEST_F(PioTest, ChangeStatusLatchesWhateverTheMaskAndReadingClearsIt)
{
    configure(Input, kPullUp, 1u << 27);
    rd(Pio::ISR);
    pio.drive(27, Pio::Drive::Low);  // press
    pio.drive(27, Pio::Drive::None); // and release before anyone looks
    EXPECT_FALSE(line);              // not enabled
    wr(Pio::IER, 1u << 27);
    EXPECT_TRUE(line);               // the latched change shows once enabled
    EXPECT_EQ(rd(Pio::ISR), 1u << 27);
    EXPECT_FALSE(line);
    EXPECT_EQ(rd(Pio::ISR), 0u);

    pio.drive(27, Pio::Drive::Low);
    EXPECT_TRUE(line);
    wr(Pio::IDR, 1u << 27);
    EXPECT_FALSE(line);  // line = status AND mask
    EXPECT_EQ(rd(Pio::ISR), 1u << 27);

    // A change of a line the controller drives itself is a change too, and a
    // change of another line shows on its own bit only.
    configure(OutHigh, 0, 1u << 23);
    rd(Pio::ISR);
    wr(Pio::IER, (1u << 23) | (1u << 27));
    wr(Pio::CODR, 1u << 23);
    EXPECT_TRUE(line);
    EXPECT_EQ(rd(Pio::ISR), 1u << 23);
    EXPECT_FALSE(line);
    wr(Pio::CODR, 1u << 23);  // no change, nothing latched
    EXPECT_EQ(rd(Pio::ISR), 0u);
}

TEST_F(PioTest, NoSamplingWithoutThePeripheralClock)
{
    configure(Input, kPullUp, 1u << 26);
    wr(Pio::IER, 1u << 26);
    clock(false);
    pio.drive(26, Pio::Drive::Low);
    EXPECT_TRUE(pio.level(26) == false);
    EXPECT_EQ(rd(Pio::PDSR) & (1u << 26), 1u << 26) << "keeps the last sample";
    EXPECT_EQ(rd(Pio::ISR), 0u);
    EXPECT_FALSE(line);

    clock(true);
    EXPECT_EQ(rd(Pio::PDSR) & (1u << 26), 0u);
    // The first sample with the clock differs from the last one taken.
    EXPECT_EQ(rd(Pio::ISR), 1u << 26);
}

TEST_F(PioTest, LevelObserverSeesLevelAndDriverChangesOnly)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;
    pio.observe([&](std::uint32_t before, std::uint32_t after) { seen.emplace_back(before, after); });
    const std::uint32_t bit = 1u << 14;

    wr(Pio::SODR, bit);  // data latched, line still an input: no change
    wr(Pio::IFER, bit);
    wr(Pio::PER, bit);
    EXPECT_TRUE(seen.empty());
    wr(Pio::OER, bit);  // now driven, level stays high: reported for the driver change
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, seen[0].second);
    wr(Pio::CODR, bit);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].first & bit, bit);
    EXPECT_EQ(seen[1].second & bit, 0u);
    EXPECT_EQ(seen[1].first & ~bit, seen[1].second & ~bit);
    pio.drive(3, Pio::Drive::Low);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].first ^ seen[2].second, 1u << 3);

    // Without the clock the observer still sees the line itself.
    clock(false);
    pio.drive(3, Pio::Drive::None);
    EXPECT_EQ(seen.size(), 4u);
}

TEST_F(PioTest, UndefinedOffsetsAndWrongDirectionsAreRefused)
{
    std::uint32_t v = 0;
    for (std::uint32_t off : {Pio::PER, Pio::PDR, Pio::OER, Pio::ODR, Pio::IFER, Pio::IFDR, Pio::SODR, Pio::CODR, Pio::IER,
                              Pio::IDR, Pio::MDER, Pio::MDDR, Pio::PPUDR, Pio::PPUER, Pio::ASR, Pio::BSR, Pio::OWER,
                              Pio::OWDR, 0x0Cu, 0x1Cu, 0x2Cu, 0x5Cu, 0x6Cu, 0x7Cu, 0x9Cu, 0xACu, 0x1FCu})
        EXPECT_FALSE(pio.read(off, v)) << "read " << std::hex << off;
    for (std::uint32_t off : {Pio::PSR, Pio::OSR, Pio::IFSR, Pio::PDSR, Pio::IMR, Pio::ISR, Pio::MDSR, Pio::PPUSR,
                              Pio::ABSR, Pio::OWSR, 0x0Cu, 0x1Cu, 0x7Cu, 0xACu})
        EXPECT_FALSE(pio.write(off, 0)) << "write " << std::hex << off;
}

}  // namespace
}  // namespace kv32
