// The external memory set-up as the chip sees it, in the NOR-flash and SRAM
// layouts: the SDRAM set-up's register writes and command accesses in order
// with its busy delays, the first ten SDRAM words it leaves, the SDRAM
// usable afterwards and a fault before; the NAND bus set-up's chip-select
// assignment and timings for each bus width, and the order of the two.
#include "board_fixture.hpp"

#include <algorithm>

namespace kv32::test {
namespace {

// Registers are reached as base plus byte offset. The static memory controller has 16 bytes of
// registers for each chip select, so chip select 3 starts at SMC + 0x30 (3 * 16).
constexpr std::uint32_t MATRIX_CSA = 0xFFFFEE30, SDRAMC = 0xFFFFEA00, SMC = 0xFFFFEC00, SDRAM = 0x20000000;
constexpr std::uint32_t kCpuHz = 198656000;
// Matched as part of the stop message by the tests that touch the SDRAM while it is off, so it has
// to agree word for word with what the board reports.
const char* const kSdramFault = "SDRAM used before its controller was set up";

// One traced access without its time, so that sequences compare by order and content alone.
struct Step {
    bool write;
    std::uint32_t address;
    std::uint32_t value;
};

// EXPECT_EQ on vectors of Step needs this operator, and prints a mismatch through the one below.
bool operator==(const Step& a, const Step& b) { return a.write == b.write && a.address == b.address && a.value == b.value; }
std::ostream& operator<<(std::ostream& o, const Step& s)
{
    // std::hex stays set on a stream, so std::dec puts it back for whatever is printed next.
    return o << (s.write ? "write " : "read ") << std::hex << "0x" << s.address << " = 0x" << s.value << std::dec;
}

// Each test runs once per layout. It calls start() first, then runs single target functions
// through call(), which throws std::runtime_error when the target faults.
class ExternalMemoryTest : public BoardTest, public ::testing::WithParamInterface<const char*> {
protected:
    void start(BoardOptions o = {})
    {
        // The image name depends on the layout parameter. Tracing begins after main has returned
        // and the log is then emptied, so the start-up code's accesses never reach the expected
        // sequences.
        boot(std::string("test-memories-") + GetParam(), o);
        runOk(ms(50));  // main has set up the console and returned (NOR flash: from the slow clock)
        b().traceAccesses(true);
        b().clearAccesses();
    }

    // The accesses of the last call, without those to the pin controllers.
    std::vector<Board::Access> traced()
    {
        // Copied before the log is cleared, so each call hands over just the accesses since the
        // previous one. The dropped range is half open: 0xFFFFF400 goes, 0xFFFFFA00 stays.
        std::vector<Board::Access> t = b().accesses();
        t.erase(std::remove_if(t.begin(), t.end(), [](const Board::Access& a) { return a.address >= 0xFFFFF400 && a.address < 0xFFFFFA00; }),
                t.end());
        b().clearAccesses();
        return t;
    }
    static std::vector<Step> steps(const std::vector<Board::Access>& t)
    {
        std::vector<Step> s;
        for (const auto& a : t) s.push_back({a.write, a.address, a.value});
        return s;
    }

    void configureSdram() { b().call("t_BOARD_ConfigureSdram", {}); }
    void configureNand(std::uint32_t busWidth) { b().call("t_BOARD_ConfigureNandFlash48MHz", {busWidth}); }
    std::uint32_t csa() { return b().matrix().chipSelects(); }

    // Runs the target's word test over `words` words at `at`; true when all
    // read back as written.
    bool wordTest(std::uint32_t at, std::uint32_t words, std::uint32_t seed)
    {
        // The target returns a count of words. Word i is expected to hold seed + i * 0x01000193,
        // which the reads in SdramIsUsableAfterTheSetUp confirm from the host side.
        return b().call("t_wordTest", {at, words, seed}) == words;
    }
};

TEST_P(ExternalMemoryTest, SdramSetUpWritesItsRegistersAndCommandsInOrder)
{
    start();
    configureSdram();
    std::vector<Board::Access> t = traced();

    // Each command is a pair: a mode written at SDRAMC + 0, then a write into the SDRAM window
    // that carries it out. The chip-select value 2 is bit 1, and it is written whole, with no read
    // before it.
    std::vector<Step> expected = {{true, MATRIX_CSA, 2}, {true, SDRAMC + 8, 0x85227259},
                                  {true, SDRAMC + 0, 1}, {true, SDRAM, 0},
                                  {true, SDRAMC + 0, 2}, {true, SDRAM, 0}};
    // Refresh i writes the value i to word i: the first goes to 0x20000004, the eighth to
    // 0x20000020. The distinct addresses and values are what later show up as memory contents.
    for (std::uint32_t i = 1; i <= 8; ++i) {
        expected.push_back({true, SDRAMC + 0, 4});
        expected.push_back({true, SDRAM + 4 * i, i});
    }
    expected.push_back({true, SDRAMC + 0, 3});
    // Offset 0x24 is word 9, the one after the last refresh write.
    expected.push_back({true, SDRAM + 0x24, 0xCAFEDEDE});
    expected.push_back({true, SDRAMC + 4, 695});
    expected.push_back({true, SDRAMC + 0, 0});
    // The last write of 0 to the first word is in normal mode: plain memory,
    // not traced.
    EXPECT_EQ(steps(t), expected);

    // Busy delays: 1000 passes between the configuration and the
    // no-operation, 10 000 between the precharge and the first refresh, at
    // least one instruction a pass.
    ASSERT_GE(t.size(), 7u);
    // For example, 5,034,000 ps * 198656000 / 10^12 is about 1000 cycles.
    auto cycles = [](Picos from, Picos to) { return static_cast<double>(to - from) * kCpuHz / kPicosPerSecond; };
    // The indices follow the expected list: 1 is the configuration, 2 the no-operation mode, 5 the
    // precharge's SDRAM write and 6 the first refresh mode. An access added to the set-up shifts
    // them.
    EXPECT_GE(cycles(t[1].time, t[2].time), 1000.0);
    EXPECT_GE(cycles(t[5].time, t[6].time), 10000.0);
    // Three writes lie in this span; a bound of 100 cycles leaves no room for a delay loop of 1000
    // passes.
    EXPECT_LT(cycles(t[2].time, t[5].time), 100.0) << "no wait between the no-operation and the precharge";
}

TEST_P(ExternalMemoryTest, SdramSetUpGivesTheUpperDataLinesToPeripheralA)
{
    start();
    b().pio('C').write(0x64, 0xFFFF0000);  // pull-ups on, to see them switched off
    configureSdram();
    Pio& c = b().pio('C');
    // A zero bit in controlled() means that the pin controller has handed the line over; a zero
    // bit in peripheralB() then selects A.
    EXPECT_EQ(c.controlled() & 0xFFFF0000, 0u) << "lines 16 to 31 left to the peripheral";
    EXPECT_EQ(c.peripheralB() & 0xFFFF0000, 0u) << "peripheral A";
    EXPECT_EQ(c.pullUpsDisabled() & 0xFFFF0000, 0xFFFF0000u) << "no pull-ups";
    EXPECT_EQ(c.controlled() & 0xFFFF, 0xFFFFu) << "the lower lines untouched";
    EXPECT_EQ(c.pullUpsDisabled() & 0xFFFF, 0u) << "the lower lines untouched";
}

TEST_P(ExternalMemoryTest, FirstTenSdramWordsHoldTheCommandWritesAfterwards)
{
    BoardOptions o;
    // A known fill makes an untouched word recognisable: word 10 must still read 0xA5A5A5A5.
    o.memoryFill = 0xA5;
    start(o);
    configureSdram();
    // Word 0 takes the zeros of the first commands, words 1 to 8 the refresh writes, word 9 the
    // mode register write.
    const std::uint32_t expected[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 0xCAFEDEDE};
    for (std::uint32_t i = 0; i < 10; ++i) EXPECT_EQ(b().read32(SDRAM + 4 * i), expected[i]) << "word " << i;
    EXPECT_EQ(b().read32(SDRAM + 40), 0xA5A5A5A5u) << "word 10 untouched";
}

TEST_P(ExternalMemoryTest, SdramIsUsableAfterTheSetUp)
{
    start();
    configureSdram();
    EXPECT_TRUE(b().sdramc().up());
    EXPECT_EQ(b().memory().sdramView(), MemoryMap::SdramView::Memory);
    EXPECT_EQ(b().sdramc().columnBits(), 9u);
    EXPECT_EQ(b().sdramc().rowBits(), 13u);
    EXPECT_EQ(b().sdramc().banks(), 4u);
    EXPECT_EQ(b().sdramc().casLatency(), 2u);
    EXPECT_EQ(b().sdramc().dataBusBits(), 32u);
    EXPECT_EQ(b().sdramc().refreshCount(), 695u);

    // Starts at 0x100, clear of the ten words that the set-up itself writes.
    EXPECT_TRUE(wordTest(SDRAM + 0x100, 256, 0x12345678));
    EXPECT_TRUE(wordTest(SDRAM + 0x01000000, 64, 0x0BADF00D)) << "the middle";
    // 64 words are 256 bytes, so the test ends exactly at offset 0x02000000.
    EXPECT_TRUE(wordTest(SDRAM + 0x02000000 - 256, 64, 0xFEEDFACE)) << "the last words";
    EXPECT_EQ(b().read32(SDRAM + 0x100), 0x12345678u);
    EXPECT_EQ(b().read32(SDRAM + 0x104), 0x12345678u + 0x01000193u);
    // The sum wraps modulo 2^32: 0xFEEDFACE + 63 * 0x01000193 gives 0x3DEE5DFB.
    EXPECT_EQ(b().read32(SDRAM + 0x02000000 - 4), 0xFEEDFACEu + 0x01000193u * 63);
}

TEST_P(ExternalMemoryTest, SdramReadBeforeTheSetUpStopsTheRun)
{
    start();
    EXPECT_THROW(b().call("t_read32", {SDRAM + 0x40}), std::runtime_error);
    // The exception ends the call, but the board keeps the stop record; it must be present before
    // it is dereferenced.
    ASSERT_TRUE(b().lastStop());
    EXPECT_EQ(b().lastStop()->reason, StopReason::Fault);
    EXPECT_NE(b().lastStop()->message.find("read of 4 bytes at 0x20000040: " + std::string(kSdramFault)), std::string::npos)
        << b().lastStop()->message;
    EXPECT_NE(b().lastStop()->message.find("t_read32"), std::string::npos) << b().lastStop()->message;
}

TEST_P(ExternalMemoryTest, SdramWriteBeforeTheSetUpStopsTheRun)
{
    start();
    // The word test writes before it reads, so the fault is a write at its very first address.
    EXPECT_THROW(wordTest(SDRAM, 4, 1), std::runtime_error);
    ASSERT_TRUE(b().lastStop());
    EXPECT_EQ(b().lastStop()->reason, StopReason::Fault);
    EXPECT_NE(b().lastStop()->message.find("write of 4 bytes at 0x20000000: " + std::string(kSdramFault)), std::string::npos)
        << b().lastStop()->message;
}

TEST_P(ExternalMemoryTest, ChipSelectOneGivenAwayHidesTheSdram)
{
    start();
    configureSdram();
    // The value 8 replaces the whole register: bit 3 is set and bit 1 cleared. The controller
    // keeps its configuration, yet the access faults with the same message as before any set-up.
    b().peripheralWrite(MATRIX_CSA, 8);
    EXPECT_THROW(b().call("t_read32", {SDRAM}), std::runtime_error);
    EXPECT_NE(b().lastStop()->message.find(kSdramFault), std::string::npos) << b().lastStop()->message;
}

TEST_P(ExternalMemoryTest, ASecondSdramSetUpRewritesOnlyTheFirstTenWords)
{
    start();
    configureSdram();
    // Sixteen marked words reach six past the ten that the set-up writes, so both the overwritten
    // and the kept part are seen.
    for (std::uint32_t i = 0; i < 16; ++i) b().write32(SDRAM + 4 * i, 0x5A000000 + i);
    configureSdram();
    for (std::uint32_t i = 0; i < 9; ++i) EXPECT_EQ(b().read32(SDRAM + 4 * i), i) << "word " << i;
    EXPECT_EQ(b().read32(SDRAM + 36), 0xCAFEDEDEu);
    for (std::uint32_t i = 10; i < 16; ++i) EXPECT_EQ(b().read32(SDRAM + 4 * i), 0x5A000000 + i) << "word " << i;
    EXPECT_TRUE(wordTest(SDRAM + 0x1000, 16, 7));
}

// One bus width with the mode that chip select 3 must end up with.
struct NandCase {
    std::uint32_t busWidth;
    std::uint32_t mode;
    bool rewritten;  // the mode register read and written back
};

TEST_P(ExternalMemoryTest, NandSetUpAssignsChipSelectThreeAndWritesItsTimings)
{
    // The two modes differ in bit 12 (0x1000), set for 16 bits. Widths other than 8 and 16 skip
    // the rewrite and keep the first mode, an 8-bit bus.
    const NandCase cases[] = {{8, 0x00010003, true}, {16, 0x00011003, true}, {0, 0x00010003, false},
                              {32, 0x00010003, false}, {255, 0x00010003, false}};
    start();
    for (const NandCase& c : cases) {
        // Also undoes the previous pass, which left 0x18. The set-up must read this value and add
        // bit 3: 0x10 | 0x08 = 0x18.
        b().peripheralWrite(MATRIX_CSA, 0x10);  // another assignment bit, kept
        b().clearAccesses();
        configureNand(c.busWidth);
        std::vector<Step> expected = {{false, MATRIX_CSA, 0x10},       {true, MATRIX_CSA, 0x18},
                                      {true, SMC + 0x30, 0x00010001}, {true, SMC + 0x34, 0x04030302},
                                      {true, SMC + 0x38, 0x00070004}, {true, SMC + 0x3C, 0x00010003}};
        // The first mode write is the same for all widths; a supported width then reads it back
        // and writes it again, even where 8 bits change nothing.
        if (c.rewritten) {
            expected.push_back({false, SMC + 0x3C, 0x00010003});
            expected.push_back({true, SMC + 0x3C, c.mode});
        }
        EXPECT_EQ(steps(traced()), expected) << "bus width " << c.busWidth;
        const Smc::Timing& t = b().smc().timing(3);
        EXPECT_EQ(t.setup, 0x00010001u);
        EXPECT_EQ(t.pulse, 0x04030302u);
        EXPECT_EQ(t.cycle, 0x00070004u);
        EXPECT_EQ(t.mode, c.mode) << "bus width " << c.busWidth;
        EXPECT_EQ(t.dataBusBits(), c.busWidth == 16 ? 16u : 8u);
    }
    // Looked at after all five set-ups; chip select 3 is left out because they program it.
    for (unsigned cs : {0u, 1u, 2u, 4u, 7u}) EXPECT_EQ(b().smc().timing(cs).mode, Smc::kModeReset) << "chip select " << cs;
}

TEST_P(ExternalMemoryTest, OnlyTheLastNandSetUpsBusWidthCounts)
{
    start();
    configureNand(16);
    configureNand(8);
    // The first mode write replaces the whole register, so bit 12 from the 16-bit set-up does not
    // survive.
    EXPECT_EQ(b().smc().timing(3).mode, 0x00010003u);
    configureNand(16);
    EXPECT_EQ(b().smc().timing(3).mode, 0x00011003u);
}

TEST_P(ExternalMemoryTest, SdramThenNandLeavesChipSelectsOneAndThree)
{
    start();
    configureSdram();
    configureNand(8);
    // The NAND set-up adds its bit to what it reads: 0x2 | 0x8 = 0xA.
    EXPECT_EQ(csa(), 0xAu);
    EXPECT_EQ(b().peripheralRead(MATRIX_CSA), 0xAu);
    EXPECT_TRUE(wordTest(SDRAM + 0x2000, 32, 0x600D)) << "the SDRAM still answers";
}

TEST_P(ExternalMemoryTest, NandThenSdramLosesTheNandAssignment)
{
    start();
    configureNand(16);
    EXPECT_EQ(csa(), 0x8u);
    configureSdram();
    // The SDRAM set-up writes 2 without reading, which drops bit 3. Code that needs both memories
    // has to set up the SDRAM first.
    EXPECT_EQ(csa(), 0x2u);
    EXPECT_EQ(b().smc().timing(3).mode, 0x00011003u) << "the timings stay";
    EXPECT_TRUE(wordTest(SDRAM + 0x2000, 32, 0x600D));
}

// An SDRAM image would not fit here: its loader brings the controller up, so the faults before the
// set-up could not occur.
INSTANTIATE_TEST_SUITE_P(Layouts, ExternalMemoryTest, ::testing::Values("norflash", "sram"),
                         [](const auto& info) { return std::string(info.param); });

// The loader of an SDRAM image leaves the controller up as the set-up does.
TEST(SdramLoader, BringsTheControllerUpBeforeTheImageRuns)
{
    // Nothing is run after load(), so the state checked is the loader's own work, with the same
    // configuration and refresh count as the target's set-up writes.
    Board b;
    b.load(imagePath("skeleton-sdram"));
    EXPECT_EQ(b.matrix().chipSelects(), Matrix::kEbiCsaSdram);
    EXPECT_TRUE(b.sdramc().up());
    EXPECT_EQ(b.memory().sdramView(), MemoryMap::SdramView::Memory);
    EXPECT_EQ(b.sdramc().configuration(), 0x85227259u);
    EXPECT_EQ(b.sdramc().refreshCount(), 695u);
    EXPECT_EQ(b.sdramc().mode(), Sdramc::kMrNormal);
}

TEST(SdramLoader, LeavesTheSdramOffForSramImages)
{
    Board b;
    b.load(imagePath("skeleton-sram"));
    EXPECT_FALSE(b.sdramc().up());
    EXPECT_EQ(b.memory().sdramView(), MemoryMap::SdramView::Off);
}

}  // namespace
}  // namespace kv32::test
