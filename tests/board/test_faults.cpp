// What stops a run: exceptions whose vectors branch to themselves, a handler
// that never returns, accesses nothing answers. Each is reported with where it
// happened.
#include "board_fixture.hpp"

#include <cstdio>

namespace kv32::test {
namespace {

class ScenarioTest : public BoardTest {
protected:
    RunResult runScenario(int n, Picos duration = ms(100))
    {
        boot("test-scenario-sram");
        b().write32(sym("scenario"), static_cast<std::uint32_t>(n));
        return b().runFor(duration);
    }
    // The address of the first word `insn` in main's code.
    std::uint32_t findInMain(std::uint32_t insn)
    {
        std::uint32_t main = sym("main");
        for (std::uint32_t a = main; a < main + 0x400; a += 4)
            if (b().read32(a) == insn) return a;
        ADD_FAILURE() << "no " << std::hex << insn << " in main";
        return 0;
    }
};

std::string hexWord(std::uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

TEST_F(ScenarioTest, SoftwareInterruptStopsInItsVectorWithTheReturnAddress)
{
    RunResult r = runScenario(1);
    ASSERT_EQ(r.reason, StopReason::Halted) << r.message;
    // The svc itself comes first, then the vector it stopped in.
    std::uint32_t svc = findInMain(0xEF000042);
    EXPECT_EQ(r.message.rfind("the software interrupt at " + hexWord(svc) + " in main+0x", 0), 0u) << r.message;
    EXPECT_NE(r.message.find(" (svc #0x42) has no handler: the core stopped in the software-interrupt vector at 0x00000008 in swiVector,"),
              std::string::npos)
        << "named by the vector block's symbol through the alias at 0: " << r.message;
    // The return address is the instruction after the svc, inside main.
    std::uint32_t lr = b().reg(UC_ARM_REG_LR);
    EXPECT_EQ(lr, svc + 4);
    EXPECT_NE(r.message.find("return address " + hexWord(lr) + " in main"), std::string::npos) << r.message;
    EXPECT_EQ(b().reg(UC_ARM_REG_CPSR) & 0x1F, 0x13u) << "supervisor mode";
    EXPECT_EQ(word("reached"), 1u);
}

TEST_F(ScenarioTest, UndefinedInstructionStopsInItsVector)
{
    RunResult r = runScenario(2);
    ASSERT_EQ(r.reason, StopReason::Halted) << r.message;
    EXPECT_NE(r.message.find("undefined-instruction vector at 0x00000004"), std::string::npos) << r.message;
    std::uint32_t lr = b().reg(UC_ARM_REG_LR);
    // The permanently undefined ARM encoding; LR points 4 bytes past it.
    EXPECT_EQ(b().read32(lr - 4), 0xE7F000F0u);
    EXPECT_EQ(b().reg(UC_ARM_REG_CPSR) & 0x1F, 0x1Bu) << "undefined mode";
    EXPECT_EQ(b().reg(UC_ARM_REG_CPSR) & 0x80, 0x80u) << "IRQ masked by the entry";
}

TEST_F(ScenarioTest, SourceWithoutItsOwnHandlerLoopsInTheDefaultHandler)
{
    RunResult r = runScenario(3);
    // This loop runs until the 100 ms are used up, whereas the vector loops above end as Halted.
    ASSERT_EQ(r.reason, StopReason::TimeLimit) << r.message;
    EXPECT_EQ(word("reached"), 1u) << "the foreground never gets back";
    std::uint32_t pc = b().reg(UC_ARM_REG_PC);
    std::uint32_t handler = sym("defaultIrqHandler");
    // The program counter may be at any instruction of the loop, so a window of 16 bytes, four ARM
    // instructions, is accepted.
    EXPECT_GE(pc, handler);
    EXPECT_LT(pc, handler + 16);
    EXPECT_EQ(b().aic().stackDepth(), 1u) << "the interrupt was acknowledged and never ended";
}

TEST_F(ScenarioTest, UndefinedRegisterStopsTheRunNamingAddressPcAndSize)
{
    RunResult r = runScenario(4);
    ASSERT_EQ(r.reason, StopReason::Fault) << r.message;
    // The address is the PMC's base 0xFFFFFC00 plus the offset 0x7C named in the next check.
    EXPECT_NE(r.message.find("read of 4 bytes at 0xFFFFFC7C"), std::string::npos) << r.message;
    EXPECT_NE(r.message.find("no such register: PMC has no register at offset 0x0000007C"), std::string::npos) << r.message;
    EXPECT_NE(r.message.find("in main"), std::string::npos) << r.message;
}

TEST_F(ScenarioTest, BreakpointStopsTheRunNamedWithItsPcAndSymbol)
{
    RunResult r = runScenario(11);
    ASSERT_EQ(r.reason, StopReason::Fault) << r.message;
    std::uint32_t bkpt = findInMain(0xE1200177);
    EXPECT_EQ(r.message.rfind("the core raised the breakpoint exception (bkpt #0x17), which is not modelled (at PC " + hexWord(bkpt) +
                                  " in main+0x",
                              0),
              0u)
        << r.message;
    EXPECT_NE(r.message.find("  cpsr "), std::string::npos) << "with the registers: " << r.message;
    EXPECT_EQ(word("reached"), 1u);
}

TEST_F(ScenarioTest, UnmappedMemoryStopsTheRun)
{
    RunResult r = runScenario(5);
    ASSERT_EQ(r.reason, StopReason::Fault) << r.message;
    EXPECT_NE(r.message.find("write of 4 bytes at 0x50000000"), std::string::npos) << r.message;
    EXPECT_NE(r.message.find("nothing is mapped there"), std::string::npos) << r.message;
}

TEST_F(ScenarioTest, AnUndefinedInstructionInItsOwnVectorStopsAsALoop)
{
    RunResult r = runScenario(9);
    ASSERT_EQ(r.reason, StopReason::Halted) << r.message;
    // The second entry overwrites LR with 0x00000008, the address after the vector. The report
    // therefore has to keep the first return address, the one that leads back to main.
    EXPECT_NE(r.message.find("the undefined-instruction exception loops in its vector: the instruction at 0x00000004 in "
                             "undefVector raises it again, first return address "),
              std::string::npos)
        << r.message;
    EXPECT_NE(r.message.find("in main"), std::string::npos) << "the first entry's return address: " << r.message;
    EXPECT_EQ(b().reg(UC_ARM_REG_CPSR) & 0x1F, 0x1Bu);
}

TEST_F(ScenarioTest, AnInterruptWhoseVectorWasClearedIsNamedByItsMode)
{
    // The cleared word is a no-operation: the core runs on into the FIQ
    // vector's branch to itself, in IRQ mode.
    RunResult r = runScenario(10);
    ASSERT_EQ(r.reason, StopReason::Halted) << r.message;
    // The IRQ vector is at 0x18 and the next word, 0x1C, is the FIQ vector. The address alone
    // would suggest an FIQ; the processor mode, 0x12, tells which exception was really taken.
    EXPECT_NE(r.message.find("the core stopped in the IRQ exception at 0x0000001C in fiq"), std::string::npos) << r.message;
    EXPECT_NE(r.message.find(", the FIQ vector,"), std::string::npos) << r.message;
    EXPECT_EQ(b().reg(UC_ARM_REG_CPSR) & 0x1F, 0x12u);
}

TEST_F(ScenarioTest, DivisionByZeroWarnsWithTheCallerAndRunsOn)
{
    RunResult r = runScenario(6);
    // A division by zero is no stop: the program goes on until the time is up, and the event is
    // found in the warnings instead.
    ASSERT_EQ(r.reason, StopReason::TimeLimit) << r.message;
    EXPECT_EQ(word("reached"), 2u) << "the runtime's handler returned as on the board";
    ASSERT_EQ(b().warnings().size(), 1u);
    const std::string& w = b().warnings()[0];
    // rfind with position 0 can match only at the start, so this is a test for a prefix.
    EXPECT_EQ(w.rfind("integer division by zero: the compiler runtime's __aeabi_idiv0 was entered from the call at 0x", 0), 0u) << w;
    EXPECT_NE(w.find(" in main+0x"), std::string::npos) << w;
}

// One stack to overrun: the scenario that does it and the mode's name as the stop message spells
// it.
struct StackCase {
    const char* name;
    int scenario;
    const char* mode;
};

// Without this, GoogleTest would print the raw bytes of the struct, pointers included, which can
// differ between builds.
void PrintTo(const StackCase& c, std::ostream* os) { *os << c.name; }

class StackWatch : public ScenarioTest, public ::testing::WithParamInterface<StackCase> {};

TEST_P(StackWatch, AStackPointerInTheZeroInitialisedDataStopsTheRunWithTheModeAndTheAddress)
{
    RunResult r = runScenario(GetParam().scenario);
    ASSERT_EQ(r.reason, StopReason::Fault) << r.message;
    char expected[160];
    // The stop is expected with the pointer 16 bytes below _ezero. Both addresses come from the
    // image's symbols, so the text follows a change of its memory layout.
    std::snprintf(expected, sizeof expected,
                  "the %s-mode stack pointer 0x%08X went below the end of the zero-initialised data at 0x%08X", GetParam().mode,
                  sym("_ezero") - 16, sym("_ezero"));
    EXPECT_EQ(r.message.rfind(expected, 0), 0u) << r.message;
}

TEST_P(StackWatch, CanBeTurnedOff)
{
    BoardOptions o;
    // Boots by hand because runScenario() uses the default options. The same overruns then last to
    // the time limit, which shows that the watch alone stops them.
    o.stackWatch = false;
    boot("test-scenario-sram", o);
    b().write32(sym("scenario"), static_cast<std::uint32_t>(GetParam().scenario));
    RunResult r = b().runFor(ms(100));
    EXPECT_EQ(r.reason, StopReason::TimeLimit) << r.message;
}

// The supervisor stack while the core computes (no event comes), the IRQ
// stack while it idles.
INSTANTIATE_TEST_SUITE_P(Modes, StackWatch,
                         ::testing::Values(StackCase{"SupervisorBusy", 7, "supervisor"}, StackCase{"IrqIdle", 8, "IRQ"}),
                         [](const ::testing::TestParamInfo<StackCase>& i) { return std::string(i.param.name); });

TEST_F(ScenarioTest, LenientModeStillStopsOnMemoryThatIsNotThereOrDoesNotTakeTheAccess)
{
    struct Case {
        int scenario;
        const char* fault;
    } cases[] = {
        {5, "write of 4 bytes at 0x50000000: nothing is mapped there ("},
        {12, "write of 4 bytes at 0x10000000: NOR flash is read-only to ordinary writes ("},
    };
    for (const Case& c : cases) {
        BoardOptions o;
        o.lenient = true;
        boot("test-scenario-sram", o);
        b().write32(sym("scenario"), static_cast<std::uint32_t>(c.scenario));
        RunResult r = b().runFor(ms(100));
        ASSERT_EQ(r.reason, StopReason::Fault) << c.scenario << ": " << r.message;
        EXPECT_EQ(r.message.rfind(c.fault, 0), 0u) << r.message;
        EXPECT_NE(r.message.find(" in main+0x"), std::string::npos) << r.message;
        EXPECT_EQ(word("reached"), 1u) << c.scenario;
        EXPECT_EQ(b().read32(0x10000000), 0xFFFFFFFFu) << c.scenario << ": flash left erased";
    }
}

TEST_F(ScenarioTest, LenientModeLogsTheAccessAndGoesOn)
{
    BoardOptions o;
    o.lenient = true;
    boot("test-scenario-sram", o);
    // The same undefined register read that is a Fault by default; reached at 2 shows that main
    // carried on after it.
    b().write32(sym("scenario"), 4);
    RunResult r = b().runFor(ms(100));
    EXPECT_EQ(r.reason, StopReason::TimeLimit) << r.message;
    EXPECT_EQ(word("reached"), 2u);
}

}  // namespace
}  // namespace kv32::test
