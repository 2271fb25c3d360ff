// NAND flash chip model, driven by bus cycles: the table's ID bytes and
// geometry, read ID, chip enable, page program and read on small-page,
// large-page and 16-bit chips, the small-page read pointer, the program
// rule, erase, status with ready and fail bits, ready/busy times, the file
// that backs the cells, factory bad blocks and the injected faults.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <vector>

#include "../common/temp_files.hpp"
#include "board/nand_chip.hpp"

namespace kv32 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Drives the NAND chip model with the bus cycles a host would issue and compares its output,
// status, busy times and raw cells with expected values. The table tests look up device codes
// alone; the others use a fixture that owns the scheduler and builds a chip with make(). An
// operation is a command cycle, address cycles, optional data and perhaps a confirming command,
// after which the chip is busy until waitReady() moves the simulated time to its end. rawPage()
// shows the stored cells without the bus, which separates what was programmed from what a read
// returns.
TEST(NandChipTable, RowsGiveTheirIdBytesAndGeometry)
{
    // Without a fourth byte the table supplies one. For large-page rows it also encodes the
    // geometry: 0x15 has 1 in bits 0-1 (1 KiB << 1 = 2 KiB pages), bit 2 set (16 spare bytes per
    // 512, so 64) and 1 in bits 4-5 (64 KiB << 1 = 128 KiB blocks, 64 pages). Bit 6 marks a 16-bit
    // bus, hence 0x55 for 0xB1. For 0x76 the byte 0x42 is reported but leaves the small-page
    // geometry alone.
    struct Case {
        std::uint8_t code;
        std::optional<std::uint8_t> fourth;
        std::uint8_t id3;
        std::uint32_t page, spare, pagesPerBlock, blocks;
        bool bus16;
    } cases[] = {
        {0x75, {}, 0x00, 512, 16, 32, 2048, false},        // 32 MiB small page
        {0x6E, {}, 0x00, 256, 8, 16, 256, false},          // 1 MiB, 256-byte pages
        {0xD5, {}, 0x00, 512, 16, 16, 512, false},         // first row of two: 4 MiB
        {0x39, {}, 0x00, 512, 16, 16, 1024, false},        // first row of two: 8 MiB
        {0x55, {}, 0x00, 512, 16, 32, 2048, true},         // 16-bit small page
        {0xF1, {}, 0x15, 2048, 64, 64, 1024, false},       // from the ID: 2 KiB, 128 KiB, 64
        {0xB1, {}, 0x55, 2048, 64, 64, 1024, true},        // the same, 16-bit
        {0xA2, 0x00, 0x00, 1024, 16, 64, 1024, false},     // 1 KiB pages, 8 bytes per 512, 64 KiB blocks
        {0xDA, 0x3F, 0x3F, 8192, 256, 64, 512, false},     // 8 KiB pages, 512 KiB blocks
        {0x76, 0x42, 0x42, 512, 16, 32, 4096, false},      // fourth byte of a fixed row only told
    };
    for (const Case& c : cases) {
        NandChipConfig k = NandChipConfig::fromTable(c.code, c.fourth);
        SCOPED_TRACE(testing::Message() << "device code 0x" << std::hex << int(c.code));
        EXPECT_EQ(k.id[0], 0x8A);
        EXPECT_EQ(k.id[1], c.code);
        EXPECT_EQ(k.id[2], 0x00);
        EXPECT_EQ(k.id[3], c.id3);
        EXPECT_EQ(k.geometry.pageBytes, c.page);
        EXPECT_EQ(k.geometry.spareBytes, c.spare);
        EXPECT_EQ(k.geometry.pagesPerBlock, c.pagesPerBlock);
        EXPECT_EQ(k.geometry.blocks, c.blocks);
        EXPECT_EQ(k.geometry.bus16, c.bus16);
    }
    // Pins the size of the table; adding or removing a row means changing this number.
    EXPECT_EQ(nandChipKinds().size(), 58u);
}

TEST(NandChipTable, UnknownCodesAndAFourthByteAgainstTheBusAreRefused)
{
    EXPECT_THROW(NandChipConfig::fromTable(0x00), std::invalid_argument);
    EXPECT_THROW(NandChipConfig::fromTable(0xFF), std::invalid_argument);
    // 0x55 and 0x15 differ in bit 6, the bus width, which has to agree with the width the device
    // code stands for.
    EXPECT_THROW(NandChipConfig::fromTable(0xF1, 0x55), std::invalid_argument);  // 16-bit byte, 8-bit chip
    EXPECT_THROW(NandChipConfig::fromTable(0xB1, 0x15), std::invalid_argument);  // and the other way
}

// A chip and the host side of its bus.
class NandChipTest : public ::testing::Test {
protected:
    void make(std::uint8_t code, std::optional<std::uint8_t> fourth = {}, const std::string& file = {})
    {
        // The old chip goes first, so that its backing file is closed before a new chip opens the
        // same path. If the constructor then throws, chip stays null.
        chip.reset();
        chip = std::make_unique<NandChip>(sched, NandChipConfig::fromTable(code, fourth), file);
        chip->onReadyChange([this](bool r) { readyLog.push_back(r); });
        // Selected from the start, since cycles on an unselected chip are ignored.
        chip->setSelected(true);
    }
    void cmd(std::uint8_t c) { chip->command(c); }
    void addr(std::initializer_list<std::uint8_t> bytes)
    {
        // Low bytes come first, column before row; how many cycles of each depends on the chip.
        for (auto b : bytes) chip->address(b);
    }
    void waitReady()
    {
        // Catches an operation that never started. Being an ASSERT in a helper, it leaves the
        // helper but not the test.
        ASSERT_FALSE(chip->ready()) << "the operation should make the chip busy";
        // The chip is the one user of this scheduler, so the next event is the end of its
        // operation, and now() afterwards gives the exact busy time.
        sched.advanceTo(sched.nextTime());
        ASSERT_TRUE(chip->ready());
    }
    // The argument counts bus cycles, not bytes: a 16-bit chip yields two bytes per cycle, low
    // byte first.
    Bytes out(std::size_t cycles)
    {
        Bytes v;
        for (std::size_t i = 0; i < cycles; ++i) {
            std::uint16_t w = chip->dataOut();
            v.push_back(static_cast<std::uint8_t>(w));
            if (chip->geometry().bus16) v.push_back(static_cast<std::uint8_t>(w >> 8));
        }
        return v;
    }
    void in(const Bytes& bytes)
    {
        bool wide = chip->geometry().bus16;
        // A 16-bit chip takes the bytes in pairs, low byte first, so their number must be even
        // there.
        for (std::size_t i = 0; i < bytes.size(); i += wide ? 2 : 1)
            chip->dataIn(wide ? static_cast<std::uint16_t>(bytes[i] | bytes[i + 1] << 8) : bytes[i]);
    }
    std::uint8_t status()
    {
        // Works while the chip is busy. The chip goes on putting out status afterwards, so a read
        // of page data needs another command first.
        cmd(0x70);
        return static_cast<std::uint8_t>(chip->dataOut());
    }
    static Bytes pattern(std::size_t n, std::uint8_t seed)
    {
        Bytes v(n);
        // A step of 7 makes neighbouring bytes differ, so data shifted by a column does not
        // compare equal.
        for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + 7 * i);
        return v;
    }

    Scheduler sched;
    std::unique_ptr<NandChip> chip;
    std::vector<bool> readyLog;
};

TEST_F(NandChipTest, ReadIdGivesTheFourBytes)
{
    make(0xF1);
    cmd(0x90);
    addr({0x00});
    EXPECT_EQ(out(4), (Bytes{0x8A, 0xF1, 0x00, 0x15}));
}

TEST_F(NandChipTest, CyclesWhileChipEnableIsHighAreIgnored)
{
    make(0x6E);
    chip->setSelected(false);
    // A complete erase sequence, so that only the released chip enable can keep it from starting.
    cmd(0x60);
    addr({0x00, 0x00});
    cmd(0xD0);
    EXPECT_TRUE(chip->ready()) << "no erase started";
    cmd(0x90);
    addr({0x00});
    EXPECT_EQ(chip->dataOut(), 0xFFFF) << "a released chip drives nothing";
    chip->setSelected(true);
    EXPECT_EQ(chip->erases(), 0u);
}

TEST_F(NandChipTest, SmallPageProgramThenReadWithTheSparePointer)
{
    make(0x6B);  // 4 MiB, 512-byte pages, 16-byte spare areas, 8192 pages: 1 column and 2 row cycles
    Bytes data = pattern(512, 3), spare = pattern(16, 90);
    cmd(0x80);
    // One column byte, then the page number low byte first: 0x25, 0x01 is page 0x125. 8192 pages
    // need 13 bits and so two row cycles.
    addr({0x00, 0x25, 0x01});  // page 0x125
    in(data);
    in(spare);
    cmd(0x10);
    EXPECT_EQ(status() & 0x40, 0) << "busy while programming";
    waitReady();
    EXPECT_EQ(status(), 0xC0) << "ready, not protected, passed";
    // Time started at 0, so now() is the program time itself; asking for status costs none.
    EXPECT_EQ(sched.now(), picosFromSeconds(200e-6));

    Bytes raw = chip->rawPage(0x125);
    EXPECT_EQ(Bytes(raw.begin(), raw.begin() + 512), data);
    EXPECT_EQ(Bytes(raw.begin() + 512, raw.end()), spare);

    cmd(0x00);
    // On a small-page chip the last address cycle starts the read; no confirming command follows.
    addr({0x00, 0x25, 0x01});
    waitReady();
    cmd(0x00);  // alone: data output at the current column
    EXPECT_EQ(out(512), data);
    EXPECT_EQ(out(16), spare) << "the data area runs on into the spare area";

    cmd(0x50);
    // After 0x50 the column counts from the start of the spare area, so 4 means byte 512 + 4 of
    // the page.
    addr({0x04, 0x25, 0x01});
    waitReady();
    EXPECT_EQ(out(4), Bytes(spare.begin() + 4, spare.begin() + 8));
    // The pointer stays on the spare area until 0x00.
    cmd(0x50);
    addr({0x00, 0x25, 0x01});
    // Were it taken, it could start another operation or move the column, and the bytes read below
    // would differ.
    addr({0x00});  // a further address cycle while busy is ignored
    waitReady();
    EXPECT_EQ(out(2), Bytes(spare.begin(), spare.begin() + 2));
}

TEST_F(NandChipTest, SmallPageSpareOnlyProgramGoesThroughThePointer)
{
    make(0x6E);  // 256-byte pages, 8-byte spare areas
    Bytes spare = {0x11, 0x22, 0x33, 0x44, 0x55, 0x00, 0x77, 0x88};
    // The pointer command comes before 0x80 and decides which area column 0 means: here byte 256
    // of the page.
    cmd(0x50);
    cmd(0x80);
    addr({0x00, 0x07, 0x00});
    in(spare);
    cmd(0x10);
    waitReady();
    Bytes raw = chip->rawPage(7);
    EXPECT_EQ(Bytes(raw.begin(), raw.begin() + 256), Bytes(256, 0xFF)) << "the data area stays erased";
    EXPECT_EQ(Bytes(raw.begin() + 256, raw.end()), spare);

    // 0x00 aims the next program at the data area again.
    cmd(0x00);
    cmd(0x80);
    addr({0x00, 0x08, 0x00});
    in({0x5A});
    cmd(0x10);
    waitReady();
    EXPECT_EQ(chip->rawPage(8)[0], 0x5A);
    // Had the pointer still been on the spare area, 0x5A would be here and not at byte 0.
    EXPECT_EQ(chip->rawPage(8)[256], 0xFF);
}

TEST_F(NandChipTest, LargePageReadWithConfirmAndColumnChange)
{
    make(0xF1);  // 128 MiB, 2 KiB pages: 65536 pages, 2 column and 2 row cycles
    Bytes data = pattern(2048, 1), spare = pattern(64, 200);
    cmd(0x80);
    // Two column bytes, then the row: 0xC5 = 197 = 3 * 64 + 5.
    addr({0x00, 0x00, 0xC5, 0x00});  // block 3, page 5
    in(data);
    in(spare);
    cmd(0x10);
    waitReady();
    EXPECT_EQ(sched.now(), picosFromSeconds(250e-6));

    cmd(0x00);
    addr({0x00, 0x00, 0xC5, 0x00, 0x00});  // a third row cycle is ignored
    EXPECT_TRUE(chip->ready()) << "the read waits for its confirm";
    cmd(0x30);
    waitReady();
    EXPECT_EQ(out(2048), data);
    // 0x05 and 0xE0 move the column within the page already loaded, so there is no busy time to
    // wait for. 0x0828 = 2088 = 2048 + 40, which leaves 24 spare bytes.
    cmd(0x05);
    addr({0x28, 0x08});  // column 2088: spare byte 40
    cmd(0xE0);
    EXPECT_EQ(out(24), Bytes(spare.begin() + 40, spare.end()));
    EXPECT_EQ(out(1), Bytes{0xFF}) << "past the page register";
}

TEST_F(NandChipTest, SixteenBitChipMovesWordsAndCountsColumnsInWords)
{
    make(0xB1);  // 2 KiB pages, 16-bit
    Bytes spare = pattern(64, 9);
    cmd(0x80);
    // The column bytes give 0x0400 = 1024 words; taken as bytes, the data would land in the middle
    // of the data area.
    addr({0x00, 0x04, 0x02, 0x00});  // column 1024 words = byte 2048, page 2
    in(spare);
    cmd(0x10);
    waitReady();
    Bytes raw = chip->rawPage(2);
    EXPECT_EQ(Bytes(raw.begin() + 2048, raw.end()), spare);
    EXPECT_EQ(raw[0], 0xFF);

    cmd(0x00);
    // 0x0410 = 1040 words = byte 2080, 32 past the data area.
    addr({0x10, 0x04, 0x02, 0x00});  // word 1040: spare byte 32
    cmd(0x30);
    waitReady();
    EXPECT_EQ(chip->dataOut(), spare[32] | spare[33] << 8);
}

TEST_F(NandChipTest, ProgramOnlyClearsBitsAndEraseSetsTheWholeBlock)
{
    make(0x6E);  // 16 pages of 256 bytes a block
    auto program = [&](std::uint8_t page, std::uint8_t value) {
        cmd(0x80);
        addr({0x00, page, 0x00});
        in({value});
        cmd(0x10);
        waitReady();
    };
    program(0x21, 0x0F);
    program(0x21, 0xF5);
    // A program can turn ones into zeros but not back, so the cells end up as the AND of both
    // values: 0x0F & 0xF5 = 0x05.
    EXPECT_EQ(chip->rawPage(0x21)[0], 0x05);
    // Page 0x2F is the last of block 2 (pages 0x20 to 0x2F), which shows that the erase reaches
    // the block's end.
    program(0x2F, 0x00);

    cmd(0x60);
    // An erase takes row cycles and no column: page 0x20 / 16 = block 2.
    addr({0x20, 0x00});  // block 2
    cmd(0xD0);
    waitReady();
    // Three programs of 200 us and one erase of 2 ms, 2.6 ms in all.
    EXPECT_EQ(sched.now(), 3 * picosFromSeconds(200e-6) + picosFromSeconds(2e-3));
    for (std::uint64_t p : {0x20, 0x21, 0x2F}) EXPECT_EQ(chip->rawPage(p), Bytes(264, 0xFF)) << "page " << p;
    EXPECT_EQ(status(), 0xC0);
}

TEST_F(NandChipTest, ReadyBusyFollowsEachOperation)
{
    make(0x6E);
    cmd(0xFF);
    waitReady();
    cmd(0x00);
    addr({0x00, 0x00, 0x00});
    waitReady();
    // One false and one true for each operation, the reset and then the page read. The chip's
    // state at creation is not in the log.
    EXPECT_EQ(readyLog, (std::vector<bool>{false, true, false, true}));
    EXPECT_EQ(sched.now(), picosFromSeconds(5e-6) + picosFromSeconds(10e-6));
}

TEST_F(NandChipTest, FailedEraseAndProgramSetTheFailBitAndLeaveTheCells)
{
    make(0x6E);
    cmd(0x80);
    addr({0x00, 0x10, 0x00});
    in({0x00});
    cmd(0x10);
    waitReady();

    // Block 1, one time. Page 0x10 is its first page.
    chip->failErase(1, 1);
    cmd(0x60);
    addr({0x10, 0x00});
    cmd(0xD0);
    waitReady();
    // 0xC1 is 0xC0 (ready, not protected) with the fail bit, bit 0.
    EXPECT_EQ(status(), 0xC1);
    EXPECT_EQ(chip->rawPage(0x10)[0], 0x00) << "a failed erase leaves the block";
    cmd(0x60);
    addr({0x10, 0x00});
    cmd(0xD0);
    waitReady();
    EXPECT_EQ(status(), 0xC0) << "one failure only";
    EXPECT_EQ(chip->rawPage(0x10)[0], 0xFF);

    // Given no count, the failure repeats; the loop sees it twice and the cells stay erased.
    chip->failProgram(0x11);
    for (int i = 0; i < 2; ++i) {
        cmd(0x80);
        addr({0x00, 0x11, 0x00});
        in({0x12});
        cmd(0x10);
        waitReady();
        EXPECT_EQ(status(), 0xC1);
    }
    EXPECT_EQ(chip->rawPage(0x11)[0], 0xFF);

    chip->failProgram(0x12, 1, true);
    cmd(0x80);
    addr({0x00, 0x12, 0x00});
    in({0x34});
    cmd(0x10);
    waitReady();
    EXPECT_EQ(status(), 0xC1);
    EXPECT_EQ(chip->rawPage(0x12)[0], 0x34) << "reported failed, programmed all the same";
}

TEST_F(NandChipTest, StatusWhileBusyShowsTheFailBitOfTheLastFinishedOperation)
{
    make(0x6E);
    // Leaves the chip busy on purpose, so that status can be read before the operation ends.
    auto program = [this](std::uint8_t page) {
        cmd(0x80);
        addr({0x00, page, 0x00});
        in({0x5A});
        cmd(0x10);
    };
    chip->failProgram(0x21, 1);
    program(0x21);
    EXPECT_EQ(status(), 0x80) << "busy; the failing program has not finished";
    waitReady();
    EXPECT_EQ(status(), 0xC1);
    program(0x22);
    // The fail bit changes when a program or erase finishes, not when the next one starts: page
    // 0x21's failure shows until page 0x22 is done.
    EXPECT_EQ(status(), 0x81) << "busy; the last finished program failed";
    waitReady();
    EXPECT_EQ(status(), 0xC0);

    chip->failErase(3, 1);
    cmd(0x60);
    addr({0x30, 0x00});
    cmd(0xD0);
    EXPECT_EQ(status(), 0x80) << "busy; the failing erase has not finished";
    waitReady();
    EXPECT_EQ(status(), 0xC1);
    cmd(0x00);
    addr({0x00, 0x21, 0x00});
    // The failed erase remains the last program or erase, so its result outlasts the read.
    EXPECT_EQ(status(), 0x81) << "a page read keeps the fail bit";
    waitReady();
    EXPECT_EQ(status(), 0xC1);
}

TEST_F(NandChipTest, ANeverReadyChipStaysBusy)
{
    make(0x6E);
    chip->setNeverReady(true);
    EXPECT_FALSE(chip->ready());
    // The line drops at once, with no operation started, and is reported once.
    EXPECT_EQ(readyLog, (std::vector<bool>{false}));
    cmd(0xFF);
    // waitReady() cannot be used here, as it expects the chip to become ready; a whole second is
    // far beyond the 5 us a reset takes.
    sched.advanceTo(picosFromSeconds(1));
    EXPECT_FALSE(chip->ready());
    EXPECT_EQ(status() & 0x40, 0);
}

TEST_F(NandChipTest, FlipsShowOnEveryReadAndAreNotStored)
{
    make(0x6E);
    // Takes a page, a byte offset within page and spare area, and a mask of bits to invert: 0xFF ^
    // 0x04 = 0xFB. An empty page means all pages.
    chip->flipOnRead(3, 0x10, 0x04);
    chip->flipOnRead({}, 0x105, 0x01);  // spare byte 5 of every page
    // The second round would show 0xFF again if the first had toggled the stored cells.
    for (int round = 0; round < 2; ++round) {
        cmd(0x00);
        addr({0x00, 0x03, 0x00});
        waitReady();
        Bytes page = out(264);
        EXPECT_EQ(page[0x10], 0xFB);
        EXPECT_EQ(page[0x105], 0xFE);
        EXPECT_EQ(page[0x11], 0xFF);
    }
    cmd(0x00);
    addr({0x00, 0x04, 0x00});
    waitReady();
    Bytes other = out(264);
    EXPECT_EQ(other[0x10], 0xFF);
    EXPECT_EQ(other[0x105], 0xFE);
    // The raw page bypasses the flips, so the erased cells show through.
    EXPECT_EQ(chip->rawPage(3), Bytes(264, 0xFF));
}

TEST_F(NandChipTest, FactoryMarkerSitsInTheFirstPagesSpareArea)
{
    make(0x6E);
    chip->markBad(2);
    // Block 2 starts at page 2 * 16 = 32. The small-page marker is spare byte 5; the large-page
    // chip below has it in spare byte 0, at offset 2048.
    EXPECT_EQ(chip->rawPage(32)[256 + 5], 0x00);
    EXPECT_EQ(chip->rawPage(33)[256 + 5], 0xFF);
    make(0xF1);
    chip->markBad(1);
    EXPECT_EQ(chip->rawPage(64)[2048], 0x00);
}

TEST_F(NandChipTest, TheFileHoldsPagesWithTheirSpareAreasAndIsCreatedErased)
{
    std::filesystem::path file = test::tempPath("nand_chip_model.bin");
    // A file left by an earlier run would be taken as the chip's content, so it has to go before
    // make().
    std::filesystem::remove(file);
    make(0x6E, {}, file.string());
    // 1 MiB in 256-byte pages is 4096 pages, each stored with its 8 spare bytes.
    EXPECT_EQ(std::filesystem::file_size(file), 4096u * 264);
    cmd(0x80);
    addr({0x02, 0x05, 0x00});  // page 5, column 2
    in({0x12, 0x34});
    cmd(0x10);
    waitReady();
    // Destroys the chip before its file is read, so that what it wrote is in the file.
    chip.reset();

    std::ifstream f(file, std::ios::binary);
    Bytes all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_EQ(all.size(), 4096u * 264);
    EXPECT_EQ(all[5 * 264 + 2], 0x12);
    EXPECT_EQ(all[5 * 264 + 3], 0x34);
    // With the two programmed bytes set back to 0xFF, one comparison proves that the rest of the
    // file is untouched.
    all[5 * 264 + 2] = all[5 * 264 + 3] = 0xFF;
    EXPECT_EQ(all, Bytes(4096u * 264, 0xFF));

    make(0x6E, {}, file.string());
    EXPECT_EQ(chip->rawPage(5)[3], 0x34) << "an existing file is the chip's content";
    chip.reset();
    // The size of an existing file must fit the chip; it is neither grown nor replaced.
    EXPECT_THROW(make(0x64, {}, file.string()), std::runtime_error) << "a 2 MiB chip in a 1 MiB file";
    std::filesystem::remove(file);
}

TEST_F(NandChipTest, AFileCutShortFailsTheNextOperationThatTouchesItAndIsNotWrittenAgain)
{
    // Each operation on a chip whose file another program has cut to its
    // first block: an error that names the file, and the file as it was left.
    std::filesystem::path file = test::tempPath("nand_chip_cut.bin");
    // Each operation aims at block 2, past the 16 pages that remain, and none advances time, so
    // the error has to come from the bus cycle or call itself.
    struct Case {
        const char* name;
        std::function<void()> operation;
    } cases[] = {
        {"page read", [this] { cmd(0x00), addr({0x00, 0x20, 0x00}); }},
        {"program", [this] { cmd(0x80), addr({0x00, 0x20, 0x00}), in({0x00}), cmd(0x10); }},
        {"erase", [this] { cmd(0x60), addr({0x20, 0x00}), cmd(0xD0); }},
        {"factory marker", [this] { chip->markBad(2); }},
    };
    for (const Case& c : cases) {
        // Each case starts from a newly created full-size file, not the one cut by the case
        // before.
        std::filesystem::remove(file);
        make(0x6E, {}, file.string());
        // Cut while the chip is using it: 16 pages of 264 bytes leave 4224, the number the message
        // must name.
        std::filesystem::resize_file(file, 16 * 264);
        try {
            c.operation();
            // Reached only if the operation returned; the catch block handles the expected path.
            ADD_FAILURE() << c.name << ": no error";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("NAND file " + file.string() + ": the file shrank to 4224 of its 1081344 bytes"),
                      std::string::npos)
                << c.name << ": " << e.what();
        }
        // Checked while the chip still exists: the failed operation must not have extended the
        // file again.
        EXPECT_EQ(std::filesystem::file_size(file), 16u * 264) << c.name;
    }
    chip.reset();
    std::filesystem::remove(file);
}

}  // namespace
}  // namespace kv32
