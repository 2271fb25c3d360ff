// SDRAM controller model, driven directly: its registers, and the power-up
// sequence that decides what the SDRAM range shows (nothing, the command
// view, memory), with the chip-select assignment and every way of breaking
// the sequence.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "chip/sdramc.hpp"

namespace kv32 {
namespace {

using View = Sdramc::View;

// Registers, as offsets in the controller's block.
constexpr std::uint32_t MR = 0x00;  // mode register
constexpr std::uint32_t TR = 0x04;  // refresh timer register
constexpr std::uint32_t CR = 0x08;  // configuration register

// Mode register values.
constexpr std::uint32_t kMrNormal = 0;
constexpr std::uint32_t kMrNop = 1;
constexpr std::uint32_t kMrPrecharge = 2;  // all banks
constexpr std::uint32_t kMrLoadMode = 3;   // the chip's mode register
constexpr std::uint32_t kMrAutoRefresh = 4;
// Modes the board never uses, modelled as showing nothing.
constexpr std::uint32_t kMrExtLoadMode = 5;    // extended load mode register
constexpr std::uint32_t kMrDeepPowerDown = 6;  // deep power-down

constexpr std::uint32_t kBoardConfiguration = 0x85227259;

struct SdramcTest : ::testing::Test {
    std::vector<View> views;
    Sdramc sdramc{[this](View v) { views.push_back(v); }};

    std::uint32_t rd(std::uint32_t off)
    {
        std::uint32_t v = 0xDEADBEEF;
        EXPECT_TRUE(sdramc.read(off, v)) << "offset " << off;
        return v;
    }
    void wr(std::uint32_t off, std::uint32_t v) { EXPECT_TRUE(sdramc.write(off, v)) << "offset " << off; }

    // Sets each mode and makes one access in it, as the set-up does.
    void commands(std::initializer_list<std::uint32_t> modes)
    {
        for (std::uint32_t m : modes) {
            wr(MR, m);
            ASSERT_EQ(sdramc.view(), View::Command) << "mode " << m;
            sdramc.commandAccess();
        }
    }
    // The board's set-up: assignment, configuration, the commands (eight
    // auto-refreshes), refresh timer, normal mode.
    void boardSetUp()
    {
        sdramc.setChipSelect(true);
        wr(CR, kBoardConfiguration);
        commands({kMrNop, kMrPrecharge});
        for (int i = 0; i < 8; ++i) commands({kMrAutoRefresh});
        commands({kMrLoadMode});
        wr(TR, 695);
        wr(MR, kMrNormal);
    }
};

TEST_F(SdramcTest, RegistersReadBackWithTheirFieldWidths)
{
    EXPECT_EQ(rd(MR), 0u);
    EXPECT_EQ(rd(TR), 0u);
    EXPECT_EQ(rd(CR), 0u);
    wr(MR, 0xFFFFFFF4);
    EXPECT_EQ(rd(MR), 4u);
    wr(TR, 0xFFFFF2B7);
    EXPECT_EQ(rd(TR), 0x2B7u);
    wr(CR, kBoardConfiguration);
    EXPECT_EQ(rd(CR), kBoardConfiguration);
}

TEST_F(SdramcTest, DecodesTheBoardsConfiguration)
{
    wr(CR, kBoardConfiguration);
    EXPECT_EQ(sdramc.columnBits(), 9u);
    EXPECT_EQ(sdramc.rowBits(), 13u);
    EXPECT_EQ(sdramc.banks(), 4u);
    EXPECT_EQ(sdramc.casLatency(), 2u);
    EXPECT_EQ(sdramc.dataBusBits(), 32u);
    wr(CR, 0x80);
    EXPECT_EQ(sdramc.dataBusBits(), 16u);
    EXPECT_EQ(sdramc.banks(), 2u);
}

TEST_F(SdramcTest, RefusesUndefinedOffsets)
{
    std::uint32_t v = 0;
    for (std::uint32_t off : {0x0Cu, 0x10u, 0x24u, 0x100u, 0x1FCu}) {
        EXPECT_FALSE(sdramc.read(off, v)) << std::hex << off;
        EXPECT_FALSE(sdramc.write(off, 0)) << std::hex << off;
    }
}

TEST_F(SdramcTest, TheBoardsSetUpShowsTheCommandViewThenMemory)
{
    EXPECT_EQ(sdramc.view(), View::Off);
    boardSetUp();
    EXPECT_TRUE(sdramc.up());
    EXPECT_EQ(sdramc.view(), View::Normal);
    EXPECT_EQ(sdramc.refreshCount(), 695u);
    // Told once per change: commands from the no-operation to the load mode,
    // memory from the normal mode on.
    EXPECT_EQ(views, (std::vector<View>{View::Command, View::Normal}));
}

TEST_F(SdramcTest, NothingAnswersWithoutChipSelectOne)
{
    wr(CR, kBoardConfiguration);
    for (std::uint32_t m : {kMrNop, kMrPrecharge, kMrAutoRefresh, kMrLoadMode, kMrNormal}) {
        wr(MR, m);
        EXPECT_EQ(sdramc.view(), View::Off) << "mode " << m;
    }
    EXPECT_TRUE(views.empty());
    EXPECT_FALSE(sdramc.up());
}

TEST_F(SdramcTest, NormalModeBeforeTheSequenceShowsNothing)
{
    sdramc.setChipSelect(true);
    wr(CR, kBoardConfiguration);
    wr(MR, kMrNormal);
    EXPECT_EQ(sdramc.view(), View::Off);
    EXPECT_TRUE(views.empty());
}

TEST_F(SdramcTest, EachMissingPieceLeavesTheSdramDown)
{
    struct Case {
        const char* what;
        bool configure;
        std::vector<std::uint32_t> modes;
    };
    const std::uint32_t N = kMrNop, P = kMrPrecharge, R = kMrAutoRefresh, L = kMrLoadMode;
    const Case cases[] = {
        {"no configuration", false, {N, P, R, R, L}},
        {"no no-operation", true, {P, R, R, L}},
        {"no precharge", true, {N, R, R, L}},
        {"one auto-refresh only", true, {N, P, R, L}},
        {"no load mode", true, {N, P, R, R}},
        {"load mode before the refreshes", true, {N, P, L, R, R}},
        {"precharge after the refreshes", true, {N, P, R, R, P, L}},
        {"no-operation after the precharge", true, {N, P, N, R, R, L}},
    };
    for (const Case& c : cases) {
        Sdramc s;
        s.setChipSelect(true);
        if (c.configure) s.write(CR, kBoardConfiguration);
        for (std::uint32_t m : c.modes) {
            s.write(MR, m);
            s.commandAccess();
        }
        s.write(MR, kMrNormal);
        EXPECT_FALSE(s.up()) << c.what;
        EXPECT_EQ(s.view(), View::Off) << c.what;
    }
}

TEST_F(SdramcTest, ACommandModeWithoutAnAccessIssuesNothing)
{
    sdramc.setChipSelect(true);
    wr(CR, kBoardConfiguration);
    commands({kMrNop});
    wr(MR, kMrPrecharge);  // no access: no precharge
    commands({kMrAutoRefresh, kMrAutoRefresh, kMrLoadMode});
    wr(MR, kMrNormal);
    EXPECT_FALSE(sdramc.up());
}

TEST_F(SdramcTest, ABrokenSequenceStartsAgainWithANoOperation)
{
    sdramc.setChipSelect(true);
    wr(CR, kBoardConfiguration);
    commands({kMrNop, kMrLoadMode, kMrPrecharge, kMrAutoRefresh, kMrAutoRefresh});
    commands({kMrNop, kMrNop, kMrPrecharge, kMrPrecharge, kMrAutoRefresh,
              kMrAutoRefresh, kMrLoadMode, kMrLoadMode});
    wr(MR, kMrNormal);
    EXPECT_TRUE(sdramc.up());
    EXPECT_EQ(sdramc.view(), View::Normal);
}

TEST_F(SdramcTest, AnIncompleteSequenceEndsWithTheNormalMode)
{
    sdramc.setChipSelect(true);
    wr(CR, kBoardConfiguration);
    commands({kMrNop, kMrPrecharge, kMrAutoRefresh, kMrAutoRefresh});
    wr(MR, kMrNormal);
    commands({kMrLoadMode});  // the refreshes before the normal mode no longer count
    wr(MR, kMrNormal);
    EXPECT_FALSE(sdramc.up());
}

TEST_F(SdramcTest, ChipSelectOneTakenAwayHidesTheSdramUntilGivenBack)
{
    boardSetUp();
    views.clear();
    sdramc.setChipSelect(false);
    EXPECT_EQ(sdramc.view(), View::Off);
    EXPECT_TRUE(sdramc.up());
    sdramc.setChipSelect(true);
    EXPECT_EQ(sdramc.view(), View::Normal);
    EXPECT_EQ(views, (std::vector<View>{View::Off, View::Normal}));
}

TEST_F(SdramcTest, ModesOutsideThePowerUpCommandsShowNothing)
{
    boardSetUp();
    for (std::uint32_t m : {kMrExtLoadMode, kMrDeepPowerDown, 7u}) {
        wr(MR, m);
        EXPECT_EQ(sdramc.view(), View::Off) << "mode " << m;
        sdramc.commandAccess();  // not a command: nothing changes
        wr(MR, kMrNormal);
        EXPECT_EQ(sdramc.view(), View::Normal) << "after mode " << m;
    }
}

TEST_F(SdramcTest, ARepeatedSetUpShowsTheCommandViewAndStaysUp)
{
    boardSetUp();
    views.clear();
    boardSetUp();
    EXPECT_EQ(views, (std::vector<View>{View::Command, View::Normal}));
    EXPECT_TRUE(sdramc.up());
    // A repeat cut short: still up once back in normal mode.
    commands({kMrNop, kMrPrecharge});
    wr(MR, kMrNormal);
    EXPECT_EQ(sdramc.view(), View::Normal);
}

TEST_F(SdramcTest, TheLoadersPowerUpLeavesTheRegistersAsTheBoardsSetUpDoes)
{
    sdramc.setChipSelect(true);
    sdramc.powerUp(kBoardConfiguration, 695);
    EXPECT_TRUE(sdramc.up());
    EXPECT_EQ(sdramc.view(), View::Normal);
    EXPECT_EQ(rd(MR), kMrNormal);
    EXPECT_EQ(rd(TR), 695u);
    EXPECT_EQ(rd(CR), kBoardConfiguration);
}

TEST_F(SdramcTest, WorksWithoutAHook)
{
    Sdramc bare;
    bare.setChipSelect(true);
    bare.powerUp(kBoardConfiguration, 695);
    EXPECT_EQ(bare.view(), View::Normal);
}

}  // namespace
}  // namespace kv32
