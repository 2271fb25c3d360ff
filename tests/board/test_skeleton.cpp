// The skeleton program: the frame alone, in its three layouts.
#include "board_fixture.hpp"

namespace kv32::test {
namespace {

class SkeletonTest : public BoardTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SkeletonTest, PrintsItsBannerOnceAndThenIdlesInTheStartupLoop)
{
    boot(std::string("skeleton-") + GetParam());
    runOk(seconds(2));
    EXPECT_EQ(b().terminal().transcript(), "-- Skeleton Project 1.4 --\n\r");
    // main has returned: the core sits on the start-up code's branch to itself.
    std::uint32_t pc = b().reg(UC_ARM_REG_PC);
    EXPECT_EQ(b().read32(pc), 0xEAFFFFFEu);
    EXPECT_GT(pc, sym("resetHandler"));
    EXPECT_LT(pc, sym("resetHandler") + 0x100) << "in the start-up code";
    EXPECT_EQ(b().aic().enabled(), 0u) << "no interrupt source enabled";
    // The banner left at the console's real pace: 28 characters of 10 bits
    // at master clock / (16 x 53).
    const auto& log = b().terminal().log();
    ASSERT_EQ(log.size(), 28u);
    double perChar = secondsFromPicos(log.back().time - log.front().time) / 27;
    EXPECT_NEAR(perChar, 10.0 * 16 * 53 / 99328000.0, 1e-6);
}

TEST_P(SkeletonTest, LongIdleCostsAlmostNoEmulatedInstructions)
{
    boot(std::string("skeleton-") + GetParam());
    runOk(seconds(1));
    std::uint64_t before = b().instructions();
    runOk(seconds(600));
    // Ten minutes at 198.656 MHz would be over 10^11 instructions; the idle
    // jump skips the loop.
    EXPECT_LT(b().instructions() - before, 1000u);
    EXPECT_EQ(b().terminal().transcript(), "-- Skeleton Project 1.4 --\n\r");
}

INSTANTIATE_TEST_SUITE_P(Layouts, SkeletonTest, ::testing::Values("sdram", "norflash", "sram"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace kv32::test

namespace kv32::test {
namespace {

TEST(Determinism, TheSameImageGivesTheSameRunToTheCycle)
{
    auto runOnce = [] {
        Board b;
        b.load(imagePath("test-startup-norflash"));
        EXPECT_EQ(b.runFor(ms(30)).reason, StopReason::TimeLimit);
        std::vector<std::uint64_t> trace = {b.cycles(), b.instructions(), b.read32(b.symbol("ticks"))};
        Board s;
        s.load(imagePath("skeleton-sdram"));
        EXPECT_EQ(s.runFor(ms(30)).reason, StopReason::TimeLimit);
        for (const auto& r : s.terminal().log()) trace.push_back(r.time);
        trace.push_back(s.instructions());
        return trace;
    };
    std::vector<std::uint64_t> first = runOnce();
    EXPECT_GT(first.size(), 20u);
    EXPECT_EQ(runOnce(), first);
}

}  // namespace
}  // namespace kv32::test
