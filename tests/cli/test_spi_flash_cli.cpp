// kv32-emu --spi-flash as a user runs it: the two flash programs on a device
// whose contents live in a file, created erased when missing and holding the
// program's pattern afterwards; a model name in any case; the refusals of a
// name in neither table and of a file of another size, which is left alone.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "../common/temp_files.hpp"
#include "emu_process.hpp"

namespace kv32::test {
namespace {

class SpiFlashCommandLine : public ::testing::Test {
protected:
    // Gives a path with no file behind it: a leftover of an earlier run would otherwise be taken
    // as the device's contents. The path is noted for removal before anything creates the file.
    std::filesystem::path file(const std::string& name)
    {
        std::filesystem::path p = tempPath(name);
        std::filesystem::remove(p);
        made.push_back(p);
        return p;
    }
    // Runs after a failed ASSERT too, so tests need no removal of their own. A path where no file
    // was ever made is no error for remove.
    void TearDown() override
    {
        for (const auto& p : made) std::filesystem::remove(p);
    }
    static bool endsWith(const std::string& s, const std::string& end)
    {
        // The length test must come first: for a shorter s the unsigned subtraction would wrap and
        // compare would throw.
        return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
    }
    // A file that cannot be opened gives an empty vector, which the callers' size checks then
    // catch.
    static std::vector<std::uint8_t> contents(const std::filesystem::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::vector<std::filesystem::path> made;
};

TEST_F(SpiFlashCommandLine, SpiromTesterLeavesTheWalkingOneInTheFile)
{
    std::filesystem::path flash = file("flash.bin");
    EmuOutcome o = runEmuProcess("--spi-flash M25P40:" + flash.string() + " --time 600 " + imageFile("spirom-tester-sram"));
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_NE(o.out.find("-I- M25P40 serial flash detected\n\r"), std::string::npos);
    EXPECT_NE(o.out.find("-I- Checking page #2047\r\n-I- Erase successful.\n\r"), std::string::npos);
    // Matching the very end of the output shows that the program got through its last page, not
    // just that it was still running when the time ran out.
    EXPECT_TRUE(endsWith(o.out, "-I- Programming page #2047\r\n-I- Walking 1 test successful.\n\r"));
    std::vector<std::uint8_t> c = contents(flash);
    ASSERT_EQ(c.size(), 512u * 1024);
    std::size_t wrong = 0;
    // Byte j holds a single bit, number j mod 8: offset 10 holds 1 << 2 = 4. An erased 0xFF counts
    // as wrong. Mismatches are counted so that a bad image gives one failure, not up to 524288.
    for (std::size_t j = 0; j < c.size(); ++j)
        if (c[j] != (1u << (j & 7))) ++wrong;
    EXPECT_EQ(wrong, 0u);
}

TEST_F(SpiFlashCommandLine, PagestoreTesterLeavesTheCountingPatternInEveryPage)
{
    std::filesystem::path pages = file("pages.bin");
    EmuOutcome o = runEmuProcess("--spi-flash kp63ra:" + pages.string() + " --time 600 " + imageFile("pagestore-tester-sram"));
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("-I- KP63RA detected\n\r"), std::string::npos);
    EXPECT_TRUE(endsWith(o.out, "-I- Test in progress on page:    511\r\n\r-I- Test passed.\n\r"));
    std::vector<std::uint8_t> c = contents(pages);
    // 512 pages of 264 bytes, 135168 in all, so the page size is not a power of two here.
    ASSERT_EQ(c.size(), 512u * 264);
    std::size_t wrong = 0;
    // The count restarts on each page and wraps within it: column 255 holds 255, column 256 holds
    // 0 and the last, 263, holds 7. Offset 264 is page 1, column 0, and holds 0 again.
    for (std::size_t j = 0; j < c.size(); ++j)
        if (c[j] != ((j % 264) & 0xFF)) ++wrong;
    EXPECT_EQ(wrong, 0u);
}

TEST_F(SpiFlashCommandLine, WithoutAFileTheDeviceStartsErasedAndWithoutTheOptionTheSocketIsEmpty)
{
    EmuOutcome o = runEmuProcess("--spi-flash W25X10 --time 1 " + imageFile("spirom-tester-sram"));
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("-I- W25X10 serial flash detected\n\r"), std::string::npos);
    // With no device the ID reads as all ones. The program's own complaint does not reach the exit
    // status, which stays 0, so only the console text tells the two runs apart.
    EmuOutcome empty = runEmuProcess("--time 1 " + imageFile("spirom-tester-sram"));
    ASSERT_EQ(empty.status, 0) << empty.err;
    EXPECT_NE(empty.out.find("-E- Failed to recognize the device (JEDEC ID is 0x00FFFFFF).\n\r"), std::string::npos);
}

TEST_F(SpiFlashCommandLine, RefusesUnknownModelsAndFilesOfAnotherSize)
{
    // In the second row the doubled colon is the option's own trailing one, echoed back, followed
    // by the one that introduces the reason.
    struct Case {
        std::string option;
        std::string message;
    } cases[] = {
        {"--spi-flash M25P99", "--spi-flash takes MODEL[:FILE] with MODEL one of VR58QB, VR58QA"},
        {"--spi-flash M25P40:", "--spi-flash M25P40:: the file name is empty"},
        {"--spi-flash M25P40 --spi-flash KP63RA", "--spi-flash given twice"},
    };
    for (const Case& c : cases) {
        EmuOutcome o = runEmuProcess(c.option + " --time 1 " + imageFile("spirom-tester-sram"));
        EXPECT_EQ(o.status, 2) << c.option;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << c.option << ": " << o.err;
        EXPECT_EQ(o.out, "") << c.option;
    }
    std::filesystem::path small = file("small.bin");
    {
        // The inner block closes the stream, so that all 12 bytes are in the file before the
        // emulator measures it.
        std::ofstream out(small, std::ios::binary);
        out << "twelve bytes";
    }
    EmuOutcome o = runEmuProcess("--spi-flash M25P05:" + small.string() + " --time 1 " + imageFile("spirom-tester-sram"));
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find("SPI flash file " + small.string() + ": holds 12 bytes, the device 65536"), std::string::npos) << o.err;
    EXPECT_EQ(contents(small).size(), 12u) << "the file is left alone";
}

}  // namespace
}  // namespace kv32::test
