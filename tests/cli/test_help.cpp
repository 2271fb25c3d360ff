// kv32-emu --help lists the devices the options take: every NAND device code
// of the chip table with its size, page size and bus width, every SPI flash
// model and every card type; a NAND code not in the table is refused with the
// codes there are.
#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>
#include <vector>

#include "board/nand_chip.hpp"
#include "board/sd_card.hpp"
#include "board/spi_flash.hpp"
#include "emu_process.hpp"

namespace kv32::test {
namespace {

// The lines of `text` between the line that starts with `heading` and the
// next empty line, each with its runs of spaces made one.
std::vector<std::string> section(const std::string& text, const std::string& heading)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (!inside) {
            inside = line.rfind(heading, 0) == 0;
            continue;
        }
        if (line.empty()) break;
        std::istringstream words(line);
        std::string word, joined;
        while (words >> word) joined += (joined.empty() ? "" : " ") + word;
        lines.push_back(joined);
    }
    return lines;
}

std::vector<std::string> startingWith(const std::vector<std::string>& lines, const std::string& start)
{
    std::vector<std::string> found;
    for (const std::string& l : lines)
        if (l.rfind(start, 0) == 0) found.push_back(l);
    return found;
}

class Help : public ::testing::Test {
protected:
    void SetUp() override
    {
        help = runEmuProcess("--help");
        ASSERT_EQ(help.status, 0) << help.err;
    }
    EmuOutcome help;
};

TEST_F(Help, ListsEveryNandDeviceCodeOnceWithTheChipItStandsFor)
{
    std::vector<std::string> rows = startingWith(section(help.out, "NAND chips of --nand"), "0x");
    std::set<std::uint8_t> codes;
    for (const NandChipKind& k : nandChipKinds()) codes.insert(k.deviceCode);
    EXPECT_EQ(rows.size(), codes.size()) << "one row per device code of the emulator's table";
    for (std::uint8_t code : codes) {
        char start[8];
        std::snprintf(start, sizeof start, "0x%02X ", code);
        EXPECT_EQ(startingWith(rows, start).size(), 1u) << start << "\n" << help.out;
    }

    // code, size, page + spare, block, bus; * where the fourth ID byte gives
    // the geometry (shown with its default). 0xD5 is a 4 MiB chip of small
    // pages: the 2 GiB row with the same code further down the table is
    // never the one --nand takes.
    const std::vector<std::string> known = {
        "0x6E 1 MiB 256+8 4 KiB 8-bit",        "0x75 32 MiB 512+16 16 KiB 8-bit",
        "0x56 64 MiB 512+16 16 KiB 16-bit",    "0xD5 4 MiB 512+16 8 KiB 8-bit",
        "0xF1 128 MiB 2048+64 128 KiB 8-bit *", "0xC5 2048 MiB 2048+64 128 KiB 16-bit *",
    };
    for (const std::string& row : known)
        EXPECT_EQ(std::count(rows.begin(), rows.end(), row), 1) << row << "\n" << help.out;
    EXPECT_EQ(startingWith(rows, "0xD5 ").size(), 1u);
}

TEST_F(Help, ListsEverySpiFlashModelAndCardType)
{
    std::vector<std::string> flash = section(help.out, "SPI flash devices of --spi-flash");
    for (const SerialFlashModel& m : serialFlashModels())
        EXPECT_EQ(startingWith(flash, std::string(m.name) + " ").size(), 1u) << m.name << "\n" << help.out;
    for (const PagedFlashModel& m : pagedFlashModels())
        EXPECT_EQ(startingWith(flash, std::string(m.name) + " ").size(), 1u) << m.name << "\n" << help.out;
    // name, size, erase block (serial) or page bytes (paged), then the JEDEC
    // identifier or the number of pages
    for (const char* row : {"M25P64 8 MiB 64 KiB 20 20 17", "W25X40 512 KiB 4 KiB EF 30 13", "KP63RA 132 KiB 264 512",
                            "KP63RK 66 MiB 2112 32768"})
        EXPECT_EQ(std::count(flash.begin(), flash.end(), row), 1) << row << "\n" << help.out;

    std::vector<std::string> cards = section(help.out, "Card types of --sd-type");
    for (CardType t : cardTypes())
        EXPECT_EQ(startingWith(cards, std::string(cardTypeName(t)) + " ").size(), 1u) << cardTypeName(t) << "\n" << help.out;
    EXPECT_EQ(cards,
              (std::vector<std::string>{
                  "sd1 SD 1.x: up to 2 GiB, a multiple of 2^n x 2 KiB up to 2^n x 8 MiB",
                  "sd2 SD 2.0 of standard capacity: up to 2 GiB, a multiple of 2^n x 2 KiB up to 2^n x 8 MiB",
                  "sdhc SDHC: up to 32 GiB, a multiple of 512 KiB",
                  "mmc MultiMediaCard: up to 1 GiB, a multiple of 2^n x 2 KiB up to 2^n x 8 MiB"}))
        << help.out;
}

TEST(HelpRefusals, AnUnknownNandCodeIsRefusedWithTheCodesOfTheTable)
{
    EmuOutcome o = runEmuProcess("--nand 0x12 --time 1 " + imageFile("bitcell-tester-sram"));
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_EQ(o.out, "");
    std::string codes;
    std::set<std::uint8_t> seen;
    for (const NandChipKind& k : nandChipKinds()) {
        if (!seen.insert(k.deviceCode).second) continue;
        char text[8];
        std::snprintf(text, sizeof text, "0x%02X", k.deviceCode);
        codes += (codes.empty() ? "" : ", ") + std::string(text);
    }
    EXPECT_NE(o.err.find("no NAND chip with device code 0x12 in the table, which holds " + codes +
                         " (kv32-emu --help gives each chip's size, page size and bus width)"),
              std::string::npos)
        << o.err;
}

}  // namespace
}  // namespace kv32::test
