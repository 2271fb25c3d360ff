// The timer drivers on the board: periodic interval timer, timer/counter and
// real-time timer, called from the host in the timer check image, with their
// register writes, results and halting messages.
#include "board_fixture.hpp"

#include <stdexcept>

namespace kv32::test {
namespace {

constexpr std::uint32_t PIT_MR = 0xFFFFFD30, PIT_SR = 0xFFFFFD34;
constexpr std::uint32_t RTT_MR = 0xFFFFFD20, RTT_AR = 0xFFFFFD24;
constexpr std::uint32_t TC0 = 0xFFFA0000;
constexpr std::uint32_t PMC_PCER = 0xFFFFFC10, PMC_PCDR = 0xFFFFFC14;
// Put into the result words before a call, so a word the driver left alone can be told from one it
// stored; no expected divisor or clock selection equals it.
constexpr std::uint32_t kSentinel = 0xDEADBEEF;

// Runs the timer drivers by calling the image's functions from the host, once its own main is
// done. Tests start with an empty transcript, which the exact console comparisons below depend on.
class TimersTest : public BoardTest {
protected:
    void SetUp() override
    {
        boot("test-timers-sram");
        runOk(ms(50));  // start-up done, main has set up the console and returned
        b().terminal().clearTranscript();
    }

    // The writes to one register made by a call, in order.
    std::vector<std::uint32_t> writesTo(std::uint32_t address, const std::string& function,
                                        const std::vector<std::uint32_t>& args)
    {
        // Drops what earlier calls left in the access list, so the result covers this call alone.
        // The order of the writes is kept, and the tests compare it.
        b().clearAccesses();
        b().traceAccesses(true);
        b().call(function, args);
        b().traceAccesses(false);
        std::vector<std::uint32_t> v;
        for (const auto& a : b().accesses())
            if (a.write && a.address == address) v.push_back(a.value);
        return v;
    }

    // A call that must halt: it does not return, and the console shows `message`.
    void expectHalt(const std::string& function, const std::vector<std::uint32_t>& args, const std::string& message)
    {
        // The exception alone does not prove a halt, since another runtime error would pass here
        // too. The exact console text and the instruction under the program counter settle it.
        EXPECT_THROW(b().call(function, args, ms(20)), std::runtime_error) << function << " returned";
        runOk(ms(20));
        EXPECT_EQ(b().terminal().transcript(), message);
        // Still halted: nothing more is printed, and the core idles in a loop.
        runOk(ms(100));
        EXPECT_EQ(b().terminal().transcript(), message);
        // The ARM program counter reads 8 bytes ahead, and this branch has an offset of -2 words,
        // so its target is the branch itself.
        EXPECT_EQ(b().read32(b().reg(UC_ARM_REG_PC)), 0xEAFFFFFEu) << "a branch to itself";
    }
};

// ------------------------------------------------------------ periodic interval timer

TEST_F(TimersTest, PitInitWritesTheRoundedPeriodThenSetsTheEnable)
{
    // The whole list is compared, so an extra write or the enable set too early fails as well.
    // Adding 8 before the shift rounds to nearest: 48000 + 8 = 48008, and 48008 >> 4 is 3000, so
    // an exact quotient stays as it is.
    struct Case {
        std::uint32_t period, mhz;
        std::vector<std::uint32_t> writes;
    } cases[] = {
        {1000, 99, {6188, 6188 | (1u << 24)}},  // 99000 / 16 = 6187.5, rounded up
        {0, 99, {0, 1u << 24}},
        {1000, 48, {3000, 3000 | (1u << 24)}},
        {7, 1, {0, 1u << 24}},                  // (7 + 8) >> 4 rounds down to 0
    };
    for (const Case& c : cases)
        EXPECT_EQ(writesTo(PIT_MR, "t_PIT_Init", {c.period, c.mhz}), c.writes) << c.period << " us at " << c.mhz << " MHz";
}

TEST_F(TimersTest, PitEnableItKeepsThePeriodAndTheValueReadCountsAndAcknowledgesPeriods)
{
    b().call("t_PIT_Init", {1000, 99});
    EXPECT_EQ(b().peripheralRead(PIT_MR), 6188u | (1u << 24)) << "interrupt enable cleared by the init";
    b().call("t_PIT_EnableIT", {});
    EXPECT_EQ(b().peripheralRead(PIT_MR), 6188u | (1u << 24) | (1u << 25));
    // The enable bit is already set here, so the register must not change; a plain store of the
    // enable would lose the period and bit 25.
    b().call("t_PIT_Enable", {});
    EXPECT_EQ(b().peripheralRead(PIT_MR), 6188u | (1u << 24) | (1u << 25));

    // Ten periods of 0.997 ms take 9.97 ms and just fit into the 10 ms run; an eleventh would end
    // only at about 10.97 ms.
    b().call("t_PIT_GetPIVR", {});  // start counting periods from here
    runOk(ms(10));
    // The status has to be looked at before the value, because reading the value clears it.
    EXPECT_EQ(b().call("t_PIT_GetStatus", {}) & 1, 1u);
    // A period is 6189 x 16 master clock cycles: 0.997 ms.
    std::uint32_t value = b().call("t_PIT_GetPIVR", {});
    // The count of periods sits in bits 20 and up; the shift drops the running counter below it.
    EXPECT_EQ(value >> 20, 10u);
    EXPECT_EQ(b().call("t_PIT_GetStatus", {}) & 1, 0u) << "the value read acknowledges";
    EXPECT_EQ(b().call("t_PIT_GetPIVR", {}) >> 20, 0u) << "and clears the count of periods";
}

// ------------------------------------------------------------ timer/counter

TEST_F(TimersTest, FindMckDivisorTakesTheLargestDivisorStillAtLeastTheRate)
{
    // The counter has 16 bits, so a clock is usable only if 65536 counts last long enough. For 757
    // Hz, 99328000 / 2 / 65536 is 757 in whole numbers, which just passes. In the last case
    // 400000000 / 3031 is 131969 Hz, and 65536 counts last only about 0.5 s. Of the usable
    // divisors a larger one wins while its clock keeps up: for 100 kHz, MCK/128 is 776 kHz, but
    // the slow clock has only 32770 Hz.
    struct Case {
        std::uint32_t freq, mck;
        std::uint32_t result, div, tcclks;
    } cases[] = {
        {4, 99328000, 1, 3031, 4},          // the first-steps program's 4 Hz: the slow clock
        {1000, 99328000, 1, 3031, 4},       // 32 770 Hz is still at least 1000 Hz
        {100000, 99328000, 1, 128, 3},
        {1000000, 99328000, 1, 32, 2},
        {50000000, 99328000, 1, 2, 0},      // even MCK/8 is too slow: MCK/2
        {757, 99328000, 1, 3031, 4},        // exactly the wrap limit of MCK/2
        {1, 400000000, 0, kSentinel, kSentinel},  // even the slow clock wraps within 1 s
    };
    for (const Case& c : cases) {
        // Refilled for each case, or a value stored in the round before could hide a missing
        // store. A result of 0 must leave both words untouched.
        b().write32(sym("found"), kSentinel);
        b().write32(sym("found") + 4, kSentinel);
        EXPECT_EQ(b().call("t_TC_FindMckDivisor", {c.freq, c.mck, 1, 1}), c.result) << c.freq << " Hz";
        EXPECT_EQ(word("found", 0), c.div) << c.freq << " Hz";
        EXPECT_EQ(word("found", 1), c.tcclks) << c.freq << " Hz";
    }
}

TEST_F(TimersTest, FindMckDivisorStoresOnlyThroughThePointersGiven)
{
    // The flags choose which of the two pointers the call passes on. Leaving one out must change
    // neither the result nor what is stored through the other; the test above covers both given.
    struct Case {
        std::uint32_t withDiv, withClks;
        std::uint32_t div, tcclks;
    } cases[] = {{0, 0, kSentinel, kSentinel}, {1, 0, 3031, kSentinel}, {0, 1, kSentinel, 4}};
    for (const Case& c : cases) {
        b().write32(sym("found"), kSentinel);
        b().write32(sym("found") + 4, kSentinel);
        EXPECT_EQ(b().call("t_TC_FindMckDivisor", {4, 99328000, c.withDiv, c.withClks}), 1u);
        EXPECT_EQ(word("found", 0), c.div);
        EXPECT_EQ(word("found", 1), c.tcclks);
    }
}

TEST_F(TimersTest, ConfigureStopsClearsAndSetsTheModeAndStartRunsTheCounterFromZero)
{
    b().peripheralWrite(PMC_PCER, 1u << 17);
    // Left on deliberately: the mask read as 0 further down then shows that the configuration
    // switched it off, not that it was never on.
    b().peripheralWrite(TC0 + 0x24, 0x10);  // an interrupt enabled before
    b().clearAccesses();
    b().traceAccesses(true);
    b().call("t_TC_Configure", {0x4004});
    b().traceAccesses(false);
    // Offset and direction of the accesses to the timer block, in order and without values;
    // accesses elsewhere are left out.
    std::vector<std::pair<std::uint32_t, bool>> seen;
    for (const auto& a : b().accesses())
        if (a.address >= TC0 && a.address < TC0 + 0x100) seen.push_back({a.address - TC0, a.write});
    std::vector<std::pair<std::uint32_t, bool>> expected = {{0x00, true}, {0x28, true}, {0x20, false}, {0x04, true}};
    EXPECT_EQ(seen, expected) << "clock disable, all interrupts off, status read, mode";
    EXPECT_EQ(b().peripheralRead(TC0 + 0x04), 0x4004u);
    EXPECT_EQ(b().peripheralRead(TC0 + 0x2C), 0u);
    runOk(ms(100));
    EXPECT_EQ(b().peripheralRead(TC0 + 0x10), 0u) << "stopped";

    // 8192 counts at 32768 Hz take 0.25 s, so the compare is not reached in the 0.1 s measured
    // here, where 3276.8 counts are due.
    b().peripheralWrite(TC0 + 0x1C, 8192);
    b().call("t_TC_Start", {});
    runOk(ms(100));
    // 0.1 s of the 32 768 Hz slow clock.
    EXPECT_NEAR(b().peripheralRead(TC0 + 0x10), 3277.0, 2.0);
    EXPECT_TRUE(b().peripheralRead(TC0 + 0x20) & (1u << 16)) << "clock enabled";
}

// Counted time decides: 0.1 s before the clock goes off leaves 0.15 s to go. The 0.2 s pause would
// pass the compare if the count went on. After it, 140 ms bring the total to 0.24 s, still short
// of 0.25 s, and 20 ms more to 0.26 s.
TEST_F(TimersTest, TimerCounterHoldsWhileItsPeripheralClockIsOff)
{
    // The channel counts a quarter second on the slow clock; its clock is
    // switched off in the power manager after 0.1 s and on again at 0.3 s.
    b().peripheralWrite(PMC_PCER, 1u << 17);
    b().call("t_TC_Configure", {0x4004});
    b().peripheralWrite(TC0 + 0x1C, 8192);
    // Without this enable the compare would not reach the interrupt controller, which is where
    // compared() looks.
    b().peripheralWrite(TC0 + 0x24, 0x10);
    b().call("t_TC_Start", {});
    // Asks the interrupt controller because reading the timer's own status register would clear
    // the compare flag.
    auto compared = [&] { return (b().aic().pending() >> 17) & 1; };
    runOk(ms(100));
    b().peripheralWrite(PMC_PCDR, 1u << 17);
    runOk(ms(200));
    EXPECT_FALSE(compared()) << "the compare came although the clock was off";
    b().peripheralWrite(PMC_PCER, 1u << 17);
    runOk(ms(140));
    EXPECT_FALSE(compared()) << "the count went on while the clock was off";
    runOk(ms(20));
    EXPECT_TRUE(compared()) << "the count did not resume";
}

// ------------------------------------------------------------ real-time timer

struct EnableCase {
    const char* name;
    std::uint32_t sources;
    bool halts;
};

void PrintTo(const EnableCase& c, std::ostream* os) { *os << c.name; }

// Only bits 16 and 17 are accepted, alone, together or not at all. A valid bit does not excuse a
// wrong one: 0x28000 contains 0x20000 and must still halt.
class RttEnableTest : public TimersTest, public ::testing::WithParamInterface<EnableCase> {};

TEST_P(RttEnableTest, SetsInterruptEnablesAndRefusesOtherBits)
{
    b().call("t_RTT_SetPrescaler", {0x8000});
    // Holds the prescaler just set, which has to survive an accepted call; after a refused one the
    // whole register must be the same.
    std::uint32_t before = b().peripheralRead(RTT_MR);
    if (GetParam().halts) {
        expectHalt("t_RTT_EnableIT", {GetParam().sources}, "RTT_EnableIT: Wrong sources value.\n\r");
        EXPECT_EQ(b().peripheralRead(RTT_MR), before) << "mode register changed";
    } else {
        b().call("t_RTT_EnableIT", {GetParam().sources});
        EXPECT_EQ(b().peripheralRead(RTT_MR), before | GetParam().sources);
        EXPECT_EQ(b().terminal().transcript(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, RttEnableTest,
                         ::testing::Values(EnableCase{"Increment", 0x20000, false}, EnableCase{"Alarm", 0x10000, false},
                                           EnableCase{"Both", 0x30000, false}, EnableCase{"Nothing", 0, false},
                                           EnableCase{"Restart", 0x40000, true}, EnableCase{"LowBit", 0x1, true},
                                           EnableCase{"PrescalerTopBit", 0x28000, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The smallest time, 1, gives 0, and the largest gives 0xFFFFFFFE. Zero would wrap round to
// 0xFFFFFFFF and is handled in the next test.
TEST_F(TimersTest, RttSetAlarmWritesOneLessThanTheTime)
{
    for (std::uint32_t t : {1u, 10u, 0xFFFFFFFFu}) {
        b().call("t_RTT_SetAlarm", {t});
        EXPECT_EQ(b().peripheralRead(RTT_AR), t - 1);
    }
}

TEST_F(TimersTest, RttSetAlarmOfZeroHaltsWithTheSanityCheckOfLine89)
{
    // A known alarm first, stored as 4, so that a write made before the halt would show.
    b().call("t_RTT_SetAlarm", {5});
    expectHalt("t_RTT_SetAlarm", {0}, "Sanity check failed at ../kv32lib/peripherals/rtt/rtt:89\n\r");
    EXPECT_EQ(b().peripheralRead(RTT_AR), 4u) << "the alarm was changed";
}

TEST_F(TimersTest, RttSetPrescalerRestartsFromZeroAndClearsTheInterruptEnables)
{
    // 0x8000 divides 32768 Hz down to one increment a second, so 2.5 s give a time of 2, half a
    // second away from either neighbour.
    b().call("t_RTT_SetPrescaler", {0x8000});
    b().call("t_RTT_EnableIT", {0x30000});
    runOk(ms(2500));
    EXPECT_EQ(b().call("t_RTT_GetTime", {}), 2u);

    b().call("t_RTT_SetPrescaler", {0});  // 65536: one increment every 2 s
    EXPECT_EQ(b().peripheralRead(RTT_MR), 0u) << "interrupt enables left on";
    EXPECT_EQ(b().call("t_RTT_GetTime", {}), 0u) << "not restarted";
    // At 2 s an increment, 1.9 s must still read 0 and 2.1 s must read 1; a timer that had kept
    // its old phase or rate would be ahead.
    runOk(ms(1900));
    EXPECT_EQ(b().call("t_RTT_GetTime", {}), 0u);
    runOk(ms(200));
    EXPECT_EQ(b().call("t_RTT_GetTime", {}), 1u);
    EXPECT_EQ(b().call("t_RTT_GetStatus", {}) & 2, 2u) << "increment status";
    EXPECT_EQ(b().call("t_RTT_GetStatus", {}) & 2, 0u) << "the status read clears it";
}

}  // namespace
}  // namespace kv32::test
