// What the command line refuses, and how: values beyond what the virtual clock
// holds, bit rates the terminal cannot sample, presses too short to be seen,
// images that are not regular files or that no loader of their layout could
// load. Each is a usage error (exit status 2) with a message that names what
// is wrong, and each ends at once instead of hanging or running wrongly.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../common/crafted_elf.hpp"
#include "../common/temp_files.hpp"
#include "emu_process.hpp"

namespace kv32::test {
namespace {

// The options before the skeleton image.
using Refusal = CommandLineCase;

class OptionRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(OptionRefusal, EndsWithItsStatusAndMessage) { expectOutcome(GetParam(), " " + imageFile("skeleton-sram")); }

const std::string kRange = "SECONDS from 0 to 1000000 seconds";

INSTANTIATE_TEST_SUITE_P(
    CommandLine, OptionRefusal,
    ::testing::Values(
        // The picosecond clock holds about 1.8e7 s: beyond, times wrapped to 0.
        Refusal{"TimeBeyondTheClock", "--time 2e7", 2, "--time takes 0 to 1000000 seconds, not '2e7'"},
        Refusal{"TimeNegative", "--time -1", 2, "--time takes 0 to 1000000 seconds, not '-1'"},
        Refusal{"InputAtBeyondTheClock", "--time 1 --input-at 1e300:s", 2,
                "--input-at takes SECONDS:TEXT with " + kRange + ", not '1e300:s'"},
        Refusal{"PressAtBeyondTheClock", "--time 1 --press 1@2e7", 2,
                "--press takes BUTTON@SECONDS[+HOLD] with " + kRange + ", not '1@2e7'"},
        Refusal{"PressHoldBeyondTheClock", "--time 1 --press 1@1+2e7", 2,
                "--press takes BUTTON@SECONDS[+HOLD] with HOLD more than 0 and up to 1000000 seconds, not '1@1+2e7'"},
        Refusal{"PressHoldZero", "--time 1 --press 1@1+0", 2, "with HOLD more than 0 and up to 1000000 seconds, not '1@1+0'"},
        Refusal{"PressHoldBelowAPicosecond", "--time 1 --press 2@1+1e-13", 2, "HOLD more than 0"},
        Refusal{"VbusAtBeyondTheClock", "--time 1 --vbus 2e7:on", 2,
                "--vbus takes SECONDS:on|off with " + kRange + ", not '2e7:on'"},
        Refusal{"PanelPngAtBeyondTheClock", "--time 1 --panel-png x.png@2e7", 2,
                "--panel-png takes FILE[@SECONDS] with " + kRange + ", not 'x.png@2e7'"},
        // Above about 2e13 bit/s the terminal's sampling edges stopped moving;
        // a tiny rate made the character time 0 and typing never ended.
        Refusal{"BaudTooHighToSample", "--time 1 --baud 1e15", 2, "--baud takes a bit rate from 50 to 100000000 bit/s, not '1e15'"},
        Refusal{"BaudTooLowToType", "--time 1 --baud 1e-300 --input x", 2,
                "--baud takes a bit rate from 50 to 100000000 bit/s, not '1e-300'"},
        Refusal{"BaudZero", "--time 1 --baud 0", 2, "--baud takes a bit rate from 50 to 100000000 bit/s, not '0'"},
        // The bounds themselves are accepted.
        Refusal{"HighestBaudRuns", "--time 0.2 --baud 100000000", 0, "framing errors"},
        Refusal{"ShortestHoldRuns", "--time 0.2 --press 1@0.1+1e-12", 0, ""},
        // Numbers are the whole text, unsigned, within range. strtoul took a
        // minus sign and wrapped round: this one was port 1, and byte 1.
        Refusal{"PortNegative", "--time 0.1 --usbredir -18446744073709551615", 2,
                "--usbredir takes a TCP port number from 0 to 65535, not '-18446744073709551615'"},
        Refusal{"PortSigned", "--time 0.1 --usbredir +4000", 2, "--usbredir takes a TCP port number from 0 to 65535, not '+4000'"},
        Refusal{"PortBeyond", "--time 0.1 --usbredir 65536", 2, "--usbredir takes a TCP port number from 0 to 65535, not '65536'"},
        Refusal{"FillNegative", "--time 0.1 --fill -18446744073709551615", 2,
                "--fill takes a byte from 0 to 255, in decimal or in hex after 0x, not '-18446744073709551615'"},
        Refusal{"FillEmpty", "--time 0.1 --fill ''", 2, "--fill takes a byte from 0 to 255, in decimal or in hex after 0x, not ''"},
        Refusal{"FillHexBeyond", "--time 0.1 --fill 0x100", 2, "--fill takes a byte from 0 to 255, in decimal or in hex after 0x, not '0x100'"},
        Refusal{"FillInDecimalRuns", "--time 0.1 --fill 128", 0, ""},
        Refusal{"NandCodeSigned", "--time 0.1 --nand +75", 2, "--nand takes CODE[:FILE] with CODE a device code in hex, not '+75'"},
        Refusal{"NandId4LeadingBlank", "--time 0.1 --nand 0xF1 --nand-id4 ' 15'", 2, "--nand-id4 takes a byte in hex, not ' 15'"},
        Refusal{"NandBadSigned", "--time 0.1 --nand 0x75 --nand-bad 3,+5", 2,
                "--nand-bad takes BLOCK[,BLOCK...] with block numbers, not '3,+5'"},
        Refusal{"TimeLeadingBlank", "--time ' 1'", 2, "--time takes 0 to 1000000 seconds, not ' 1'"},
        Refusal{"TimeTrailingBlank", "--time '1 '", 2, "--time takes 0 to 1000000 seconds, not '1 '"},
        Refusal{"TimeSigned", "--time +1", 2, "--time takes 0 to 1000000 seconds, not '+1'"},
        Refusal{"TimeInHex", "--time 0x10", 2, "--time takes 0 to 1000000 seconds, not '0x10'"},
        Refusal{"TimeWithExponentRuns", "--time 1e-1", 0, ""},
        Refusal{"BaudLeadingBlank", "--time 0.1 --baud ' 9600'", 2, "--baud takes a bit rate from 50 to 100000000 bit/s, not ' 9600'"},
        Refusal{"PressAtSigned", "--time 0.1 --press 1@+0.01", 2, "--press takes BUTTON@SECONDS[+HOLD] with " + kRange},
        Refusal{"PressHoldLeadingBlank", "--time 0.1 --press '1@0.01+ 0.5'", 2, "HOLD more than 0 and up to 1000000 seconds"},
        Refusal{"VbusAtLeadingBlank", "--time 0.1 --vbus ' 0.01:on'", 2, "--vbus takes SECONDS:on|off with " + kRange},
        // An option of one value given twice was the last one's (or, for
        // --spi-flash alone, refused): each is refused now, by name.
        Refusal{"TimeTwice", "--time 1 --time 2", 2, "--time given twice: it takes one value"},
        Refusal{"BaudTwice", "--time 1 --baud 9600 --baud 115200", 2, "--baud given twice: it takes one value"},
        Refusal{"UsbTwice", "--time 1 --usb serial --usb keyboard", 2, "--usb given twice: it takes one value"},
        Refusal{"UsbredirTwice", "--time 1 --usbredir 0 --usbredir 0", 2, "--usbredir given twice: it takes one value"},
        Refusal{"SdTwice", "--time 1 --sd a.img --sd b.img", 2, "--sd given twice: it takes one value"},
        Refusal{"SdTypeTwice", "--time 1 --sd-type sd2 --sd-type sd2", 2, "--sd-type given twice: it takes one value"},
        Refusal{"FillTwice", "--time 1 --fill 0 --fill 0xFF", 2, "--fill given twice: it takes one value"},
        Refusal{"NandTwice", "--time 1 --nand 0x75 --nand 0xF1", 2, "--nand given twice: it takes one value"},
        Refusal{"NandId4Twice", "--time 1 --nand 0xF1 --nand-id4 0x15 --nand-id4 0x15", 2, "--nand-id4 given twice: it takes one value"},
        Refusal{"SpiFlashTwice", "--time 1 --spi-flash M25P40 --spi-flash M25P40", 2, "--spi-flash given twice: it takes one value"},
        // The options that add one more of their kind, and flags, repeat.
        Refusal{"RepeatableOptionsRun",
                "--time 0.1 --input a --input b --input-at 0.01:c --input-at 0.02:d --press 1@0.01 --press 2@0.02 --vbus on "
                "--vbus 0.05:off --leds --leds --lenient --lenient",
                0, ""}),
    [](const ::testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

// Images the loader refuses, each with the segment or the memory named.
struct BadImage {
    const char* name;
    CraftedElf elf;
    std::string message;
};

void PrintTo(const BadImage& b, std::ostream* os) { *os << b.name; }

CraftedElf sram(std::vector<CraftedSegment> segments, std::uint32_t entry = 0x00300000)
{
    CraftedElf e = CraftedElf::sramImage();
    e.segments = std::move(segments);
    e.entry = entry;
    return e;
}

constexpr std::uint32_t kOff = CraftedElf::kDataOffset;

std::vector<BadImage> badImages()
{
    return {
        // Allocated 4.2 GB before it found the file too short.
        {"FileSizeBeyondTheFile", sram({{PT_LOAD, kOff, 0x00300000, 0x00300000, 0xFFFFFFFF, 0xFFFFFFFF}}),
         "segment 0 (0xFFFFFFFF bytes at file offset 0x00000100) runs past the end of the file (512 bytes)"},
        {"OffsetBeyondTheFile", sram({{PT_LOAD, 0x10000, 0x00300000, 0x00300000, 0x100, 0x100}}),
         "segment 0 (0x00000100 bytes at file offset 0x00010000) runs past the end of the file"},
        {"FileSizeAboveMemorySize", sram({{PT_LOAD, kOff, 0x00300000, 0x00300000, 0x100, 0x80}}),
         "segment 0 holds more bytes in the file (0x00000100) than in memory (0x00000080)"},
        {"HugeMemorySize", sram({{PT_LOAD, kOff, 0x00300000, 0x00300000, 0x100, 0x10000000}}),
         "segment 0 (0x10000000 bytes run at 0x00300000) runs past the end of internal SRAM (0x00300000 to 0x00327FFF)"},
        {"MemorySizeBeyondTheAddressSpace", sram({{PT_LOAD, kOff, 0x00300000, 0x00300000, 0x100, 0xFFFFF000}}),
         "segment 0 (0xFFFFF000 bytes at 0x00300000, stored at 0x00300000) runs past the end of the address space"},
        {"StoredOverlapping",
         sram({{PT_LOAD, kOff, 0x00300000, 0x00300000, 0x80, 0x80}, {PT_LOAD, kOff + 0x80, 0x00300100, 0x00300040, 0x80, 0x80}}),
         "segments 0 and 1 overlap where they are stored (0x00300000 and 0x00300040)"},
        // Named in the order of the program header table, whatever their
        // addresses' order.
        {"StoredOverlappingAbove",
         sram({{PT_LOAD, kOff, 0x00300040, 0x00300040, 0x80, 0x80}, {PT_LOAD, kOff + 0x80, 0x00300100, 0x00300000, 0x80, 0x80}}),
         "segments 0 and 1 overlap where they are stored (0x00300040 and 0x00300000)"},
        {"RunningOverlapping",
         sram({{PT_LOAD, kOff, 0x00300000, 0x00300000, 0x80, 0x80}, {PT_LOAD, kOff + 0x80, 0x00300040, 0x00300100, 0x80, 0x80}}),
         "segments 0 and 1 overlap where they run (0x00300000 and 0x00300040)"},
        {"NoLoadableSegment", sram({{PT_NOTE, kOff, 0, 0, 0x10, 0x10}}), "no loadable segment"},
        // Ran the empty SRAM into a fault.
        {"OnlyEmptySegments", sram({{PT_LOAD, kOff, 0x00300000, 0x00300000, 0, 0}}), "no loadable segment"},
        {"EntryNotWordAligned", sram({{PT_LOAD, kOff, 0x00300000, 0x00300000, 0x100, 0x100}}, 0x00300002),
         "entry point 0x00300002 is not word-aligned"},
        {"SdramSegmentOfAnSramImage",
         sram({{PT_LOAD, kOff, 0x00300000, 0x00300000, 0x80, 0x80}, {PT_LOAD, kOff + 0x80, 0x20000000, 0x20000000, 0x80, 0x80}}),
         "segment 1 (0x00000080 bytes stored at 0x20000000) lies in SDRAM, which the loader of an SRAM image does not write "
         "(it loads internal SRAM only)"},
        {"FlashSegmentOfAnSramImage",
         sram({{PT_LOAD, kOff, 0x00300000, 0x00300000, 0x80, 0x80}, {PT_LOAD, kOff + 0x80, 0x10000000, 0x10000000, 0x80, 0x80}}),
         "segment 1 (0x00000080 bytes stored at 0x10000000) lies in NOR flash, which the loader of an SRAM image does not write"},
        {"SegmentPastTheEndOfSram", sram({{PT_LOAD, kOff, 0x00327F80, 0x00327F80, 0x100, 0x100}}, 0x00327F80),
         "segment 0 (0x00000100 bytes stored at 0x00327F80) runs past the end of internal SRAM (0x00300000 to 0x00327FFF)"},
        {"SramSegmentOfANorFlashImage",
         sram({{PT_LOAD, kOff, 0x10000000, 0x10000000, 0x80, 0x80}, {PT_LOAD, kOff + 0x80, 0x00300000, 0x00300000, 0x80, 0x80}},
              0x10000000),
         "segment 1 (0x00000080 bytes stored at 0x00300000) lies in internal SRAM, which the loader of a NOR-flash image does "
         "not write (it loads NOR flash only)"},
        {"SegmentInNoMemory",
         sram({{PT_LOAD, kOff, 0x20000000, 0x20000000, 0x80, 0x80}, {PT_LOAD, kOff + 0x80, 0x50000000, 0x50000000, 0x80, 0x80}},
              0x20000000),
         "segment 1 (0x00000080 bytes stored at 0x50000000) lies in no memory of the board"},
    };
}

class ImageRefusal : public ::testing::TestWithParam<BadImage> {};

TEST_P(ImageRefusal, IsAUsageErrorNamingTheFileAndWhatIsWrong)
{
    const BadImage& c = GetParam();
    std::string path = c.elf.write(tempPath(std::string("refused-") + c.name + ".elf"));
    EmuOutcome o = runEmuProcess("--time 0.01 " + path);
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_NE(o.err.find(path + ": " + c.message), std::string::npos) << "no \"" << c.message << "\" in\n" << o.err;
}

INSTANTIATE_TEST_SUITE_P(Loader, ImageRefusal, ::testing::ValuesIn(badImages()),
                         [](const ::testing::TestParamInfo<BadImage>& i) { return std::string(i.param.name); });

TEST(Loader, CraftedImagesThatFitTheirLayoutRun)
{
    // The same writer's sound images: the refusals above are the headers'.
    struct Good {
        const char* name;
        CraftedElf elf;
    } cases[] = {
        {"sram", CraftedElf::sramImage()},
        // An SDRAM image's loader writes SDRAM and internal SRAM.
        {"sdram", sram({{PT_LOAD, kOff, 0x20000000, 0x20000000, 0x80, 0x80}, {PT_LOAD, kOff + 0x80, 0x00300000, 0x20000080, 0x80, 0x80}},
                       0x20000000)},
        // Zero-filled memory behind the stored bytes, kept where it runs.
        {"norflash", sram({{PT_LOAD, kOff, 0x10000000, 0x10000000, 0x100, 0x100}, {PT_LOAD, kOff, 0x00300000, 0x10000100, 0, 0x400}},
                          0x10000000)},
    };
    for (const Good& g : cases) {
        std::string path = g.elf.write(tempPath(std::string("accepted-") + g.name + ".elf"));
        EmuOutcome o = runEmuProcess("--time 0.01 " + path);
        EXPECT_EQ(o.status, 0) << g.name << ": " << o.err;
    }
}

TEST(Loader, TheLargestProgramHeaderTableIsLoadedOrItsOverlapNamed)
{
    // 65 534 segments, the most a program header table can list without the
    // extended count.
    constexpr std::size_t kCount = 65534;
    struct Case {
        const char* name;
        void (*change)(CraftedElf&);
        int status;
        std::string message;
    } cases[] = {
        {"tiled", [](CraftedElf&) {}, 0, ""},
        // The last entry (the lowest address) stored one byte into the first
        // entry's (the highest).
        {"stored", [](CraftedElf& e) { e.segments.back().paddr = e.segments.front().paddr + 1; }, 2,
         "segments 0 and 65533 overlap where they are stored (0x0031FFFA and 0x0031FFFB)"},
        // The first entry run where a middle one runs.
        {"running", [](CraftedElf& e) { e.segments.front().vaddr = e.segments[kCount / 2].vaddr; }, 2,
         "segments 0 and 32767 overlap where they run (0x0030FFFC and 0x0030FFFC)"},
        // The last two entries, the two lowest addresses: a check of every
        // pair in table order comes to them last of all.
        {"lastStored", [](CraftedElf& e) { e.segments[kCount - 2].paddr = e.segments[kCount - 1].paddr + 1; }, 2,
         "segments 65532 and 65533 overlap where they are stored (0x00300001 and 0x00300000)"},
        {"lastRunning", [](CraftedElf& e) { e.segments[kCount - 1].vaddr = e.segments[kCount - 2].vaddr; }, 2,
         "segments 65532 and 65533 overlap where they run (0x00300002 and 0x00300002)"},
    };
    for (const Case& c : cases) {
        CraftedElf e = CraftedElf::tiledSramImage(kCount);
        c.change(e);
        std::string path = e.write(tempPath(std::string("segments-") + c.name + ".elf"));
        EmuOutcome o = runEmuProcess("--time 0.01 " + path);
        EXPECT_EQ(o.status, c.status) << c.name << ": " << o.err;
        if (!c.message.empty()) EXPECT_NE(o.err.find(path + ": " + c.message), std::string::npos) << c.name << ": " << o.err;
    }
}

TEST(Loader, PathsThatAreNotRegularFilesAreRefusedWithoutOpeningThem)
{
    // A FIFO blocked the open for ever.
    std::string fifo = tempPath("kv32-image-fifo");
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, tempDir()}) {
        EmuOutcome o = runEmuProcess("--time 1 " + path);
        EXPECT_EQ(o.status, 2) << path << ": " << o.err;
        EXPECT_NE(o.err.find(path + ": not a regular file"), std::string::npos) << o.err;
    }
    std::remove(fifo.c_str());
}

}  // namespace
}  // namespace kv32::test
