// The board's LEDs on the pin controller model: which level lights which LED,
// only while the controller drives the line, and the change log with times.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <vector>

#include "board/leds.hpp"
#include "chip/pio.hpp"

namespace kv32 {
namespace {

// Pin controller registers.
constexpr std::uint32_t PER = 0x00;    // enable I/O control
constexpr std::uint32_t PDR = 0x04;    // disable I/O control, hand to peripheral
constexpr std::uint32_t OER = 0x10;    // output enable
constexpr std::uint32_t ODR = 0x14;    // output disable
constexpr std::uint32_t SODR = 0x30;   // set output data
constexpr std::uint32_t CODR = 0x34;   // clear output data
constexpr std::uint32_t IDR = 0x44;    // change interrupt disable
constexpr std::uint32_t MDER = 0x50;   // multi-drive enable
constexpr std::uint32_t MDDR = 0x54;   // multi-drive disable
constexpr std::uint32_t PPUDR = 0x60;  // pull-up disable
constexpr std::uint32_t PPUER = 0x64;  // pull-up enable

// The LEDs' PIOA lines: LED 0 lit when driven high, LEDs 1 and 2 lit when
// driven low.
constexpr unsigned kLines[] = {23, 13, 14};
static_assert(std::size(kLines) == Leds::kCount);

struct LedsTest : ::testing::Test {
    Scheduler sched;
    Pio pioa{[](bool) {}};
    Leds leds{sched, pioa};

    void wr(std::uint32_t off, std::uint32_t v) { ASSERT_TRUE(pioa.write(off, v)); }
    // The LED driver's configuration: LED 0 an output driven low, LEDs 1 and 2
    // outputs driven high, all of them off.
    void configureAll()
    {
        for (unsigned i = 0; i < Leds::kCount; ++i) {
            std::uint32_t bit = 1u << kLines[i];
            wr(IDR, bit);
            wr(PPUDR, bit);
            wr(MDDR, bit);
            wr(i == 0 ? CODR : SODR, bit);
            wr(OER, bit);
            wr(PER, bit);
        }
    }
    void set(unsigned led) { wr(led == 0 ? SODR : CODR, 1u << kLines[led]); }
    void clear(unsigned led) { wr(led == 0 ? CODR : SODR, 1u << kLines[led]); }
    std::vector<bool> lit() const { return {leds.lit(0), leds.lit(1), leds.lit(2)}; }
};

TEST_F(LedsTest, DarkAfterResetAndAfterConfigurationWithAnEmptyLog)
{
    EXPECT_EQ(lit(), (std::vector<bool>{false, false, false}));
    configureAll();
    EXPECT_EQ(lit(), (std::vector<bool>{false, false, false}));
    EXPECT_TRUE(leds.log().empty());
}

TEST_F(LedsTest, LedZeroLitHighLedsOneAndTwoLitLow)
{
    configureAll();
    for (unsigned led = 0; led < Leds::kCount; ++led) {
        SCOPED_TRACE(led);
        set(led);
        std::vector<bool> want(3, false);
        want[led] = true;
        EXPECT_EQ(lit(), want);
        EXPECT_EQ(pioa.level(kLines[led]), led == 0);
        clear(led);
        EXPECT_EQ(lit(), (std::vector<bool>{false, false, false}));
    }
}

TEST_F(LedsTest, LitOnlyWhileTheControllerDrivesTheLine)
{
    // Lit levels on lines the controller does not drive: LED 0's line high
    // through its pull-up, LED 1's floating low.
    wr(SODR, 1u << 23);
    wr(PPUDR, 1u << 13);
    EXPECT_EQ(lit(), (std::vector<bool>{false, false, false}));

    configureAll();
    set(0);
    set(1);
    EXPECT_EQ(lit(), (std::vector<bool>{true, true, false}));
    wr(ODR, 1u << 23);  // driver off: dark, whatever the line does
    wr(PPUER, 1u << 23);
    EXPECT_FALSE(leds.lit(0));
    wr(PDR, 1u << 13);  // handed to a peripheral: dark
    EXPECT_FALSE(leds.lit(1));
    wr(PER, 1u << 13);
    EXPECT_TRUE(leds.lit(1));
    wr(MDER, 1u << 13);  // open drain driving low still lights it
    EXPECT_TRUE(leds.lit(1));
    wr(SODR, 1u << 13);  // open drain letting go: dark
    EXPECT_FALSE(leds.lit(1));
}

TEST_F(LedsTest, ChangeLogHasEachChangeOnceWithItsTime)
{
    configureAll();
    sched.advanceTo(1000);
    set(0);
    set(0);  // no change, no entry
    sched.advanceTo(2500);
    set(2);
    wr(SODR, 1u << 7);  // an unrelated line
    sched.advanceTo(4000);
    clear(0);
    // Off and on again at one instant: two entries.
    sched.advanceTo(5000);
    set(2);
    clear(2);
    set(2);

    struct Want {
        Picos time;
        unsigned led;
        bool lit;
    };
    const Want want[] = {{1000, 0, true}, {2500, 2, true}, {4000, 0, false}, {5000, 2, false}, {5000, 2, true}};
    ASSERT_EQ(leds.log().size(), std::size(want));
    for (std::size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(leds.log()[i].time, want[i].time);
        EXPECT_EQ(leds.log()[i].led, want[i].led);
        EXPECT_EQ(leds.log()[i].lit, want[i].lit);
    }
    EXPECT_EQ(leds.changes(0), 2u);
    EXPECT_EQ(leds.changes(1), 0u);
    EXPECT_EQ(leds.changes(2), 3u);
}

}  // namespace
}  // namespace kv32
