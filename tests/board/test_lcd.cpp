// The LCD controller driver on the board, called from the host in the LCD
// check image: the value each function writes, its read-modify-writes, and
// the range checks that print their message and halt without a write.
#include "board_fixture.hpp"

#include <stdexcept>

namespace kv32::test {
namespace {

// Calls the LCD driver's functions from the host and compares the register writes they make with
// values worked out by hand. Registers are preloaded first where old contents matter, then
// accesses are traced during the call and filtered by address. Valid arguments are checked for the
// value and number of writes, refused ones for their message, a silent register block and a stop
// in an endless loop.
constexpr std::uint32_t LCD = 0x00600000;
constexpr std::uint32_t DMABADDR = LCD + 0x000, DMAFRMCFG = LCD + 0x018, DMACON = LCD + 0x01C, CON1 = LCD + 0x800,
                        CON2 = LCD + 0x804, TIM1 = LCD + 0x808, TIM2 = LCD + 0x80C, FRMCFG = LCD + 0x810,
                        FIFO = LCD + 0x814, PWRCON = LCD + 0x83C, CTRSTCON = LCD + 0x840, CTRSTVAL = LCD + 0x844;
// Preloaded before functions that write a full word: if one of them kept old bits, they would show
// up in the value written.
constexpr std::uint32_t kSentinel = 0xDEADBEEF;

class LcdTest : public BoardTest {
protected:
    void SetUp() override
    {
        boot("test-lcd-sram");
        runOk(ms(50));
        // Drops the start-up output so that later comparisons see just the text of the call under
        // test.
        b().terminal().clearTranscript();
    }

    // Calls `function` with `args`; LCD_SetPolarities takes its five from
    // the image's polarities table.
    void call(const std::string& function, std::vector<std::uint32_t> args, Picos timeout = seconds(1))
    {
        // The five values go into the table as consecutive words and the entry is then called
        // without arguments. The table keeps its contents between calls, so a list shorter than
        // five would leave older values in the rest.
        if (function == "t_LCD_SetPolarities") {
            for (std::size_t i = 0; i < args.size(); ++i) b().write32(sym("polarities") + 4 * i, args[i]);
            args.clear();
        }
        b().call(function, args, timeout);
    }

    // The writes to one register made by a call, in order.
    std::vector<std::uint32_t> writesTo(std::uint32_t address, const std::string& function,
                                        const std::vector<std::uint32_t>& args)
    {
        // The old log is dropped and tracing covers just this call. The result keeps order and
        // repeats, so a function that clears a field and then sets it yields two entries.
        b().clearAccesses();
        b().traceAccesses(true);
        call(function, args);
        b().traceAccesses(false);
        std::vector<std::uint32_t> v;
        // Writes to other addresses are passed over, so a test that compares this list says
        // nothing about them.
        for (const auto& a : b().accesses())
            if (a.write && a.address == address) v.push_back(a.value);
        return v;
    }

    // A call that must halt with `message`, writing no register of the block.
    void expectHalt(const std::string& function, const std::vector<std::uint32_t>& args, const std::string& message)
    {
        b().terminal().clearTranscript();
        b().clearAccesses();
        b().traceAccesses(true);
        // A halted function does not return, so the call must fail within its 20 ms.
        EXPECT_THROW(call(function, args, ms(20)), std::runtime_error) << function << " returned";
        // Tracing stays on while the program runs on, so a register write made after the message
        // would be caught as well.
        runOk(ms(20));
        b().traceAccesses(false);
        EXPECT_EQ(b().terminal().transcript(), message) << function;
        // The subtraction is unsigned: an address below the block wraps to a huge number, so one
        // comparison checks both ends of the range.
        for (const auto& a : b().accesses())
            EXPECT_FALSE(a.write && a.address - LCD < 0x1000) << function << " wrote +0x" << std::hex << a.address - LCD;
        // 0xEAFFFFFE is the ARM branch with an offset of -2 words. The offset counts from the
        // instruction's address plus 8, so the branch lands on itself.
        EXPECT_EQ(b().read32(b().reg(UC_ARM_REG_PC)), 0xEAFFFFFEu) << function << ": a branch to itself";
    }
};

TEST_F(LcdTest, WholeWordWritesCarryTheEncodedValue)
{
    // Sizes, pulse widths and the horizontal porches are stored less one: 240 by 320 gives 239 <<
    // 21 | 319 = 0x1DE0013F. The vertical porches are stored as given, so 2 and 4 make 0x402 while
    // a width and delay of 1 add nothing. Power takes frames << 1 with bit 0 for on: 12 gives
    // 0x19. For the clock, 99328000 / (2 * 4608000) is 10.7, cut to 10, less one is 9, placed from
    // bit 12.
    struct Case {
        const char* function;
        std::vector<std::uint32_t> args;
        std::uint32_t address, value;
    } cases[] = {
        {"t_LCD_Enable", {0}, PWRCON, 1},
        {"t_LCD_Enable", {12}, PWRCON, 0x19},
        {"t_LCD_Enable", {127}, PWRCON, 0xFF},
        {"t_LCD_Disable", {0}, PWRCON, 0},
        {"t_LCD_Disable", {127}, PWRCON, 0xFE},
        {"t_LCD_EnableDma", {}, DMACON, 1},
        {"t_LCD_DisableDma", {}, DMACON, 0},
        {"t_LCD_SetPixelClock", {99328000, 4608000}, CON1, 0x9000},
        {"t_LCD_SetSize", {240, 320}, FRMCFG, 0x1DE0013F},
        {"t_LCD_SetSize", {2048, 2048}, FRMCFG, 0xFFE007FF},
        {"t_LCD_SetSize", {1, 1}, FRMCFG, 0},
        {"t_LCD_SetVerticalTimings", {2, 4, 1, 1}, TIM1, 0x402},
        {"t_LCD_SetVerticalTimings", {255, 255, 64, 16}, TIM1, 0x0F3FFFFF},
        {"t_LCD_SetHorizontalTimings", {17, 5, 11}, TIM2, 0x0A000410},
        {"t_LCD_SetHorizontalTimings", {256, 64, 256}, TIM2, 0xFF003FFF},
        {"t_LCD_SetFrameBufferAddress", {0x20100000}, DMABADDR, 0x20100000},
        {"t_LCD_SetContrastValue", {255}, CTRSTVAL, 255},
    };
    for (const auto& c : cases) {
        b().peripheralWrite(c.address, kSentinel);
        // Comparing with a list of one value also demands that the register is written exactly
        // once.
        EXPECT_EQ(writesTo(c.address, c.function, c.args), std::vector<std::uint32_t>{c.value}) << c.function;
    }
}

TEST_F(LcdTest, ControlTwoFieldsChangeOnlyTheirOwnBits)
{
    // The field is the mask of bits the function may change. The five polarities are combined into
    // one value: 0x100, 0x400 and 0x1000 make 0x1500.
    struct Case {
        const char* function;
        std::vector<std::uint32_t> args;
        std::uint32_t field, value;
    } cases[] = {
        {"t_LCD_SetDisplayType", {2}, 0x3, 2},
        {"t_LCD_SetScanMode", {0}, 0x4, 0},
        {"t_LCD_SetScanMode", {4}, 0x4, 4},
        {"t_LCD_SetBitsPerPixel", {0xA0}, 0xE0, 0xA0},
        {"t_LCD_SetPolarities", {0x100, 0, 0x400, 0, 0x1000}, 0x1F00, 0x1500},
        {"t_LCD_SetClockMode", {0x8000}, 0x8000, 0x8000},
        {"t_LCD_SetMemoryFormat", {0x80000000}, 0x80000000, 0x80000000},
    };
    // Zeros show bits that are wrongly set, ones show bits that are wrongly cleared, and the mixed
    // pattern shows both. Polarities over all ones must give 0xFFFFE0FF | 0x1500 = 0xFFFFF5FF.
    for (std::uint32_t before : {0u, 0xFFFFFFFFu, 0x5A5A5A5Au})
        for (const auto& c : cases) {
            b().peripheralWrite(CON2, before);
            EXPECT_EQ(writesTo(CON2, c.function, c.args), std::vector<std::uint32_t>{(before & ~c.field) | c.value})
                << c.function << " over 0x" << std::hex << before;
        }
}

TEST_F(LcdTest, BurstLengthAndFrameSizeShareTheirRegisterInEitherOrder)
{
    b().peripheralWrite(DMAFRMCFG, 0);
    // A burst of 4 is stored as 3 from bit 24 and also sets the FIFO threshold to 2045 - 2 * 4 =
    // 2037.
    call("t_LCD_SetBurstLength", {4});
    EXPECT_EQ(b().peripheralRead(FIFO), 2037u);
    call("t_LCD_SetFrameSize", {57600});
    EXPECT_EQ(b().peripheralRead(DMAFRMCFG), 0x0300E100u);

    b().peripheralWrite(DMAFRMCFG, 0xFFFFFFFF);
    call("t_LCD_SetFrameSize", {57600});
    EXPECT_EQ(b().peripheralRead(DMAFRMCFG), 0xFF00E100u) << "bits 24-31 kept, bit 23 cleared";
    // Starts from the 0xFF00E100 left by the frame size call; the first write must already keep
    // 0xE100.
    EXPECT_EQ(writesTo(DMAFRMCFG, "t_LCD_SetBurstLength", {4}), (std::vector<std::uint32_t>{0x0000E100, 0x0300E100}))
        << "the field cleared, then set";
    EXPECT_EQ(b().peripheralRead(DMAFRMCFG), 0x0300E100u);
    EXPECT_EQ(writesTo(FIFO, "t_LCD_SetBurstLength", {128}), std::vector<std::uint32_t>{2045 - 256});
    // The largest size accepted fills bits 0 to 22. The 0x7F above it is the burst of 128 from the
    // call before, stored less one.
    call("t_LCD_SetFrameSize", {0x7FFFFF});
    EXPECT_EQ(b().peripheralRead(DMAFRMCFG), 0x7F7FFFFFu);
}

TEST_F(LcdTest, ContrastFieldsAreClearedThenSetAndEnableSetsBitThree)
{
    b().peripheralWrite(CTRSTCON, 0xFFFFFFF3);
    // Bit 2 is clear already, so the clearing write repeats the old value and the second one sets
    // the bit.
    EXPECT_EQ(writesTo(CTRSTCON, "t_LCD_SetContrastPolarity", {4}), (std::vector<std::uint32_t>{0xFFFFFFF3, 0xFFFFFFF7}));
    // Continues from 0xFFFFFFF7: clearing bits 0 and 1 gives 0xFFFFFFF4, then the prescaler 1
    // gives 0xFFFFFFF5.
    EXPECT_EQ(writesTo(CTRSTCON, "t_LCD_SetContrastPrescaler", {1}), (std::vector<std::uint32_t>{0xFFFFFFF4, 0xFFFFFFF5}));
    b().peripheralWrite(CTRSTCON, 0x5);
    EXPECT_EQ(writesTo(CTRSTCON, "t_LCD_EnableContrast", {}), std::vector<std::uint32_t>{0xD});
}

// One refused call with the full text it must print. GoogleTest finds PrintTo below through the
// type's namespace and uses it to show the case when it fails.
struct Refusal {
    const char* function;
    std::vector<std::uint32_t> args;
    const char* message;
};

// The call as the firmware names it ("t_LCD_SetSize" tests LCD_SetSize).
void PrintTo(const Refusal& r, std::ostream* os)
{
    *os << r.function + 2 << "(";
    // Arguments appear in decimal, so 0x800000 from the table is shown as 8388608.
    for (std::size_t i = 0; i < r.args.size(); i++) *os << (i ? ", " : "") << r.args[i];
    *os << ")";
}

// SetUp runs for each table row, so each refusal gets a fresh boot; the halt of one row cannot
// affect the next.
class LcdRefusalTest : public LcdTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(LcdRefusalTest, PrintsItsMessageAndHaltsBeforeAnyWrite)
{
    expectHalt(GetParam().function, GetParam().args, GetParam().message);
}

// Many rows sit one step outside a limit accepted above, such as 128 frames or a width of 2049.
// Rows with several bad arguments fix the order of the checks: a size of 0 by 0 must name the
// width, and horizontal timings of all zeros must name hbp. The text is compared exactly, so the
// two contrast messages without a full stop must stay that way.
const Refusal kRefusals[] = {
    {"t_LCD_Enable", {128}, "LCD_Enable: Wrong frames value.\n\r"},
    {"t_LCD_Disable", {128}, "LCD_Disable: Wrong frames value.\n\r"},
    {"t_LCD_SetDisplayType", {4}, "LCD_SetDisplayType: Wrong display type value.\n\r"},
    {"t_LCD_SetScanMode", {1}, "LCD_SetScanMode: Wrong scan mode value.\n\r"},
    {"t_LCD_SetBitsPerPixel", {24}, "LCD_SetBitsPerPixel: Wrong bitsPerPixel value.\n\r"},
    {"t_LCD_SetPolarities", {0x200, 0, 0, 0, 0}, "LCD_SetPolarities: Wrong lcdd value.\n\r"},
    {"t_LCD_SetPolarities", {0, 0x100, 0, 0, 0}, "LCD_SetPolarities: Wrong lcdvsync value.\n\r"},
    {"t_LCD_SetPolarities", {0, 0x200, 0x200, 0, 0}, "LCD_SetPolarities: Wrong lcdhsync value.\n\r"},
    {"t_LCD_SetPolarities", {0, 0, 0, 0x1000, 0}, "LCD_SetPolarities: Wrong lcddotclk value.\n\r"},
    {"t_LCD_SetPolarities", {0, 0, 0, 0, 1}, "LCD_SetPolarities: Wrong lcdden value.\n\r"},
    {"t_LCD_SetClockMode", {1}, "LCD_SetClockMode: Wrong clock mode value.\n\r"},
    {"t_LCD_SetMemoryFormat", {0x40000000}, "LCD_SetMemoryFormat: Wrong memory format value.\n\r"},
    {"t_LCD_SetSize", {0, 320}, "LCD_SetSize: Wrong width value.\n\r"},
    {"t_LCD_SetSize", {2049, 320}, "LCD_SetSize: Wrong width value.\n\r"},
    {"t_LCD_SetSize", {0, 0}, "LCD_SetSize: Wrong width value.\n\r"},
    {"t_LCD_SetSize", {240, 0}, "LCD_SetSize: Wrong height value.\n\r"},
    {"t_LCD_SetSize", {240, 2049}, "LCD_SetSize: Wrong height value.\n\r"},
    {"t_LCD_SetVerticalTimings", {256, 0, 1, 1}, "LCD_SetVerticalTimings: Wrong vfp value.\n\r"},
    {"t_LCD_SetVerticalTimings", {0, 256, 1, 1}, "LCD_SetVerticalTimings: Wrong vbp value.\n\r"},
    {"t_LCD_SetVerticalTimings", {0, 0, 0, 1}, "LCD_SetVerticalTimings: Wrong vpw value.\n\r"},
    {"t_LCD_SetVerticalTimings", {0, 0, 65, 1}, "LCD_SetVerticalTimings: Wrong vpw value.\n\r"},
    {"t_LCD_SetVerticalTimings", {0, 0, 1, 17}, "LCD_SetVerticalTimings: Wrong vhdly value.\n\r"},
    {"t_LCD_SetVerticalTimings", {0, 0, 1, 0}, "LCD_SetVerticalTimings: Wrong vhdly value.\n\r"},
    {"t_LCD_SetHorizontalTimings", {0, 5, 11}, "LCD_SetHorizontalTimings: Wrong hbp value.\n\r"},
    {"t_LCD_SetHorizontalTimings", {257, 5, 11}, "LCD_SetHorizontalTimings: Wrong hbp value.\n\r"},
    {"t_LCD_SetHorizontalTimings", {17, 65, 11}, "LCD_SetHorizontalTimings: Wrong hpw value.\n\r"},
    {"t_LCD_SetHorizontalTimings", {17, 5, 0}, "LCD_SetHorizontalTimings: Wrong hfp value.\n\r"},
    {"t_LCD_SetHorizontalTimings", {17, 5, 257}, "LCD_SetHorizontalTimings: Wrong hfp value.\n\r"},
    {"t_LCD_SetHorizontalTimings", {17, 0, 11}, "LCD_SetHorizontalTimings: Wrong hpw value.\n\r"},
    {"t_LCD_SetHorizontalTimings", {0, 0, 0}, "LCD_SetHorizontalTimings: Wrong hbp value.\n\r"},
    {"t_LCD_SetVerticalTimings", {256, 256, 0, 0}, "LCD_SetVerticalTimings: Wrong vfp value.\n\r"},
    {"t_LCD_SetFrameSize", {0x800000}, "LCD_SetFrameSize: Wrong frameSize value.\n\r"},
    {"t_LCD_SetBurstLength", {0}, "LCD_SetBurstLength: Wrong burstLength value.\n\r"},
    {"t_LCD_SetBurstLength", {129}, "LCD_SetBurstLength: Wrong burstLength value.\n\r"},
    {"t_LCD_SetContrastPrescaler", {4}, "LCD_SetContrastPrescaler: Wrong prescaler value\n\r"},
    {"t_LCD_SetContrastPolarity", {8}, "LCD_SetContrastPolarity: Wrong polarity value\n\r"},
    {"t_LCD_SetContrastValue", {256}, "LCD_SetContrastValue: Wrong value.\n\r"},
};

// Skipping six characters removes "t_LCD_", and the row index keeps names unique where a function
// has several rows: the first size row becomes SetSize12. Inserting a row renames the ones after
// it.
INSTANTIATE_TEST_SUITE_P(Values, LcdRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.function + 6) + std::to_string(info.index); });

}  // namespace
}  // namespace kv32::test
