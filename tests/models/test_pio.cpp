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

// Controller registers.
constexpr std::uint32_t PER = 0x00;    // enable I/O control
constexpr std::uint32_t PDR = 0x04;    // disable I/O control, hand to peripheral
constexpr std::uint32_t PSR = 0x08;    // I/O control status
constexpr std::uint32_t OER = 0x10;    // output enable
constexpr std::uint32_t ODR = 0x14;    // output disable
constexpr std::uint32_t OSR = 0x18;    // output status
constexpr std::uint32_t IFER = 0x20;   // glitch filter enable
constexpr std::uint32_t IFDR = 0x24;   // glitch filter disable
constexpr std::uint32_t IFSR = 0x28;   // glitch filter status
constexpr std::uint32_t SODR = 0x30;   // set output data
constexpr std::uint32_t CODR = 0x34;   // clear output data
constexpr std::uint32_t ODSR = 0x38;   // output data status
constexpr std::uint32_t PDSR = 0x3C;   // pin data status
constexpr std::uint32_t IER = 0x40;    // change interrupt enable
constexpr std::uint32_t IDR = 0x44;    // change interrupt disable
constexpr std::uint32_t IMR = 0x48;    // change interrupt mask
constexpr std::uint32_t ISR = 0x4C;    // change status; reading clears it
constexpr std::uint32_t MDER = 0x50;   // multi-drive enable
constexpr std::uint32_t MDDR = 0x54;   // multi-drive disable
constexpr std::uint32_t MDSR = 0x58;   // multi-drive status
constexpr std::uint32_t PPUDR = 0x60;  // pull-up disable
constexpr std::uint32_t PPUER = 0x64;  // pull-up enable
constexpr std::uint32_t PPUSR = 0x68;  // pull-up status (1 = disabled)
constexpr std::uint32_t ASR = 0x70;    // select peripheral A
constexpr std::uint32_t BSR = 0x74;    // select peripheral B
constexpr std::uint32_t ABSR = 0x78;   // peripheral select status (1 = B)
constexpr std::uint32_t OWER = 0xA0;   // output write enable
constexpr std::uint32_t OWDR = 0xA4;   // output write disable
constexpr std::uint32_t OWSR = 0xA8;   // output write status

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
        wr(IDR, mask);
        wr((attr & kPullUp) ? PPUER : PPUDR, mask);
        switch (kind) {
        case PeriphA:
        case PeriphB:
            wr(kind == PeriphA ? ASR : BSR, mask);
            wr(PDR, mask);
            break;
        case Input:
            wr((attr & kDeglitch) ? IFER : IFDR, mask);
            wr(ODR, mask);
            wr(PER, mask);
            break;
        case OutLow:
        case OutHigh:
            wr((attr & kOpenDrain) ? MDER : MDDR, mask);
            wr(kind == OutHigh ? SODR : CODR, mask);
            wr(OER, mask);
            wr(PER, mask);
            break;
        }
    }
};

TEST_F(PioTest, ResetStateAllUnderIoControlAsInputsWithPullUps)
{
    EXPECT_EQ(rd(PSR), 0xFFFFFFFFu);
    EXPECT_EQ(rd(OSR), 0u);
    EXPECT_EQ(rd(PPUSR), 0u);
    EXPECT_EQ(rd(ABSR), 0u);
    EXPECT_EQ(rd(IMR), 0u);
    EXPECT_EQ(rd(PDSR), 0xFFFFFFFFu);
    EXPECT_EQ(rd(ISR), 0u);
    EXPECT_FALSE(line);
}

TEST_F(PioTest, EveryTripleSetsAndClearsOnlyTheBitsWritten)
{
    struct Triple {
        const char* name;
        std::uint32_t set, clear, status;
    };
    const Triple triples[] = {
        {"I/O control", PER, PDR, PSR},    {"output", OER, ODR, OSR},
        {"filter", IFER, IFDR, IFSR},      {"output data", SODR, CODR, ODSR},
        {"change interrupt", IER, IDR, IMR}, {"multi-drive", MDER, MDDR, MDSR},
        {"pull-up off", PPUDR, PPUER, PPUSR}, {"peripheral B", BSR, ASR, ABSR},
        {"output write", OWER, OWDR, OWSR},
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
    wr(SODR, 0x000000F0);
    wr(OWER, 0x0000FF00);
    wr(ODSR, 0xFFFF0F0F);
    EXPECT_EQ(rd(ODSR), 0x00000FF0u);
    wr(ODSR, 0);
    EXPECT_EQ(rd(ODSR), 0x000000F0u);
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
        {PER, PDR},   {OER, ODR},   {IFER, IFDR}, {SODR, CODR},
        {IER, IDR},   {MDER, MDDR}, {PPUDR, PPUER}, {BSR, ASR},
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
            expect(PSR, c.e.psr, false, "PSR");
            // Peripheral kinds leave the output enable as it was.
            expect(OSR, c.e.osr, c.kind == PeriphA || c.kind == PeriphB, "OSR");
            expect(ODSR, c.e.odsr, c.e.keepsOdsr, "ODSR");
            expect(PPUSR, c.e.ppuDisabled, false, "PPUSR");
            expect(IFSR, c.e.ifsr, c.e.keepsIfsr, "IFSR");
            expect(MDSR, c.e.mdsr, c.e.keepsMdsr, "MDSR");
            expect(ABSR, c.e.peripheralB, c.e.keepsAbsr, "ABSR");
            expect(IMR, false, false, "IMR");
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
        wr(c.io ? PER : PDR, bit);
        wr(c.output ? OER : ODR, bit);
        wr(c.data ? SODR : CODR, bit);
        wr(c.openDrain ? MDER : MDDR, bit);
        wr(c.pullUp ? PPUER : PPUDR, bit);
        pio.drive(n, c.outside);
        EXPECT_EQ(pio.level(n), c.level);
        EXPECT_EQ((rd(PDSR) >> n) & 1, c.level ? 1u : 0u);
        EXPECT_EQ((rd(ODSR) >> n) & 1, c.data ? 1u : 0u) << "ODSR shows the level being driven";
        pio.drive(n, Pio::Drive::None);
    }
}

TEST_F(PioTest, DrivenHighOutputHeldLowFromOutsideReadsOdsrOneAndPdsrZero)
{
    configure(OutHigh, 0, 1u << 12);
    pio.drive(12, Pio::Drive::Low);
    EXPECT_EQ(rd(ODSR) & (1u << 12), 1u << 12);
    EXPECT_EQ(rd(PDSR) & (1u << 12), 0u);
    pio.drive(12, Pio::Drive::None);
    EXPECT_EQ(rd(PDSR) & (1u << 12), 1u << 12);
}

TEST_F(PioTest, ChangeStatusLatchesWhateverTheMaskAndReadingClearsIt)
{
    configure(Input, kPullUp, 1u << 27);
    rd(ISR);
    pio.drive(27, Pio::Drive::Low);  // press
    pio.drive(27, Pio::Drive::None); // and release before anyone looks
    EXPECT_FALSE(line);              // not enabled
    wr(IER, 1u << 27);
    EXPECT_TRUE(line);               // the latched change shows once enabled
    EXPECT_EQ(rd(ISR), 1u << 27);
    EXPECT_FALSE(line);
    EXPECT_EQ(rd(ISR), 0u);

    pio.drive(27, Pio::Drive::Low);
    EXPECT_TRUE(line);
    wr(IDR, 1u << 27);
    EXPECT_FALSE(line);  // line = status AND mask
    EXPECT_EQ(rd(ISR), 1u << 27);

    // A change of a line the controller drives itself is a change too, and a
    // change of another line shows on its own bit only.
    configure(OutHigh, 0, 1u << 23);
    rd(ISR);
    wr(IER, (1u << 23) | (1u << 27));
    wr(CODR, 1u << 23);
    EXPECT_TRUE(line);
    EXPECT_EQ(rd(ISR), 1u << 23);
    EXPECT_FALSE(line);
    wr(CODR, 1u << 23);  // no change, nothing latched
    EXPECT_EQ(rd(ISR), 0u);
}

TEST_F(PioTest, NoSamplingWithoutThePeripheralClock)
{
    configure(Input, kPullUp, 1u << 26);
    wr(IER, 1u << 26);
    clock(false);
    pio.drive(26, Pio::Drive::Low);
    EXPECT_TRUE(pio.level(26) == false);
    EXPECT_EQ(rd(PDSR) & (1u << 26), 1u << 26) << "keeps the last sample";
    EXPECT_EQ(rd(ISR), 0u);
    EXPECT_FALSE(line);

    clock(true);
    EXPECT_EQ(rd(PDSR) & (1u << 26), 0u);
    // The first sample with the clock differs from the last one taken.
    EXPECT_EQ(rd(ISR), 1u << 26);
}

TEST_F(PioTest, LevelObserverSeesLevelAndDriverChangesOnly)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;
    pio.observe([&](std::uint32_t before, std::uint32_t after) { seen.emplace_back(before, after); });
    const std::uint32_t bit = 1u << 14;

    wr(SODR, bit);  // data latched, line still an input: no change
    wr(IFER, bit);
    wr(PER, bit);
    EXPECT_TRUE(seen.empty());
    wr(OER, bit);  // now driven, level stays high: reported for the driver change
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, seen[0].second);
    wr(CODR, bit);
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
    for (std::uint32_t off : {PER, PDR, OER, ODR, IFER, IFDR, SODR, CODR, IER,
                              IDR, MDER, MDDR, PPUDR, PPUER, ASR, BSR, OWER,
                              OWDR, 0x0Cu, 0x1Cu, 0x2Cu, 0x5Cu, 0x6Cu, 0x7Cu, 0x9Cu, 0xACu, 0x1FCu})
        EXPECT_FALSE(pio.read(off, v)) << "read " << std::hex << off;
    for (std::uint32_t off : {PSR, OSR, IFSR, PDSR, IMR, ISR, MDSR, PPUSR,
                              ABSR, OWSR, 0x0Cu, 0x1Cu, 0x7Cu, 0xACu})
        EXPECT_FALSE(pio.write(off, 0)) << "write " << std::hex << off;
}

}  // namespace
}  // namespace kv32
