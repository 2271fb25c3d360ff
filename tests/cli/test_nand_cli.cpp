// The NAND flash options of kv32-emu as a user gives them: the bitcell
// tester run on a chip backed by a file, the file's content afterwards,
// factory bad blocks, no chip at all, and the refusals of wrong values.
#include <filesystem>
#include <fstream>

#include "emu_process.hpp"

namespace kv32::test {
namespace {

std::string tempFile(const std::string& name)
{
    std::string f = ::testing::TempDir() + name;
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
        {"--nand 0x6E:" + shortFile, "holds 10 bytes, the NAND chip 1081344"},
        {"--nand 0x6E:/nonexistent-dir/chip.bin", "cannot open or create /nonexistent-dir/chip.bin"},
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
