// The bitcell-tester program in its three layouts, with a NAND chip on chip
// select 3: the banner, the chip's ID and geometry, every block's progress
// and the verdict, and what the chip holds afterwards; a small-page chip, a
// large-page chip, a 16-bit chip, factory bad blocks, single wrong bits, an
// unknown chip, a block that cannot be erased, a program that reports a
// failure and a chip that never becomes ready.
#include "board_fixture.hpp"

#include <cstdio>

#include "board/nand_chip.hpp"

namespace kv32::test {
namespace {

const std::string kBanner = "-- Bitcell Tester Project 1.4 --\n\r";
const std::string kPassed = "\n\r-I- Test passed.\n\r";
const std::string kFailed = "-E- Test failed.\n\r";

std::string hex(std::uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%x", v);
    return b;
}

std::string progress(unsigned block)
{
    char b[48];
    std::snprintf(b, sizeof b, "-I- Test in progress on block: %6u\r", block);
    return b;
}

// What the program prints up to its block loop for a chip it knows.
std::string head(std::uint32_t id, std::uint32_t bytes, std::uint32_t blockBytes, std::uint32_t blocks,
                 std::uint32_t pageBytes, std::uint32_t pages, unsigned width)
{
    char idLine[40];
    std::snprintf(idLine, sizeof idLine, "Nandflash ID is 0x%08X\n\r", id);
    return kBanner + idLine + "-I- \tNandflash driver initialized\n\r" +
           "-I- Size of the whole device in bytes : " + hex(bytes) + " \n\r" +
           "-I- Size in bytes of one single block of a device : " + hex(blockBytes) + " \n\r" +
           "-I- Number of blocks in the entire device : " + hex(blocks) + " \n\r" +
           "-I- Size of the data area of a page in bytes : " + hex(pageBytes) + " \n\r" +
           "-I- Number of pages in the entire device : " + hex(pages) + " \n\r" +
           "-I- Bud width : " + hex(width) + " \n\r";
}

class BitcellTester : public BoardTest, public ::testing::WithParamInterface<const char*> {
protected:
    NandChip& start(NandChipConfig config)
    {
        board = std::make_unique<Board>();
        NandChip& chip = b().attachNand(config);
        b().load(imagePath(std::string("bitcell-tester-") + GetParam()));
        return chip;
    }
    NandChip& start(std::uint8_t code, std::optional<std::uint8_t> fourth = {}) { return start(NandChipConfig::fromTable(code, fourth)); }

    // Runs until the program's verdict (or its unknown-chip message).
    std::string runToVerdict(double virtualSeconds)
    {
        // Only the text that came since the last look is searched (with room
        // for a verdict cut in two).
        std::size_t from = 0;
        RunResult r = b().runUntil(
            [&] {
                const std::string& t = b().terminal().transcript();
                for (const char* verdict : {kPassed.c_str(), kFailed.c_str(), "Device Unknown\n\r"})
                    if (t.find(verdict, from) != std::string::npos) return true;
                from = t.size() > 32 ? t.size() - 32 : 0;
                return false;
            },
            seconds(virtualSeconds));
        EXPECT_EQ(r.reason, StopReason::Condition) << r.message << "\nconsole: " << b().terminal().transcript().substr(0, 2000);
        return b().terminal().transcript();
    }

    // Every page of every block not in `bad` holds the pattern (byte i of
    // the block is i AND 0xFF) and a spare area of 0xFF: the code of 256
    // bytes counting 0 to 255 is 0xFF 0xFF 0xFF.
    void expectPatternEverywhere(const NandChip& chip, const std::vector<std::uint32_t>& bad = {})
    {
        const NandGeometry& g = chip.geometry();
        std::vector<std::uint8_t> expected(g.rawPageBytes(), 0xFF);
        for (std::uint32_t i = 0; i < g.pageBytes; ++i) expected[i] = static_cast<std::uint8_t>(i);
        for (std::uint32_t block = 0; block < g.blocks; ++block) {
            if (std::find(bad.begin(), bad.end(), block) != bad.end()) continue;
            for (std::uint32_t p = 0; p < g.pagesPerBlock; ++p)
                if (chip.rawPage(std::uint64_t{block} * g.pagesPerBlock + p) != expected) {
                    ADD_FAILURE() << "block " << block << " page " << p << " does not hold the pattern";
                    return;
                }
        }
    }

    static std::string allProgress(unsigned blocks)
    {
        std::string s;
        for (unsigned i = 0; i < blocks; ++i) s += progress(i);
        return s;
    }
};

TEST_P(BitcellTester, SmallPageChipPassesAndHoldsThePatternInEveryBlock)
{
    NandChip& chip = start(0x6E);  // 1 MiB, 256-byte pages, 4 KiB blocks
    std::string out = runToVerdict(30);
    EXPECT_EQ(out, head(0x00006E8A, 0x100000, 0x1000, 0x100, 0x100, 0x1000, 8) + allProgress(256) + kPassed);
    expectPatternEverywhere(chip);
}

TEST_P(BitcellTester, FactoryBadBlockIsSkippedAndLeftAlone)
{
    NandChip& chip = start(0x6E);
    chip.markBad(3);
    std::vector<std::uint8_t> before = chip.rawPage(3 * 16);
    std::string out = runToVerdict(30);
    std::string skipped = progress(3) + "SkipBlockNandFlash_EraseBlock: Block is BAD\n\r\n\r-I- Skip bad block      3: \n\r";
    EXPECT_NE(out.find(progress(2) + skipped + progress(4)), std::string::npos) << out.substr(0, 1500);
    EXPECT_EQ(out.substr(out.size() - kPassed.size()), kPassed);
    EXPECT_EQ(chip.rawPage(3 * 16), before);
    EXPECT_EQ(chip.rawPage(3 * 16 + 1), std::vector<std::uint8_t>(264, 0xFF)) << "never programmed";
    expectPatternEverywhere(chip, {3});
}

TEST_P(BitcellTester, SingleWrongBitsAreCorrected)
{
    NandChip& chip = start(0x64);  // 2 MiB, 256-byte pages
    chip.flipOnRead({}, 0x5A, 0x10);  // one bit in every page read
    std::string out = runToVerdict(60);
    EXPECT_EQ(out.substr(out.size() - kPassed.size()), kPassed);
    EXPECT_EQ(out.find("-E-"), std::string::npos);
    expectPatternEverywhere(chip);
}

TEST_P(BitcellTester, UnknownChipIsReported)
{
    NandChipConfig config = NandChipConfig::fromTable(0x6E);
    config.id[1] = 0x00;
    start(config);
    EXPECT_EQ(runToVerdict(5), kBanner + "Nandflash ID is 0x0000008A\n\r"
                                         "RawNandFlash_Initialize: Could not autodetect chip.\n\r"
                                         "-E- \tDevice Unknown\n\r");
}

TEST_P(BitcellTester, LargePageChipsOnEightAndSixteenBitBuses)
{
    // 64 MiB of 2 KiB pages; all blocks but the first four marked at the
    // factory, so that the run stays short.
    struct Case {
        std::uint8_t code;
        std::uint32_t id;
        unsigned width;
    } cases[] = {{0xF2, 0x1500F28A, 8}, {0xB2, 0x5500B28A, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width == 16 ? "16-bit chip" : "8-bit chip");
        NandChip& chip = start(c.code);
        std::vector<std::uint32_t> bad;
        for (std::uint32_t block = 4; block < 512; ++block) {
            chip.markBad(block);
            bad.push_back(block);
        }
        std::string out = runToVerdict(60);
        std::string expected = head(c.id, 0x4000000, 0x20000, 0x200, 0x800, 0x8000, c.width);
        EXPECT_EQ(out.substr(0, expected.size() + progress(0).size()), expected + progress(0));
        EXPECT_EQ(out.substr(out.size() - kPassed.size()), kPassed);
        expectPatternEverywhere(chip, bad);
        // The bus was set up for 8 bits first, then for the chip.
        EXPECT_EQ(b().smc().timing(3).dataBusBits(), c.width);
    }
}

TEST_P(BitcellTester, ABlockThatCannotBeErasedIsMarkedAndFailsTheTest)
{
    NandChip& chip = start(0x6E);
    chip.failErase(2);
    std::string out = runToVerdict(30);
    std::string expected = progress(2) +
                           "EraseBlock: Could not erase block.\n\r"
                           "EraseBlock: Could not erase block.\n\r"
                           "RawNandFlash_EraseBlock: Failed to erase block after 2 tries\n\r"
                           "SkipBlockNandFlash_EraseBlock: Cannot erase block, try to mark it BAD\n\r"
                           "SkipBlockNandFlash_ReadPage: Block is BAD.\n\r"
                           "SkipBlockNandFlash_ReadBlock: Cannot read page 0 of block 2.\n\r"
                           "\n-E- Could not erase block 2\n\r"
                           "SkipBlockNandFlash_WritePage: Block is BAD.\n\r"
                           "SkipBlockNandFlash_WriteBlock: Cannot write page 0 of block 2.\n\r"
                           "SkipBlockNandFlash_ReadPage: Block is BAD.\n\r"
                           "SkipBlockNandFlash_ReadBlock: Cannot read page 0 of block 2.\n\r"
                           "\n-E- Could not write block 2\n\r" + kFailed;
    EXPECT_EQ(out.substr(out.size() - std::min(out.size(), expected.size())), expected);
    EXPECT_EQ(chip.rawPage(2 * 16)[256 + 5], 0xBA);
}

TEST_P(BitcellTester, AProgramReportedFailedFailsTheTestEvenWhenTheDataReadBack)
{
    // The chip reports the program of one page of block 1 failed although it
    // programmed the cells. At page 5 the write stops there, so the later
    // pages do not read back either; at the last page, 15, the whole block
    // reads back right and only the reported failure fails it.
    for (std::uint32_t page : {5u, 15u}) {
        SCOPED_TRACE("page " + std::to_string(page));
        NandChip& chip = start(0x6E);
        chip.failProgram(1 * 16 + page, ~0u, true);
        std::string out = runToVerdict(30);
        std::string tail = "SkipBlockNandFlash_WriteBlock: Cannot write page " + std::to_string(page) +
                           " of block 1.\n\r\n-E- Could not write block 1\n\r" + kFailed;
        EXPECT_EQ(out.substr(out.size() - std::min(out.size(), tail.size())), tail);
        std::vector<std::uint8_t> pattern(256);
        for (unsigned i = 0; i < 256; ++i) pattern[i] = static_cast<std::uint8_t>(i);
        std::vector<std::uint8_t> last = chip.rawPage(1 * 16 + 15);
        EXPECT_EQ(std::equal(pattern.begin(), pattern.end(), last.begin()), page == 15)
            << "the last page holds the pattern only when the write got there";
    }
}

TEST_P(BitcellTester, AChipThatNeverBecomesReadyHoldsTheProgramInItsWait)
{
    NandChip& chip = start(0x6E);
    chip.setNeverReady(true);
    runOk(seconds(2));
    EXPECT_EQ(b().terminal().transcript(), kBanner) << "the reset waits for ever";
}

// The chip-select-3 window before and after the NAND bus set-up, with no
// chip on the bus.
class NandWindow : public BoardTest {};

TEST_F(NandWindow, AnAccessBeforeTheBusSetUpStopsTheRunAndSaysWhy)
{
    boot("test-memories-sram");
    runOk(ms(50));
    try {
        b().call("t_read32", {0x40000000});
        ADD_FAILURE() << "the read went through";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("read of 4 bytes at 0x40000000: refused: the NAND flash window is used while "
                                             "chip select 3 is not assigned to the NAND flash logic"),
                  std::string::npos)
            << e.what();
    }
}

TEST_F(NandWindow, WithNoChipTheBusReadsOnes)
{
    boot("test-memories-sram");
    runOk(ms(50));
    b().call("t_BOARD_ConfigureNandFlash48MHz", {8});
    EXPECT_EQ(b().call("t_read32", {0x40000000}), 0xFFFFFFFFu);
}

INSTANTIATE_TEST_SUITE_P(Layouts, BitcellTester, ::testing::Values("sdram", "norflash", "sram"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace kv32::test
