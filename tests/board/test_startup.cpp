// Start-up in the three memory layouts: data in place, zero-initialised data
// cleared, vector block and interrupt entry at address 0 after the remap,
// interrupts served through the entry stub, also after main has returned.
#include "board_fixture.hpp"

namespace kv32::test {
namespace {

struct LayoutCase {
    const char* layout;
    Layout expected;
    std::uint32_t entry;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.layout; }

class StartupTest : public BoardTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(StartupTest, DataIsInPlaceAndZeroDataIsClearedWhateverMemoryHeld)
{
    BoardOptions o;
    o.memoryFill = 0xA5;  // neither 0 nor a plausible value
    boot(std::string("test-startup-") + GetParam().layout, o);
    EXPECT_EQ(b().layout(), GetParam().expected);
    EXPECT_EQ(b().image().entry(), GetParam().entry);
    runOk(ms(50));
    EXPECT_EQ(word("seen", 0), 0u) << "zero-initialised data visible outside its module";
    EXPECT_EQ(word("seen", 1), 0u) << "zero-initialised data private to its module";
    EXPECT_EQ(word("seen", 2), 0x12345678u);
    EXPECT_EQ(word("seen", 3), 0x0BADF00Du);
}

TEST_P(StartupTest, VectorBlockAndEntryStubSitAtAddressZeroAfterTheRemap)
{
    boot(std::string("test-startup-") + GetParam().layout);
    runOk(ms(50));
    ASSERT_TRUE(b().memory().remapped());
    EXPECT_EQ(b().read32(0x00), 0xE59FF060u) << "reset vector: load pc from the word at 0x68";
    for (std::uint32_t v : {0x04u, 0x08u, 0x0Cu, 0x10u, 0x14u, 0x1Cu})
        EXPECT_EQ(b().read32(v), 0xEAFFFFFEu) << "vector at " << v << " branches to itself";
    EXPECT_EQ(b().read32(0x18), 0xEA000000u) << "IRQ vector branches to the stub at 0x20";
    EXPECT_EQ(b().read32(0x68), sym("resetHandler"));
    EXPECT_EQ(b().read32(0x6C), 0xFFFFF000u);
    EXPECT_EQ(sym("irqHandler"), 0x300020u);
}

TEST_P(StartupTest, InterruptReachesItsHandlerAndKeepsRunningAfterMainReturns)
{
    boot(std::string("test-startup-") + GetParam().layout);
    runOk(ms(50));
    std::uint32_t before = word("ticks");
    runOk(ms(20));
    std::uint32_t after = word("ticks");
    // One tick a millisecond: 20 in 20 ms, give or take the edges.
    EXPECT_GE(after - before, 19u);
    EXPECT_LE(after - before, 21u);
    // main has returned: the core idles in the start-up code's final loop in
    // supervisor mode with IRQ enabled.
    std::uint32_t cpsr = b().reg(UC_ARM_REG_CPSR);
    EXPECT_EQ(cpsr & 0x1F, 0x13u);
    EXPECT_EQ(cpsr & 0x80, 0u);
    EXPECT_EQ(cpsr & 0x40, 0x40u);
    EXPECT_EQ(b().aic().stackDepth(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Layouts, StartupTest,
                         ::testing::Values(LayoutCase{"sdram", Layout::Sdram, 0x20000000},
                                           LayoutCase{"norflash", Layout::NorFlash, 0x10000000},
                                           LayoutCase{"sram", Layout::Sram, 0x300070}),
                         [](const auto& info) { return std::string(info.param.layout); });

TEST_F(BoardTest, NorFlashImageBootsFromTheAliasAndCopiesItsRelocatedParts)
{
    boot("test-startup-norflash");
    EXPECT_EQ(b().reg(UC_ARM_REG_PC), 0u) << "a reset starts at address 0";
    runOk(ms(50));
    // The low-level module runs from SRAM, linked behind the relocated vectors.
    std::uint32_t lowLevel = sym("LowLevelInit");
    EXPECT_GE(lowLevel, 0x300000u);
    EXPECT_LT(lowLevel, 0x301000u);
    EXPECT_EQ(b().read32(lowLevel), b().read32(sym("_efixed") + (lowLevel - sym("_sprerelocate"))))
        << "pre-relocation part is stored first behind the fixed part";
    EXPECT_LE(sym("_ezero"), 0x301000u - 0x60u);
    EXPECT_EQ(sym("_sstack"), 0x301000u);
}

TEST_F(BoardTest, EmptyCopyRangesCopyNothing)
{
    // The SRAM layout has no relocated parts at all: both ranges are 0 to 0.
    boot("test-startup-sram");
    EXPECT_EQ(sym("_sprerelocate"), 0u);
    EXPECT_EQ(sym("_eprerelocate"), 0u);
    EXPECT_EQ(sym("_spostrelocate"), 0u);
    EXPECT_EQ(sym("_epostrelocate"), 0u);
    std::vector<std::uint8_t> vectors = b().readBytes(0x300000, 0x70);
    runOk(ms(50));  // a copy to address 0 before the remap would fault on flash
    EXPECT_EQ(b().readBytes(0x300000, 0x70), vectors) << "the vector block was overwritten";
}

}  // namespace
}  // namespace kv32::test
