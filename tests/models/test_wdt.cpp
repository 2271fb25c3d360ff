// Watchdog model, driven directly: it runs from reset, takes one mode write,
// and restarts only with its key.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "chip/wdt.hpp"

namespace kv32 {
namespace {

// The registers and bits as literals, not the model's names: control (restart
// bit 0 with the key 0xA5 in bits 24-31), mode (counter value bits 0-11, reset
// enable bit 13, disable bit 15, 0x8000 from the start-up), status.
constexpr std::uint32_t kCr = 0x0, kMr = 0x4, kSr = 0x8;
constexpr std::uint32_t kMrResetEnable = 1u << 13, kCrKey = 0xA5u << 24;

constexpr Picos slow(std::uint64_t cycles) { return picosForCycles(cycles, Clocks::kSlowHz); }
constexpr Picos kResetPeriod = slow(4096 * 128);  // counter 0xFFF + 1 at slow clock / 128: 16 s

struct WdtTest : ::testing::Test {
    Scheduler sched;
    std::vector<Picos> resets;
    Wdt wdt{sched, [this] { resets.push_back(sched.now()); }};

    std::uint32_t rd(std::uint32_t off)
    {
        std::uint32_t v = 0xDEADBEEF;
        EXPECT_TRUE(wdt.read(off, v)) << "offset " << off;
        return v;
    }
    void wr(std::uint32_t off, std::uint32_t v) { EXPECT_TRUE(wdt.write(off, v)) << "offset " << off; }
};

TEST_F(WdtTest, RunsFromResetAndResetsTheChipAfterSixteenSeconds)
{
    EXPECT_EQ(kResetPeriod, 16 * kPicosPerSecond);
    EXPECT_TRUE(wdt.running());
    EXPECT_EQ(rd(kMr) & 0xFFF, 0xFFFu);
    EXPECT_NE(rd(kMr) & kMrResetEnable, 0u);
    sched.advanceTo(kResetPeriod - 1);
    EXPECT_TRUE(resets.empty());
    sched.advanceTo(kResetPeriod);
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_EQ(resets[0], kResetPeriod);
    EXPECT_EQ(rd(kSr) & 1, 1u);  // underflow
    EXPECT_EQ(rd(kSr), 0u);      // reading clears it
}

TEST_F(WdtTest, LowLevelInitDisablesItForGood)
{
    sched.advanceTo(picosFromSeconds(0.02));
    wr(kMr, 0x8000);
    EXPECT_FALSE(wdt.running());
    wr(kMr, 0x2FFF);  // a second write after reset is ignored
    EXPECT_EQ(rd(kMr), 0x8000u);
    wr(kCr, kCrKey | 1);  // a restart does not wake it
    sched.advanceTo(picosFromSeconds(100));
    EXPECT_TRUE(resets.empty());
    EXPECT_FALSE(wdt.running());
}

TEST_F(WdtTest, ModeWriteSetsThePeriodFromThatInstantAndOnlyOnce)
{
    const Picos t0 = picosFromSeconds(3);
    sched.advanceTo(t0);
    wr(kMr, kMrResetEnable | 0x0FF);  // 256 counts: 1 s
    wr(kMr, kMrResetEnable | 0xFFF);  // ignored
    sched.advanceTo(t0 + slow(256 * 128) - 1);
    EXPECT_TRUE(resets.empty());
    sched.advanceTo(t0 + slow(256 * 128));
    EXPECT_EQ(resets, std::vector<Picos>{t0 + kPicosPerSecond});
}

TEST_F(WdtTest, WithoutResetEnableItOnlyFlagsTheUnderflow)
{
    wr(kMr, 0x0FF);
    sched.advanceTo(picosFromSeconds(2));
    EXPECT_TRUE(resets.empty());
    EXPECT_EQ(rd(kSr) & 1, 1u);
}

TEST_F(WdtTest, RestartNeedsTheKeyAndTheRestartBit)
{
    const Picos half = kResetPeriod / 2;
    sched.advanceTo(half);
    for (std::uint32_t cr : {0x00000001u, 0xA4000001u, 0x5A000001u, 0xA5000000u}) {
        wr(kCr, cr);  // wrong key or no restart bit: no effect
    }
    sched.advanceTo(kResetPeriod);
    EXPECT_EQ(resets.size(), 1u);

    resets.clear();
    Wdt fresh{sched, [this] { resets.push_back(sched.now()); }};
    const Picos start = sched.now();
    sched.advanceTo(start + half);
    EXPECT_TRUE(fresh.write(kCr, kCrKey | 1));
    sched.advanceTo(start + kResetPeriod);  // would have expired without the restart
    EXPECT_EQ(resets.size(), 0u);
    sched.advanceTo(start + half + kResetPeriod);
    EXPECT_EQ(resets, std::vector<Picos>{start + half + kResetPeriod});
}

TEST_F(WdtTest, UndefinedOffsetsAndWrongDirectionsAreRefused)
{
    std::uint32_t v = 0;
    EXPECT_FALSE(wdt.read(kCr, v));
    EXPECT_FALSE(wdt.read(0xC, v));
    EXPECT_FALSE(wdt.write(kSr, 0));
    EXPECT_FALSE(wdt.write(0xC, 0));
}

}  // namespace
}  // namespace kv32
