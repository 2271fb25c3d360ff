// The board built from the chip's wiring table: each model's clock input
// follows the power manager (the peripheral clock by the block's enable bit,
// the USB port's 48 MHz clock by its system clock bit, the rates as the
// clocks switch), and a source several blocks drive reaches the interrupt
// controller as one line.
#include "board_fixture.hpp"

namespace kv32::test {
namespace {

constexpr std::uint32_t PMC_SCER = 0xFFFFFC00, PMC_SCDR = 0xFFFFFC04, PMC_PCER = 0xFFFFFC10, PMC_PCDR = 0xFFFFFC14;

TEST(BoardWiring, ClockInputsFollowThePowerManagersGatesAndRates)
{
    Board b;
    // Reset: peripheral clocks off, the chip on the slow clock.
    EXPECT_FALSE(b.udp().clock().on);
    EXPECT_FALSE(b.pio('C').clock().on);
    EXPECT_FALSE(b.udp().clock().systemOn);
    EXPECT_EQ(b.lcdc().clock().hz, 32768u);
    EXPECT_TRUE(b.aic().clock().on) << "a block without an enable bit is always clocked";

    b.peripheralWrite(PMC_PCER, (1u << 10) | (1u << 4));  // the USB port and PIOC
    EXPECT_TRUE(b.udp().clock().on);
    EXPECT_TRUE(b.pio('C').clock().on);
    EXPECT_FALSE(b.pio('A').clock().on) << "only the blocks whose bits were set";
    EXPECT_FALSE(b.udp().clock().systemOn) << "the USB clock has a gate of its own";
    b.peripheralWrite(PMC_SCER, 1u << 7);
    EXPECT_TRUE(b.udp().clock().systemOn);
    b.peripheralWrite(PMC_PCDR, 1u << 10);
    EXPECT_FALSE(b.udp().clock().on);
    EXPECT_TRUE(b.pio('C').clock().on);
    b.peripheralWrite(PMC_SCDR, 1u << 7);
    EXPECT_FALSE(b.udp().clock().systemOn);

    // The loader of an SRAM image leaves PLL A and B running: 99.328 MHz
    // master clock, 48 MHz for the USB port.
    b.load(imagePath("skeleton-sram"));
    EXPECT_EQ(b.lcdc().clock().hz, 99'328'000u);
    EXPECT_EQ(b.tc0().clock().hz, 99'328'000u);
    EXPECT_EQ(b.udp().clock().systemHz, 48'000'000u);
}

TEST(BoardWiring, TheSystemSourceIsTheOrOfItsBlocks)
{
    Board b;
    constexpr std::uint32_t PIT_MR = 0xFFFFFD30, PIT_PIVR = 0xFFFFFD38, PMC_IER = 0xFFFFFC60, PMC_IDR = 0xFFFFFC64;
    auto systemPending = [&] { return (b.aic().pending() >> 1) & 1; };
    ASSERT_EQ(systemPending(), 0u);
    b.peripheralWrite(PMC_IER, 1u << 3);  // master clock ready: up from reset
    EXPECT_EQ(systemPending(), 1u);
    b.peripheralWrite(PIT_MR, (1u << 25) | (1u << 24) | 10);  // the timer too, with its interrupt
    b.scheduler().advanceTo(b.now() + ms(20));
    b.peripheralWrite(PMC_IDR, 1u << 3);
    EXPECT_EQ(systemPending(), 1u) << "the timer still holds the line";
    b.peripheralRead(PIT_PIVR);
    EXPECT_EQ(systemPending(), 0u);
}

}  // namespace
}  // namespace kv32::test
