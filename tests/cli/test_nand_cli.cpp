// The NAND flash options of kv32-emu as a user gives them: the bitcell
// tester run on a chip backed by a file, the file's content afterwards,
// factory bad blocks, no chip at all, and the refusals of wrong values.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "../common/temp_files.hpp"
#include "emu_process.hpp"

namespace kv32::test {
namespace {

// A file of this test process's own, not there yet.
std::string tempFile(const std::string& name)
{
    std::string f = tempPath(name);
    std::filesystem::remove(f);
    return f;
}

std::vector<std::uint8_t> contents(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(NandCommandLine, BitcellTesterFillsTheChipFileWithThePattern)
{
    // 1 MiB, 256-byte pages with 8-byte spare areas, 16 pages a block.
    std::string file = tempFile("nand-cli-6e.bin");
    EmuOutcome o = runEmuProcess("--nand 0x6E:" + file + " --nand-bad 3,200 --time 10 " + imageFile("bitcell-tester-norflash"));
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out.rfind("-- Bitcell Tester Project 1.4 --\n\rNandflash ID is 0x00006E8A\n\r", 0), 0u) << o.out.substr(0, 200);
    EXPECT_NE(o.out.find("-I- Number of blocks in the entire device : 0x100 \n\r"), std::string::npos);
    EXPECT_NE(o.out.find("\n\r-I- Skip bad block      3: \n\r"), std::string::npos);
    EXPECT_NE(o.out.find("\n\r-I- Skip bad block    200: \n\r"), std::string::npos);
    EXPECT_NE(o.out.find("-I- Test in progress on block:    255\r"), std::string::npos);
    const std::string passed = "\n\r-I- Test passed.\n\r";
    EXPECT_EQ(o.out.substr(o.out.size() - passed.size()), passed);

    std::vector<std::uint8_t> chip = contents(file);
    ASSERT_EQ(chip.size(), 4096u * 264);
    for (std::size_t page = 0; page < 4096; ++page) {
        std::size_t block = page / 16;
        const std::uint8_t* p = &chip[page * 264];
        bool bad = block == 3 || block == 200;
        for (std::size_t i = 0; i < 264; ++i) {
            std::uint8_t expected = i < 256 && !bad ? static_cast<std::uint8_t>(i) : 0xFF;
            if (bad && page % 16 == 0 && i == 256 + 5) expected = 0x00;  // the factory's marker
            if (p[i] != expected) {
                ADD_FAILURE() << "page " << page << " byte " << i << ": " << int(p[i]) << ", expected " << int(expected);
                return;
            }
        }
    }

    // The file is the chip: a second run finds the blocks marked and skips them again.
    EmuOutcome again = runEmuProcess("--nand 0x6E:" + file + " --time 10 " + imageFile("bitcell-tester-sram"));
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("Skip bad block    200"), std::string::npos);
    std::filesystem::remove(file);
}

// Whole chips, as the program is meant to be run: every page of the file
// holds the pattern (byte i of a block is i AND 0xFF) and a spare area of
// 0xFF, the code of 256 bytes counting 0 to 255 being 0xFF 0xFF 0xFF.
struct WholeChip {
    const char* layout;
    const char* code;
    const char* time;
    std::size_t pageBytes, spareBytes, pages, blocks;
    const char* geometry;
};

void PrintTo(const WholeChip& c, std::ostream* os) { *os << c.code << " in the " << c.layout << " layout"; }

class NandWholeChip : public ::testing::TestWithParam<WholeChip> {};

TEST_P(NandWholeChip, BitcellTesterPassesAndLeavesThePatternEverywhere)
{
    const WholeChip& c = GetParam();
    std::string file = tempFile(std::string("nand-cli-whole-") + c.layout + "-" + c.code + ".bin");
    EmuOutcome o = runEmuProcess(std::string("--nand ") + c.code + ":" + file + " --time " + c.time + " " +
                                 imageFile(std::string("bitcell-tester-") + c.layout));
    ASSERT_EQ(o.status, 0) << o.err;
    std::string expected = std::string("-- Bitcell Tester Project 1.4 --\n\r") + c.geometry;
    for (std::size_t block = 0; block < c.blocks; ++block) {
        char line[48];
        std::snprintf(line, sizeof line, "-I- Test in progress on block: %6zu\r", block);
        expected += line;
    }
    expected += "\n\r-I- Test passed.\n\r";
    EXPECT_EQ(o.out, expected);

    std::vector<std::uint8_t> chip = contents(file);
    ASSERT_EQ(chip.size(), c.pages * (c.pageBytes + c.spareBytes));
    std::vector<std::uint8_t> page(c.pageBytes + c.spareBytes, 0xFF);
    for (std::size_t i = 0; i < c.pageBytes; ++i) page[i] = static_cast<std::uint8_t>(i);
    for (std::size_t p = 0; p < c.pages; ++p)
        if (!std::equal(page.begin(), page.end(), chip.begin() + p * page.size())) {
            ADD_FAILURE() << "page " << p << " does not hold the pattern";
            break;
        }
    std::filesystem::remove(file);
}

const char* const k75 =
    "Nandflash ID is 0x0000758A\n\r-I- \tNandflash driver initialized\n\r"
    "-I- Size of the whole device in bytes : 0x2000000 \n\r"
    "-I- Size in bytes of one single block of a device : 0x4000 \n\r"
    "-I- Number of blocks in the entire device : 0x800 \n\r"
    "-I- Size of the data area of a page in bytes : 0x200 \n\r"
    "-I- Number of pages in the entire device : 0x10000 \n\r"
    "-I- Bud width : 0x8 \n\r";
const char* const kF2 =
    "Nandflash ID is 0x1500F28A\n\r-I- \tNandflash driver initialized\n\r"
    "-I- Size of the whole device in bytes : 0x4000000 \n\r"
    "-I- Size in bytes of one single block of a device : 0x20000 \n\r"
    "-I- Number of blocks in the entire device : 0x200 \n\r"
    "-I- Size of the data area of a page in bytes : 0x800 \n\r"
    "-I- Number of pages in the entire device : 0x8000 \n\r"
    "-I- Bud width : 0x8 \n\r";

// 32 MiB of 512-byte pages from SRAM, 64 MiB of 2 KiB pages from NOR flash
// (the board tests run smaller chips in every layout).
INSTANTIATE_TEST_SUITE_P(Chips, NandWholeChip,
                         ::testing::Values(WholeChip{"sram", "0x75", "600", 512, 16, 65536, 2048, k75},
                                           WholeChip{"norflash", "0xF2", "900", 2048, 64, 32768, 512, kF2}),
                         [](const auto& info) { return std::string(info.param.layout) + "_" + (info.param.code + 2); });

TEST(NandCommandLine, WithoutAChipTheProgramFindsNone)
{
    EmuOutcome o = runEmuProcess("--time 1 " + imageFile("bitcell-tester-sram"));
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "-- Bitcell Tester Project 1.4 --\n\rNandflash ID is 0xFFFFFFFF\n\r"
                     "RawNandFlash_Initialize: Could not autodetect chip.\n\r-E- \tDevice Unknown\n\r");
}

TEST(NandCommandLine, WrongValuesAreRefused)
{
    std::string shortFile = tempFile("nand-cli-short.bin");
    std::ofstream(shortFile) << "not a chip";
    struct Case {
        std::string args, message;
    } cases[] = {
        {"--nand 0x12", "no NAND chip with device code 0x12 in the table"},
        {"--nand 7Z", "--nand takes CODE[:FILE]"},
        {"--nand 0x100", "--nand takes CODE[:FILE]"},
        {"--nand 0x6E:", "the file name is empty"},
        {"--nand 0xF1 --nand-id4 0x55", "the fourth ID byte 0x55 gives a 16-bit bus (bit 6), the chip 0xF1 has an 8-bit bus"},
        {"--nand 0xF1 --nand-id4 low", "--nand-id4 takes a byte in hex"},
        {"--nand 0x6E --nand-bad 256", "the chip has blocks 0 to 255, no block 256"},
        {"--nand 0x6E --nand-bad 1,,2", "--nand-bad takes BLOCK[,BLOCK...]"},
        {"--nand-bad 1", "--nand-id4 and --nand-bad need a chip (--nand)"},
        {"--nand 0x6E:" + shortFile, "NAND file " + shortFile + ": holds 10 bytes, the NAND chip 1081344"},
        {"--nand 0x6E:/nonexistent-dir/chip.bin", "NAND file /nonexistent-dir/chip.bin: cannot create: No such file or directory"},
    };
    for (const Case& c : cases) {
        EmuOutcome o = runEmuProcess(c.args + " --time 1 " + imageFile("bitcell-tester-sram"));
        EXPECT_EQ(o.status, 2) << c.args;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << c.args << ": " << o.err;
        EXPECT_EQ(o.out, "") << c.args;
    }
    EXPECT_EQ(contents(shortFile).size(), 10u) << "a file of the wrong size is left alone";
    std::filesystem::remove(shortFile);
}

}  // namespace
}  // namespace kv32::test
