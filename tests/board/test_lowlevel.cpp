// LowLevelInit as the chip sees it: the register writes in order, each wait
// done before the next step, the defaults of the interrupt controller, and the
// remap left alone when it is already in place.
#include "board_fixture.hpp"

#include <algorithm>

namespace kv32::test {
namespace {

// Runs start-up code on the simulated board and checks it from the recorded bus accesses and the
// state of the peripheral models. startupTrace yields the accesses made before main, writes
// reduces them to the ordered writes, and statusBefore finds what the code had last read from the
// clock status when it took a given step. Other tests plant values before the run, or call a
// library function afterwards, to show what is left untouched.
constexpr std::uint32_t PMC = 0xFFFFFC00, AIC = 0xFFFFF000, WDT = 0xFFFFFD40, MATRIX = 0xFFFFEE00;
constexpr std::uint32_t RTT = 0xFFFFFD20, PIT = 0xFFFFFD30;
constexpr std::uint32_t PMC_SR = PMC + 0x68;

struct Write {
    std::uint32_t address;
    std::uint32_t value;
};

class LowLevelTest : public BoardTest {
protected:
    // Boots with the access trace on and returns the trace up to main's first
    // access to the pin controller (the program frame's first step).
    std::vector<Board::Access> startupTrace(const std::string& image, BoardOptions o = {})
    {
        boot(image, o);
        // Tracing has to be on before the program runs, or the first clock writes would be lost.
        b().traceAccesses(true);
        EXPECT_EQ(b().runFor(ms(50)).reason, StopReason::TimeLimit);
        std::vector<Board::Access> t = b().accesses();
        // Start-up makes no access in this address range, so the first one marks the end of its
        // work. If none is found, the erase below removes nothing and the whole trace is returned.
        auto main = std::find_if(t.begin(), t.end(), [](const Board::Access& a) { return a.address >= 0xFFFFF400 && a.address < 0xFFFFFA00; });
        t.erase(main, t.end());
        return t;
    }

    static std::vector<Write> writes(const std::vector<Board::Access>& t)
    {
        std::vector<Write> w;
        for (const auto& a : t)
            if (a.write) w.push_back({a.address, a.value});
        return w;
    }

    // The last status value read before the write to `address`.
    static std::uint32_t statusBefore(const std::vector<Board::Access>& t, std::uint32_t address, std::uint32_t value)
    {
        // Stays 0 if the status was not read before the write, so a skipped wait fails the
        // caller's bit test.
        std::uint32_t last = 0;
        for (const auto& a : t) {
            // The value is matched too, because PMC + 0x30 is written twice, first with 0x100 and
            // then with 0x102.
            if (a.write && a.address == address && a.value == value) return last;
            if (!a.write && a.address == PMC_SR) last = a.value;
        }
        ADD_FAILURE() << "no write of " << value << " to " << address;
        return 0;
    }
};

TEST_F(LowLevelTest, WritesTheClockControllerAndTimersInOrder)
{
    auto t = startupTrace("skeleton-norflash");
    std::vector<Write> w = writes(t);
    std::uint32_t fiq = sym("defaultFiqHandler"), irq = sym("defaultIrqHandler"), spu = sym("defaultSpuriousHandler");

    std::vector<Write> expected = {{PMC + 0x20, 0x4001}, {PMC + 0x28, 0x2060BF09}, {PMC + 0x2C, 0x207C3F0C},
                                   {PMC + 0x30, 0x100},  {PMC + 0x30, 0x102},      {AIC + 0x124, 0xFFFFFFFF},
                                   {AIC + 0x80, fiq}};
    // Vectors are four bytes apart, from source 1 at AIC + 0x84 to source 30 at AIC + 0xF8. The
    // loop stops there because source 31 must not be written.
    for (unsigned s = 1; s <= 30; ++s) expected.push_back({AIC + 0x80 + 4 * s, irq});
    expected.push_back({AIC + 0x134, spu});
    // Eight end-of-interrupt writes, one for each level the controller can nest.
    for (int i = 0; i < 8; ++i) expected.push_back({AIC + 0x130, 0});
    expected.push_back({WDT + 4, 0x8000});
    expected.push_back({MATRIX + 0, 3});
    // The masks name the timers' interrupt enable bits, which must be clear in the written modes.
    // They change neither constant, so the expected values are 0x8000 and 0xFFFFF.
    std::uint32_t rttMode = 0x8000 & ~0x30000u, pitMode = 0xFFFFF & ~(1u << 25);
    expected.push_back({RTT + 0, rttMode});
    expected.push_back({PIT + 0, pitMode});

    // Stops on a different count, so the loop below cannot index past the end of `expected`.
    ASSERT_EQ(w.size(), expected.size());
    for (std::size_t i = 0; i < w.size(); ++i) {
        EXPECT_EQ(w[i].address, expected[i].address) << "write " << i;
        EXPECT_EQ(w[i].value, expected[i].value) << "write " << i << " to " << std::hex << w[i].address;
    }
}

TEST_F(LowLevelTest, EachStepWaitsForItsStatusBit)
{
    auto t = startupTrace("skeleton-norflash");
    EXPECT_TRUE(statusBefore(t, PMC + 0x28, 0x2060BF09) & 1) << "oscillator stable before PLL A";
    EXPECT_TRUE(statusBefore(t, PMC + 0x2C, 0x207C3F0C) & 2) << "PLL A locked before PLL B";
    // One status value has to show both bits, as it is the last one read before the master clock
    // register is first written.
    std::uint32_t beforeMckr = statusBefore(t, PMC + 0x30, 0x100);
    EXPECT_TRUE(beforeMckr & 4) << "PLL B locked before the master clock";
    EXPECT_TRUE(beforeMckr & 8) << "master clock ready before it is changed";
    EXPECT_TRUE(statusBefore(t, PMC + 0x30, 0x102) & 8) << "slow clock in force before PLL A is selected";
    // Disabling the interrupt sources is the first write after the clock steps, so the status
    // before it belongs to the wait that follows 0x102.
    EXPECT_TRUE(statusBefore(t, AIC + 0x124, 0xFFFFFFFF) & 8) << "PLL A in force before the controller is set up";
    EXPECT_EQ(b().clocks().processor(), 198656000u);
    EXPECT_EQ(b().clocks().master(), 99328000u);
    EXPECT_EQ(b().clocks().usb(), 48000000u);
    EXPECT_FALSE(b().wdt().running());
}

TEST_F(LowLevelTest, LeavesSource31AloneAndInstallsTheDefaults)
{
    boot("test-scenario-sram");
    // Both vectors are planted before the program runs. Source 7 must be overwritten, which shows
    // that the surviving value in source 31 is due to the code skipping it.
    b().aic().write(0x80 + 4 * 31, 0xCAFE0031);
    b().aic().write(0x80 + 4 * 7, 0xCAFE0007);
    runOk(ms(50));
    EXPECT_EQ(b().aic().vector(31), 0xCAFE0031u);
    EXPECT_EQ(b().aic().vector(0), sym("defaultFiqHandler"));
    for (unsigned s = 1; s <= 30; ++s) EXPECT_EQ(b().aic().vector(s), sym("defaultIrqHandler")) << "source " << s;
    EXPECT_EQ(b().aic().spuriousVector(), sym("defaultSpuriousHandler"));
    EXPECT_EQ(b().aic().enabled(), 0u);
}

TEST_F(LowLevelTest, ClocksAlreadySetEndTheSameAndARemapInPlaceIsLeftAlone)
{
    BoardOptions o;
    // Start with the remap already done, as a loader would leave it; the write of 3 to MATRIX seen
    // in the flash start must then be absent.
    o.loaderRemapped = true;
    auto t = startupTrace("skeleton-sram", o);
    for (const auto& w : writes(t)) EXPECT_NE(w.address, MATRIX) << "remap control written again";
    EXPECT_TRUE(b().memory().remapped());
    EXPECT_EQ(b().clocks().processor(), 198656000u);
    EXPECT_EQ(b().clocks().master(), 99328000u);
    // It still passes through the slow clock in the master clock step.
    std::vector<Write> w = writes(t);
    EXPECT_TRUE(std::any_of(w.begin(), w.end(), [](const Write& x) { return x.address == PMC + 0x30 && x.value == 0x100; }));
}

TEST_F(LowLevelTest, GetRemapAnswersWithoutDisturbingTheFirstSramWord)
{
    boot("test-lib-sram");
    runOk(ms(50));
    // Kept to compare after both calls, so that any change the check makes to this word has to be
    // undone, whichever memory is at address 0.
    std::uint32_t first = b().read32(0x300000);
    EXPECT_EQ(b().call("t_BOARD_GetRemap", {}), 1u);
    EXPECT_EQ(b().read32(0x300000), first);
    b().matrix().write(Matrix::MRCR, 0);  // NOR flash at address 0 again
    EXPECT_EQ(b().call("t_BOARD_GetRemap", {}), 0u);
    EXPECT_EQ(b().read32(0x300000), first);
}

}  // namespace
}  // namespace kv32::test
