// The card slot from the command line: a card image file used in place by
// the slot-tester program, the card type chosen by --sd-type or by the
// image's size, and the images and options refused.
#include <filesystem>
#include <fstream>

#include "../common/temp_files.hpp"
#include "emu_process.hpp"

namespace kv32::test {
namespace {

// An image file of `size` bytes of `fill` (sparse when fill is 0).
std::string cardImage(const std::string& name, std::uint64_t size, std::uint8_t fill = 0)
{
    std::string path = tempPath(name);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    // A filled image is built whole in memory before it is written, so the gigabyte images below
    // leave fill at 0 and get their length from resize_file alone.
    if (fill != 0) {
        std::vector<char> bytes(size, static_cast<char>(fill));
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // Closing first puts the buffered bytes in the file before its length is set by path. For a
    // filled image resize_file then changes nothing; for fill 0 it extends the empty file with
    // zeros.
    f.close();
    std::filesystem::resize_file(path, size);
    return path;
}

TEST(SdCardCommandLine, SlotTesterOnAOneMegabyteSdhcImageLeavesPassTwosPatternInTheFile)
{
    // 1 MiB is 2048 blocks of 512 bytes. The 0xA5 fill makes a block that was never written fail
    // the check below, unless its number ends in that same byte, as 165 does.
    std::string image = cardImage("sdhc.img", 1 << 20, 0xA5);
    EmuOutcome o = runEmuProcess("--sd " + image + " --sd-type sdhc --time 120 " + imageFile("slot-tester-sram"));
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_NE(o.out.find("-I- SD/MMC card initialization successful\n\r-I- Card size: 1 MB\n\r"
                         "-I- Block size: 512 Bytes\n\r\r-I- Testing block [     0 -      0] ..."),
              std::string::npos);
    EXPECT_NE(o.out.find("\r-I- Reading block [  2044] ... \n\r-D- SD_StopTransmission()\n\r"), std::string::npos);
    EXPECT_EQ(o.out.find("-F- "), std::string::npos);

    std::ifstream in(image, std::ios::binary);
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), {});
    std::filesystem::remove(image);
    ASSERT_EQ(data.size(), 1u << 20) << "used in place";
    // Block b must hold the low byte of its number 512 times: block 300 holds 300 - 256 = 44. The
    // check ends at 2044, the block named in the console text above, and does not look at 2045 to
    // 2047.
    for (unsigned b = 0; b < 2045; ++b)
        ASSERT_EQ(std::count(data.begin() + b * 512, data.begin() + (b + 1) * 512, std::uint8_t(b)), 512) << "block " << b;
}

TEST(SdCardCommandLine, AnImageAboveTwoGigabytesIsAnSdhcCardByDefaultAndItsSizeIsToldWhole)
{
    // 5 GiB: the card record's byte count wraps at 4 GiB, the size line
    // does not.
    std::string image = cardImage("big.img", 5ull << 30);
    // With no --sd-type the size alone picks the card. 5 x 1024 gives the 5120 MB expected; a
    // count wrapped at 4 GiB would give 1024.
    EmuOutcome o = runEmuProcess("--sd " + image + " --time 0.3 " + imageFile("slot-tester-sram"));
    // Removed before the assertion, which returns from the test when it fails.
    std::filesystem::remove(image);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("-I- Card size: 5120 MB\n\r-I- Block size: 512 Bytes\n\r"), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("-D- Cmd16()"), std::string::npos) << "no block length for SDHC";
}

TEST(SdCardCommandLine, RefusedImagesAndOptions)
{
    // The smallest size the formula gives is 1 x 2^2 x 2^9 = 2048 bytes, more than these 1000.
    std::string odd = cardImage("odd.img", 1000);
    std::string big = cardImage("sd-big.img", 3ull << 30);
    // With C_SIZE+1 at most 4096, steps of 2 KiB reach 8 MiB and no further. Above that the step
    // is 4 KiB, so 8388608 + 2048 = 8390656 falls halfway between two valid sizes.
    std::string eight = cardImage("eight.img", (8ull << 20) + 2048);
    // Each message is a fragment searched for in standard error, so it can start after the image's
    // path, which depends on the temporary directory.
    struct Case {
        std::string args, message;
    } cases[] = {
        {"--sd " + odd, "1000 bytes) cannot be a sd2 card: the CSD of an SD card of standard capacity (sd2) gives its size "
                        "as (C_SIZE+1) x 2^(C_SIZE_MULT+2) x 2^READ_BL_LEN bytes"},
        {"--sd " + eight, "8390656 bytes) cannot be a sd2 card: the CSD of an SD card of standard capacity (sd2) gives its "
                          "size as (C_SIZE+1) x 2^(C_SIZE_MULT+2) x 2^READ_BL_LEN bytes, C_SIZE+1 at most 4096, "
                          "C_SIZE_MULT 0 to 7, READ_BL_LEN here 9 or 10, so that a size above 8 MiB and up to 16 MiB is "
                          "a multiple of 4 KiB; the nearest sizes that work are 8388608 bytes (8 MiB) and 8392704 bytes "
                          "(8 MiB + 4 KiB)\n"},
        {"--sd " + big + " --sd-type sd1", "at most 2 GiB; the nearest size that works is 2147483648 bytes (2 GiB); use sdhc above 2 GiB"},
        {"--sd " + odd + " --sd-type mmc", "the CSD of a MultiMediaCard gives its size as"},
        {"--sd /nonexistent/card.img", "card image /nonexistent/card.img: No such file or directory"},
        {"--sd " + odd + " --sd-type sdxc", "--sd-type takes sd1, sd2, sdhc or mmc, not 'sdxc'"},
        {"--sd-type sdhc", "--sd-type needs a card image (--sd FILE)"},
    };
    for (const auto& c : cases) {
        EmuOutcome o = runEmuProcess(c.args + " --time 1 " + imageFile("slot-tester-sram"));
        EXPECT_EQ(o.status, 2) << c.args;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << c.args << "\n" << o.err;
        EXPECT_EQ(o.out, "") << "nothing ran";
    }
    std::filesystem::remove(odd);
    std::filesystem::remove(big);
    std::filesystem::remove(eight);
}

}  // namespace
}  // namespace kv32::test
