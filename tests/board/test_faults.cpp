// What stops a run: exceptions whose vectors branch to themselves, a handler
// that never returns, accesses nothing answers. Each is reported with where it
// happened.
#include "board_fixture.hpp"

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
};

TEST_F(ScenarioTest, SoftwareInterruptStopsInItsVectorWithTheReturnAddress)
{
    RunResult r = runScenario(1);
    ASSERT_EQ(r.reason, StopReason::Halted) << r.message;
    EXPECT_NE(r.message.find("software-interrupt vector at 0x00000008"), std::string::npos) << r.message;
    // The return address is the instruction after the svc, inside main.
    std::uint32_t lr = b().reg(UC_ARM_REG_LR);
    EXPECT_EQ(b().read32(lr - 4) & 0x0F000000u, 0x0F000000u) << "lr-4 holds the svc";
    EXPECT_NE(r.message.find("in main"), std::string::npos) << r.message;
    EXPECT_EQ(b().reg(UC_ARM_REG_CPSR) & 0x1F, 0x13u) << "supervisor mode";
    EXPECT_EQ(word("reached"), 1u);
}

TEST_F(ScenarioTest, UndefinedInstructionStopsInItsVector)
{
    RunResult r = runScenario(2);
    ASSERT_EQ(r.reason, StopReason::Halted) << r.message;
    EXPECT_NE(r.message.find("undefined-instruction vector at 0x00000004"), std::string::npos) << r.message;
    std::uint32_t lr = b().reg(UC_ARM_REG_LR);
    EXPECT_EQ(b().read32(lr - 4), 0xE7F000F0u);
    EXPECT_EQ(b().reg(UC_ARM_REG_CPSR) & 0x1F, 0x1Bu) << "undefined mode";
    EXPECT_EQ(b().reg(UC_ARM_REG_CPSR) & 0x80, 0x80u) << "IRQ masked by the entry";
}

TEST_F(ScenarioTest, SourceWithoutItsOwnHandlerLoopsInTheDefaultHandler)
{
    RunResult r = runScenario(3);
    ASSERT_EQ(r.reason, StopReason::TimeLimit) << r.message;
    EXPECT_EQ(word("reached"), 1u) << "the foreground never gets back";
    std::uint32_t pc = b().reg(UC_ARM_REG_PC);
    std::uint32_t handler = sym("defaultIrqHandler");
    EXPECT_GE(pc, handler);
    EXPECT_LT(pc, handler + 16);
    EXPECT_EQ(b().aic().stackDepth(), 1u) << "the interrupt was acknowledged and never ended";
}

TEST_F(ScenarioTest, UndefinedRegisterStopsTheRunNamingAddressPcAndSize)
{
    RunResult r = runScenario(4);
    ASSERT_EQ(r.reason, StopReason::Fault) << r.message;
    EXPECT_NE(r.message.find("read of 4 bytes at 0xFFFFFC7C"), std::string::npos) << r.message;
    EXPECT_NE(r.message.find("no such register: PMC has no register at offset 0x0000007C"), std::string::npos) << r.message;
    EXPECT_NE(r.message.find("in main"), std::string::npos) << r.message;
}

TEST_F(ScenarioTest, UnmappedMemoryStopsTheRun)
{
    RunResult r = runScenario(5);
    ASSERT_EQ(r.reason, StopReason::Fault) << r.message;
    EXPECT_NE(r.message.find("write of 4 bytes at 0x50000000"), std::string::npos) << r.message;
    EXPECT_NE(r.message.find("nothing is mapped there"), std::string::npos) << r.message;
}

TEST_F(ScenarioTest, LenientModeLogsTheAccessAndGoesOn)
{
    BoardOptions o;
    o.lenient = true;
    boot("test-scenario-sram", o);
    b().write32(sym("scenario"), 4);
    RunResult r = b().runFor(ms(100));
    EXPECT_EQ(r.reason, StopReason::TimeLimit) << r.message;
    EXPECT_EQ(word("reached"), 2u);
}

}  // namespace
}  // namespace kv32::test
