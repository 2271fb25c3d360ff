// NAND flash logic of chip select 3, driven directly with sized accesses:
// refusals before the bus matrix and the static memory controller are set
// up, the latch decoding by address bits 21 and 22, and the number and
// order of bus cycles on 8- and 16-bit data buses.
#include <gtest/gtest.h>

#include <memory>

#include "board/nand_chip.hpp"
#include "chip/nand_logic.hpp"

namespace kv32 {
namespace {

using Cycle = NandChip::Cycle;
using Log = std::vector<NandChip::Logged>;

struct NandLogicTest : ::testing::Test {
    Scheduler sched;
    Matrix matrix{Matrix::Hooks{}};
    Smc smc;
    NandFlashLogic logic{matrix, smc};
    std::unique_ptr<NandChip> chip;

    void setUp(std::uint32_t mode, std::uint8_t code)
    {
        matrix.write(0x30, 0x0A);   // chip selects 1 and 3 assigned
        smc.write(0x3C, mode);      // chip select 3 mode
        chip = std::make_unique<NandChip>(sched, NandChipConfig::fromTable(code));
        chip->setSelected(true);
        chip->recordCycles(true);
        logic.attach(chip.get());
    }
    void store(std::uint32_t offset, unsigned bytes, std::uint32_t value)
    {
        EXPECT_EQ(logic.busWrite(offset, bytes, value), AccessResult::Done) << logic.refusalReason();
    }
    std::uint32_t load(std::uint32_t offset, unsigned bytes)
    {
        std::uint32_t v = 0;
        EXPECT_EQ(logic.busRead(offset, bytes, v), AccessResult::Done) << logic.refusalReason();
        return v;
    }
};

TEST_F(NandLogicTest, AccessesBeforeTheBusIsSetUpAreRefusedWithTheReason)
{
    std::uint32_t v = 0;
    EXPECT_EQ(logic.busRead(0, 1, v), AccessResult::Refused);
    EXPECT_NE(logic.refusalReason().find("chip select 3 is not assigned to the NAND flash logic"), std::string::npos);
    matrix.write(0x30, 0x08);
    EXPECT_EQ(logic.busWrite(0x200000, 1, 0xFF), AccessResult::Refused) << "the controller's reset mode has a 32-bit bus";
    EXPECT_NE(logic.refusalReason().find("32-bit data bus"), std::string::npos);
    smc.write(0x3C, 0x00010003);
    EXPECT_EQ(logic.busRead(0, 1, v), AccessResult::Done) << logic.refusalReason();
    EXPECT_EQ(v, 0xFFu) << "no chip: the bus reads 1s";
    matrix.write(0x30, 0x02);  // the SDRAM set-up takes the assignment away
    EXPECT_EQ(logic.busWrite(0, 1, 0), AccessResult::Refused);
}

TEST_F(NandLogicTest, LatchesTakeOnlyStoresAndNeverBoth)
{
    setUp(0x00010003, 0x6E);
    std::uint32_t v = 0;
    EXPECT_EQ(logic.busRead(0x200000, 1, v), AccessResult::Refused);
    EXPECT_NE(logic.refusalReason().find("load from the NAND command or address latch"), std::string::npos);
    EXPECT_EQ(logic.busWrite(0x600000, 1, 0x90), AccessResult::Refused);
    EXPECT_NE(logic.refusalReason().find("both set"), std::string::npos);
    EXPECT_TRUE(chip->cycles().empty());
}

TEST_F(NandLogicTest, EightBitBusCyclesPerAccessSize)
{
    setUp(0x00010003, 0x6E);
    store(0x200000, 1, 0x90);                  // one command cycle
    store(0x400000, 1, 0x00);                  // one address cycle
    EXPECT_EQ(load(0x000000, 4), 0x00006E8Au);  // four data cycles, first byte lowest
    store(0x200000, 2, 0x7080);                // a half-word on the command latch: two commands
    EXPECT_EQ(chip->cycles(), (Log{{Cycle::Command, 0x90}, {Cycle::Address, 0x00}, {Cycle::DataOut, 4},
                                   {Cycle::Command, 0x80}, {Cycle::Command, 0x70}}));
    EXPECT_EQ(load(0x000000, 1), 0xC0u) << "status, from the last command";
    EXPECT_EQ(load(0x123456 & 0x1FFFFF, 1), 0xC0u) << "any address without the latch bits is the data port";
}

TEST_F(NandLogicTest, SixteenBitBusMovesHalfWordsInOneCycle)
{
    setUp(0x00011003, 0xB1);
    store(0x200000, 1, 0x80);
    for (std::uint8_t a : {0x00, 0x00, 0x02, 0x00}) store(0x400000, 1, a);
    store(0x000000, 2, 0xBEEF);                // one cycle
    store(0x000000, 4, 0x12345678);            // two cycles, low half first
    store(0x200000, 1, 0x10);
    sched.advanceTo(sched.nextTime());
    EXPECT_EQ(chip->cycles()[5], (NandChip::Logged{Cycle::DataIn, 3}));
    std::vector<std::uint8_t> page = chip->rawPage(2);
    EXPECT_EQ((std::vector<std::uint8_t>(page.begin(), page.begin() + 7)),
              (std::vector<std::uint8_t>{0xEF, 0xBE, 0x78, 0x56, 0x34, 0x12, 0xFF}));

    store(0x200000, 1, 0x00);
    for (std::uint8_t a : {0x00, 0x00, 0x02, 0x00}) store(0x400000, 1, a);
    store(0x200000, 1, 0x30);
    sched.advanceTo(sched.nextTime());
    EXPECT_EQ(load(0, 2), 0xBEEFu);
    EXPECT_EQ(load(0, 1), 0x78u) << "a byte load is one cycle, the even lane";
    EXPECT_EQ(load(0, 4), 0xFFFF1234u) << "two cycles: bytes 4 to 7 of the page";
}

TEST_F(NandLogicTest, AnEightBitChipOnASixteenBitBusLeavesTheUpperLinesHigh)
{
    setUp(0x00011003, 0x6E);
    store(0x200000, 1, 0x90);
    store(0x400000, 1, 0x00);
    EXPECT_EQ(load(0, 2), 0xFF8Au);
}

}  // namespace
}  // namespace kv32
