// Serial and paged serial flash devices of the SPI flash socket, driven byte by
// byte as the SPI controller drives them: identification of every row, status
// and write-enable latch, protection and its lock, program and erase with
// their busy times, the paged address split, the backing file, and the faults.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>

#include <unistd.h>

#include "../common/temp_files.hpp"
#include "board/spi_flash.hpp"

namespace kv32 {
namespace {

// Checks the flash models through the byte exchange of the SPI bus and through direct access to
// their contents. `command()` frames one exchange, and everything else is built on it: the serial
// and paged fixtures add helpers that assemble opcodes and addresses. Time is a plain value passed
// with each command, so a test ends a busy period by moving it to `busyUntil()`. The tables of
// rows are the expected identity and geometry of the models, and their order matters for the paged
// ones. The last tests cover the socket and the contents kept in a file.
constexpr Picos us(double v) { return picosFromSeconds(v / 1e6); }

// One command: chip select asserted at `now`, the bytes exchanged, chip
// select released. Returns what the device drove.
std::vector<std::uint8_t> command(SpiDevice& d, Picos now, std::vector<std::uint8_t> out)
{
    // Selecting and deselecting at the same instant makes a command take no time, so busy times
    // are measured exactly from `now`.
    d.select(now);
    std::vector<std::uint8_t> in;
    // The bus sends and receives at once, so the answer is as long as the command. The byte at
    // index 0 was driven while the opcode was still going out, and the reply to a one-byte opcode
    // starts at index 1.
    for (std::uint8_t b : out) in.push_back(d.exchange(b));
    d.deselect(now);
    return in;
}

// Lengthens a command by n equal bytes, either data to program or filler that clocks out a read.
std::vector<std::uint8_t> withData(std::vector<std::uint8_t> head, std::size_t n, std::uint8_t fill)
{
    head.insert(head.end(), n, fill);
    return head;
}

std::unique_ptr<SpiFlashDevice> device(const char* name)
{
    std::unique_ptr<SpiFlashDevice> d = makeSpiFlash(name);
    // An ASSERT cannot be used in a function that returns a value, so an unknown name is recorded
    // here and the null pointer is returned for the caller to check.
    EXPECT_NE(d, nullptr) << name;
    return d;
}

// ---------------------------------------------------------------------------
// Serial flash

struct SerialRow {
    const char* name;
    // For W25X40 the bus carries EF, 30, 13, which is written here as 0x1330EF.
    std::uint32_t jedecId;  // first byte lowest
    std::uint32_t size;
};

// The identifier of the maker's rows: its manufacturer code, then the
// device bytes high one first.
constexpr std::uint32_t maker(std::uint32_t device)
{
    // Swaps the two device bytes into bus order. A device number 0x1234 puts 0x12 in bits 15 to 8
    // and 0x34 in bits 23 to 16, above the manufacturer code.
    return (KV32_JEDEC_MANUFACTURER_ID & 0xFF) | (((device >> 8) & 0xFF) << 8) | ((device & 0xFF) << 16);
}

const SerialRow kSerialRows[] = {
    {"VR58QB", maker(KV32_VR58QB_DEVICE_ID), 0x100000}, {"VR58QA", maker(KV32_VR58QA_DEVICE_ID), 0x200000},
    {"VR58QC", maker(KV32_VR58QC_DEVICE_ID), 0x200000}, {"VR58QD", maker(KV32_VR58QD_DEVICE_ID), 0x800000},
    {"M25P05", 0x102020, 0x10000},     {"M25P10", 0x112020, 0x20000},    {"M25P20", 0x122020, 0x40000},
    {"M25P40", 0x132020, 0x80000},     {"M25P80", 0x142020, 0x100000},   {"M25P16", 0x152020, 0x200000},
    {"M25P32", 0x162020, 0x400000},    {"M25P64", 0x172020, 0x800000},   {"W25X10", 0x1130EF, 0x20000},
    {"W25X20", 0x1230EF, 0x40000},     {"W25X40", 0x1330EF, 0x80000},    {"W25X80", 0x1430EF, 0x100000},
    {"MX25L512", 0x1020C2, 0x10000},   {"MX25L3205", 0x1620C2, 0x400000}, {"MX25L6405", 0x1720C2, 0x800000},
    {"SST25VF512", 0x0048BF, 0x10000},
};

TEST(SerialFlashModel, EveryRowAnswersItsJedecIdentifierAndHasItsSize)
{
    // Compares the counts, so a model added without a row here fails the test.
    EXPECT_EQ(serialFlashModels().size(), std::size(kSerialRows));
    for (const SerialRow& r : kSerialRows) {
        auto d = device(r.name);
        ASSERT_NE(d, nullptr);
        std::vector<std::uint8_t> in = command(*d, 0, {0x9F, 0, 0, 0, 0});
        // Rebuilds the identifier with the first byte lowest, as the table has it, skipping the
        // byte received during the opcode.
        std::uint32_t id = in[1] | (in[2] << 8) | (in[3] << 16);
        EXPECT_EQ(id, r.jedecId) << r.name;
        EXPECT_EQ(in[4], 0xFF) << r.name << ": three bytes only";
        EXPECT_EQ(d->store().size(), r.size) << r.name;
        // The last byte is looked at, which also shows that the contents reach up to the full
        // size.
        EXPECT_EQ(d->store().data()[r.size - 1], 0xFF) << r.name << " starts erased";
    }
}

TEST(SerialFlashModel, NamesAreCaseInsensitiveAndUnknownNamesGiveNoDevice)
{
    auto d = makeSpiFlash("m25p80");
    ASSERT_NE(d, nullptr);
    // The device reports the table's spelling of its name, not the one it was asked for.
    EXPECT_STREQ(d->name(), "M25P80");
    // A paged device's name passes through the same function and the same case rule.
    ASSERT_NE(makeSpiFlash("kp63ra"), nullptr);
    EXPECT_EQ(makeSpiFlash("M25P81"), nullptr);
    EXPECT_EQ(makeSpiFlash(""), nullptr);
}

class SerialFlashTest : public ::testing::Test {
protected:
    std::unique_ptr<SpiFlashDevice> owned = device("M25P40");
    // Bound to the object held by `owned`, which must therefore be declared first. The cast holds
    // because M25P40 is one of the serial rows.
    SerialFlash& f = static_cast<SerialFlash&>(*owned);
    // The time at which all helpers issue their commands. They do not advance it, so successive
    // calls happen at the same instant until a test or waitReady() moves it.
    Picos t = us(10);

    // The answer comes in the byte after the opcode. Bit 0 is busy, bit 1 the write-enable latch,
    // bits 2 and 3 protection, bit 5 the program error and bit 7 the lock.
    std::uint8_t status() { return command(f, t, {0x05, 0})[1]; }
    void writeEnable() { command(f, t, {0x06}); }
    void writeStatus(std::uint8_t v)
    {
        // A status write without the latch set is ignored, so it is set first.
        writeEnable();
        command(f, t, {0x01, v});
    }
    std::vector<std::uint8_t> read(std::uint32_t a, std::size_t n)
    {
        // The address goes out high byte first. The four bytes received during opcode and address
        // are dropped, which leaves the n data bytes.
        auto in = command(f, t, withData({0x03, std::uint8_t(a >> 16), std::uint8_t(a >> 8), std::uint8_t(a)}, n, 0));
        return {in.begin() + 4, in.end()};
    }
    void program(std::uint32_t a, std::vector<std::uint8_t> data)
    {
        // Returns with the device still busy; a test that wants to see the result calls
        // waitReady() first.
        writeEnable();
        std::vector<std::uint8_t> c = {0x02, std::uint8_t(a >> 16), std::uint8_t(a >> 8), std::uint8_t(a)};
        c.insert(c.end(), data.begin(), data.end());
        command(f, t, c);
    }
    // Taking the maximum keeps time from running backwards when the device has long been ready.
    void waitReady() { t = std::max(t, f.busyUntil()); }
};

TEST_F(SerialFlashTest, WriteEnableSetsTheLatchAndEveryWriteCommandClearsIt)
{
    EXPECT_EQ(status(), 0x00);
    writeEnable();
    EXPECT_EQ(status(), 0x02);
    command(f, t, {0x02, 0, 0, 0, 0x55});  // page program
    waitReady();
    EXPECT_EQ(status(), 0x00);
    writeEnable();
    command(f, t, {0x01, 0x00});  // write status
    // Read at the same instant as the write: the latch is clear and the busy bit is not set, so a
    // status write takes no time here.
    EXPECT_EQ(status(), 0x00);
    // A write enable followed by more bytes is no write enable.
    command(f, t, {0x06, 0x00});
    EXPECT_EQ(status(), 0x00);
}

TEST_F(SerialFlashTest, PageProgramNeedsTheLatchClearsBitsOnlyAndIsBusyForItsTime)
{
    command(f, t, {0x02, 0x00, 0x01, 0x00, 0x12});  // no write enable: ignored
    EXPECT_EQ(read(0x100, 1)[0], 0xFF);

    program(0x100, {0xF0, 0x3C});
    EXPECT_EQ(status() & 0x01, 0x01) << "busy right after the release";
    EXPECT_EQ(read(0x100, 2), (std::vector<std::uint8_t>{0xFF, 0xFF})) << "a read while busy is ignored";
    // The end of the busy time is exclusive: one picosecond earlier the device is still busy, and
    // at `end` itself it is ready.
    Picos end = t + us(700);
    EXPECT_EQ(f.busyUntil(), end);
    t = end - 1;
    EXPECT_EQ(status() & 0x01, 0x01);
    t = end;
    EXPECT_EQ(status() & 0x01, 0x00);
    EXPECT_EQ(read(0x100, 3), (std::vector<std::uint8_t>{0xF0, 0x3C, 0xFF}));

    // Programming ANDs new data into the old: 0xF0 with 0x0F gives 0x00, and 0x3C with 0xFF stays
    // 0x3C.
    program(0x100, {0x0F, 0xFF});
    waitReady();
    EXPECT_EQ(read(0x100, 2), (std::vector<std::uint8_t>{0x00, 0x3C})) << "programming only clears bits";
}

TEST_F(SerialFlashTest, PageProgramWrapsWithinThePageAndKeepsTheLast256Bytes)
{
    std::vector<std::uint8_t> data;
    for (unsigned i = 0; i < 4; ++i) data.push_back(std::uint8_t(0xA0 + i));
    // A page is 256 bytes. After 0x2FF the address goes back to 0x200 and does not go on to 0x300.
    program(0x2FE, data);  // offsets 0xFE, 0xFF, then 0x00, 0x01 of page 2
    waitReady();
    EXPECT_EQ(read(0x2FE, 2), (std::vector<std::uint8_t>{0xA0, 0xA1}));
    EXPECT_EQ(read(0x200, 2), (std::vector<std::uint8_t>{0xA2, 0xA3}));
    EXPECT_EQ(read(0x300, 1)[0], 0xFF) << "the next page is untouched";

    std::vector<std::uint8_t> long_(300);
    // The first 44 bytes are zeros that later bytes must replace. Had they been programmed as
    // well, the AND would leave 0x00 at offsets 0 to 43.
    for (unsigned i = 0; i < 300; ++i) long_[i] = std::uint8_t(i < 44 ? 0x00 : 0xFF - (i & 0x0F));
    program(0x400, long_);
    waitReady();
    // Bytes 256 to 299 landed at offsets 0 to 43 over bytes 0 to 43.
    EXPECT_EQ(read(0x400, 1)[0], 0xFF - (256 & 0x0F));
    // Byte 299 has 11 in its low four bits, so 0xF4 is expected at offset 43. Byte 44, at the next
    // offset, was not overwritten and gives 0xF3.
    EXPECT_EQ(read(0x400 + 43, 1)[0], 0xFF - (299 & 0x0F));
    EXPECT_EQ(read(0x400 + 44, 1)[0], 0xFF - (44 & 0x0F));
}

TEST_F(SerialFlashTest, ReadRunsOnAcrossTheEndAndAddressesWrapAtTheSize)
{
    f.store().data()[0x7FFFF] = 0x11;
    f.store().data()[0] = 0x22;
    EXPECT_EQ(read(0x7FFFF, 2), (std::vector<std::uint8_t>{0x11, 0x22}));
    // The device has 0x80000 bytes, so 0xFFFFFF comes down to 0x7FFFF, the last one.
    EXPECT_EQ(read(0xFFFFFF, 1)[0], 0x11) << "24-bit address modulo 512 KiB";
}

TEST_F(SerialFlashTest, ChipEraseErasesEverythingAndIsBusyForItsTime)
{
    // A programmed zero serves as a marker: it must survive the erase without write enable and be
    // gone after the valid one.
    program(0x1234, {0x00});
    waitReady();
    command(f, t, {0xC7});  // no write enable
    EXPECT_EQ(read(0x1234, 1)[0], 0x00);
    writeEnable();
    command(f, t, {0xC7});
    // This device holds half a MiB and is charged for a whole one.
    EXPECT_EQ(f.busyUntil(), t + picosFromSeconds(0.25)) << "0.25 s a MiB, at least one MiB's";
    waitReady();
    EXPECT_EQ(read(0x1234, 1)[0], 0xFF);
    EXPECT_EQ(status(), 0x00);
}

TEST_F(SerialFlashTest, ProtectionRefusesProgramAndEraseUntilCleared)
{
    struct Case {
        // 0x0C are the protection bits and 0x80 is the lock. While the lock is set, a status write
        // may change the lock but not the protection bits, so 0x8C takes two writes of 0x00 to
        // clear.
        std::uint8_t powerUp;
        std::uint8_t afterOneWrite;
        std::uint8_t afterTwoWrites;
    } cases[] = {
        {0x04, 0x00, 0x00},  // protected: one status write clears it
        {0x0C, 0x00, 0x00},
        {0x8C, 0x0C, 0x00},  // locked: the first write only unlocks
        {0x80, 0x00, 0x00},  // locked, unprotected
    };
    for (const Case& c : cases) {
        auto d = device("M25P40");
        SerialFlash& s = static_cast<SerialFlash&>(*d);
        s.setProtection(c.powerUp);
        // Time stands still for the whole case. That works because refused commands and status
        // writes leave the device ready at once.
        Picos now = 0;
        auto st = [&] { return command(s, now, {0x05, 0})[1]; };
        ASSERT_EQ(st(), c.powerUp);
        if (c.powerUp & 0x0C) {
            command(s, now, {0x06});
            command(s, now, {0x02, 0, 0, 0, 0x00});
            command(s, now, {0x06});
            // Puts a zero straight into the contents, so that an erase carried out by mistake
            // would show as 0xFF.
            s.store().data()[5] = 0x00;
            command(s, now, {0xC7});
            EXPECT_EQ(s.store().data()[0], 0xFF) << "no program while protected";
            EXPECT_EQ(s.store().data()[5], 0x00) << "no erase while protected";
            EXPECT_FALSE(s.busyAt(now));
        }
        // The refused erase has used up the latch. Were it still set, this write would take effect
        // and the status would differ from the power-up value.
        command(s, now, {0x01, 0x00});  // without write enable: nothing
        EXPECT_EQ(st(), c.powerUp);
        command(s, now, {0x06});
        command(s, now, {0x01, 0x00});
        EXPECT_EQ(st(), c.afterOneWrite) << int(c.powerUp);
        command(s, now, {0x06});
        command(s, now, {0x01, 0x00});
        EXPECT_EQ(st(), c.afterTwoWrites) << int(c.powerUp);
    }
}

TEST_F(SerialFlashTest, StatusWriteSetsProtectionAndLock)
{
    writeStatus(0x8C);
    EXPECT_EQ(status(), 0x8C);
    // Writes the lock bit with the protection bits at zero; the lock stays and the protection bits
    // keep their old value.
    writeStatus(0x80);  // locked: protection stays
    EXPECT_EQ(status(), 0x8C);
}

TEST_F(SerialFlashTest, FaultsProgramErrorStaysBusyAndProtectionThatWillNotClear)
{
    f.faults().programError = true;
    program(0x10, {0x00});
    waitReady();
    // The whole status is compared, so the busy bit and the latch must be clear beside the error
    // bit.
    EXPECT_EQ(status(), 0x20);
    EXPECT_EQ(read(0x10, 1)[0], 0xFF) << "a failed program programs nothing";
    f.faults().programError = false;
    program(0x10, {0x00});
    waitReady();
    EXPECT_EQ(status(), 0x00) << "the next program clears the error bit";

    // Sets the protection bits directly, without the command path whose failure is tested next.
    f.setProtection(0x0C);
    f.faults().protectionStuck = true;
    writeStatus(0x00);
    EXPECT_EQ(status(), 0x0C);

    // Clears the protection again, or the program below would be refused and the device would not
    // become busy.
    f.setProtection(0x00);
    f.faults().staysBusy = true;
    program(0x20, {0x00});
    EXPECT_EQ(f.busyUntil(), kNever);
    t += picosFromSeconds(100);
    EXPECT_EQ(status() & 0x01, 0x01);
}

TEST_F(SerialFlashTest, StuckBitsReadZeroWhateverIsProgrammed)
{
    // The entry is a mask of bits for one address. Address 17 is erased, and 0xFF without 0x04
    // reads as 0xFB, while its neighbours are unaffected.
    f.faults().stuckAtZero[17] = 0x04;
    EXPECT_EQ(read(16, 3), (std::vector<std::uint8_t>{0xFF, 0xFB, 0xFF}));
}

TEST_F(SerialFlashTest, CommandRecordKeepsTheBytesSentAndTheLength)
{
    f.recordCommands(true);
    command(f, t, withData({0x03, 0x01, 0x02, 0x03}, 40, 0xEE));
    ASSERT_EQ(f.commands().size(), 1u);
    // The length counts all 4 + 40 bytes sent, although the bytes kept stop at kHeadBytes.
    EXPECT_EQ(f.commands()[0].length, 44u);
    EXPECT_EQ(f.commands()[0].head.size(), SpiCommandRecord::kHeadBytes);
    EXPECT_EQ(f.commands()[0].head[3], 0x03);
    EXPECT_EQ(f.commands()[0].at, t);

    // Cleared during a command: the rest of it is kept.
    f.select(t);
    f.exchange(0x05);
    // Clearing while chip select is still asserted drops the opcode already recorded. The byte
    // that follows starts a new record, so its length is 1.
    f.clearCommands();
    f.exchange(0x00);
    f.deselect(t);
    ASSERT_EQ(f.commands().size(), 1u);
    EXPECT_EQ(f.commands()[0].length, 1u);
}

// ---------------------------------------------------------------------------
// Paged serial flash

struct PagedRow {
    const char* name;
    std::uint32_t pages, pageSize;
    // Width of the byte offset in a device address: 264 bytes need 9 bits. The codes from 264 to
    // 511 are left over, which is why a device address is not a linear one.
    unsigned offsetBits;
    // Without the ready bit 0x80, which is added on top when the device is idle.
    std::uint8_t density;
};

const PagedRow kPagedRows[] = {
    {"KP63RA", 512, 264, 9, 0x0C},     {"KP63RB", 1024, 264, 9, 0x14},   {"KP63RC", 2048, 264, 9, 0x1C},
    {"KP63RD", 4096, 264, 9, 0x24},    {"KP63RE", 4096, 528, 10, 0x2C},  {"KP63RF", 8192, 528, 10, 0x34},
    {"KP63RG", 8192, 1056, 11, 0x3C},  {"KP63RH", 16384, 1056, 11, 0x10}, {"KP63RJ", 16384, 2112, 12, 0x18},
    {"KP63RK", 32768, 2112, 12, 0x20},
};

// The command bytes of a device address: three on devices of fewer than
// 16384 pages, four on the others.
std::vector<std::uint8_t> addressed(const PagedRow& r, std::uint8_t op, std::uint32_t page, std::uint32_t offset)
{
    // The page number is shifted, not multiplied by the page size. Page 3 of KP63RA is 3 << 9 =
    // 0x600, sent as 00 06 00, while its contents start at 3 x 264 = 792.
    std::uint32_t a = (page << r.offsetBits) + offset;
    if (r.pages < 16384) return {op, std::uint8_t(a >> 16), std::uint8_t(a >> 8), std::uint8_t(a)};
    return {op, std::uint8_t((a >> 24) & 0x0F), std::uint8_t(a >> 16), std::uint8_t(a >> 8), std::uint8_t(a)};
}

TEST(PagedFlashModel, EveryRowAnswersItsDensityReadyAndIdentificationBytes)
{
    EXPECT_EQ(pagedFlashModels().size(), std::size(kPagedRows));
    // The second identification byte is 0x20 plus the position in the table, so the rows must keep
    // their order.
    std::uint8_t row = 0;
    for (const PagedRow& r : kPagedRows) {
        auto d = device(r.name);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(command(*d, 0, {0xD7, 0, 0})[1], 0x80 | r.density) << r.name;
        EXPECT_EQ(command(*d, 0, {0xD7, 0, 0})[2], 0x80 | r.density) << r.name << ": the status repeats";
        std::vector<std::uint8_t> id = command(*d, 0, {0x9F, 0, 0, 0, 0, 0});
        EXPECT_EQ(id, (std::vector<std::uint8_t>{0xFF, KV32_JEDEC_MANUFACTURER_ID & 0xFF, std::uint8_t(0x20 + row), 0, 0, 0xFF}))
            << r.name;
        EXPECT_EQ(d->store().size(), std::size_t(r.pages) * r.pageSize) << r.name;
        ++row;
    }
}

// Every row: a page erased and programmed through the buffer lands at
// page x pageSize in the contents, and a continuous read from inside the
// page runs on into the next page.
TEST(PagedFlashModel, ProgramEraseAndReadFollowThePageAndOffsetSplitOfEveryRow)
{
    for (const PagedRow& r : kPagedRows) {
        auto d = device(r.name);
        std::uint8_t* mem = d->store().data();
        // The last page but one uses the high address bits and still has a page behind it for the
        // read to run into.
        std::uint32_t page = r.pages - 2;
        Picos t = 0;
        auto wait = [&] { t = std::max(t, d->busyUntil()); };

        std::vector<std::uint8_t> prog = addressed(r, 0x82, page, 0);
        // Fills the whole page with its offsets modulo 256, so a byte's value tells where it
        // belongs.
        for (std::uint32_t i = 0; i < r.pageSize; ++i) prog.push_back(std::uint8_t(i));
        command(*d, t, prog);
        EXPECT_EQ(command(*d, t, {0xD7, 0})[1] & 0x80, 0) << r.name << ": busy after a program";
        wait();
        // Contents are packed without gaps: page 510 of KP63RA starts at 510 x 264 = 134640.
        std::size_t base = std::size_t(page) * r.pageSize;
        EXPECT_EQ(mem[base + 5], 5) << r.name;
        EXPECT_EQ(mem[base + r.pageSize - 1], std::uint8_t(r.pageSize - 1)) << r.name;
        EXPECT_EQ(mem[base - 1], 0xFF) << r.name;
        EXPECT_EQ(mem[base + r.pageSize], 0xFF) << r.name;

        std::vector<std::uint8_t> rd = addressed(r, 0xE8, page, r.pageSize - 2);
        // Four filler bytes follow the address before data comes out. The first data byte is thus
        // at index 8 with three address bytes and at index 9 with four.
        std::size_t head = rd.size() + 4;
        rd.resize(head + 3, 0);
        // Marks the next page only after the checks above have found it untouched. The mark then
        // proves both that the read runs on and that the erase stops at the page.
        mem[base + r.pageSize] = 0x5A;  // first byte of the next page
        std::vector<std::uint8_t> in = command(*d, t, rd);
        EXPECT_EQ(in[head], std::uint8_t(r.pageSize - 2)) << r.name;
        EXPECT_EQ(in[head + 1], std::uint8_t(r.pageSize - 1)) << r.name;
        EXPECT_EQ(in[head + 2], 0x5A) << r.name << ": on into the next page";

        command(*d, t, addressed(r, 0x81, page, 0));
        wait();
        EXPECT_EQ(mem[base + 5], 0xFF) << r.name;
        EXPECT_EQ(mem[base + r.pageSize], 0x5A) << r.name << ": only the page is erased";
    }
}

class PagedFlashTest : public ::testing::Test {
protected:
    // Must stay the row of the device made below, because addressed() takes the address layout
    // from it.
    const PagedRow& row = kPagedRows[0];  // 264-byte pages, 9 offset bits
    std::unique_ptr<SpiFlashDevice> owned = device("KP63RA");
    PagedFlash& f = static_cast<PagedFlash&>(*owned);
    Picos t = 0;
    void wait() { t = std::max(t, f.busyUntil()); }
};

TEST_F(PagedFlashTest, BusyTimesAndOnlyTheStatusReadWhileBusy)
{
    command(f, t, addressed(row, 0x81, 3, 0));
    EXPECT_EQ(f.busyUntil(), t + us(1000));
    // The density with the ready bit 0x80 clear; the same read gives 0x8C once the erase is over.
    EXPECT_EQ(command(f, t, {0xD7, 0})[1], 0x0C);
    EXPECT_EQ(command(f, t, {0x9F, 0})[1], 0xFF) << "ignored while busy";
    command(f, t, {0x84, 0, 0, 0, 0x00});  // buffer write while busy: ignored
    // The buffer starts as 0xFF, so an accepted write of 0x00 would show.
    EXPECT_EQ(f.buffer()[0], 0xFF);
    t = f.busyUntil();
    EXPECT_EQ(command(f, t, {0xD7, 0})[1], 0x8C);

    command(f, t, addressed(row, 0x88, 3, 0));
    EXPECT_EQ(f.busyUntil(), t + us(500)) << "program without erase";
    wait();
    command(f, t, addressed(row, 0x83, 3, 0));
    EXPECT_EQ(f.busyUntil(), t + us(1000)) << "program with erase";
}

TEST_F(PagedFlashTest, BufferWriteAndBufferToPageWithAndWithoutErase)
{
    std::uint8_t* mem = f.store().data();
    std::vector<std::uint8_t> w = addressed(row, 0x84, 0, 262);
    // The page ends at offset 263, so the third byte wraps to the start of the buffer.
    w.insert(w.end(), {0x11, 0x22, 0x33});  // offsets 262, 263, then 0
    command(f, t, w);
    EXPECT_EQ(f.buffer()[262], 0x11);
    EXPECT_EQ(f.buffer()[263], 0x22);
    EXPECT_EQ(f.buffer()[0], 0x33);

    // The old 0x0F tells the two commands apart: without erase 0x0F AND 0x11 leaves 0x01, and with
    // erase the page takes the buffer's 0x11 unchanged.
    mem[7 * 264 + 262] = 0x0F;
    command(f, t, addressed(row, 0x88, 7, 0));  // without erase: AND
    wait();
    EXPECT_EQ(mem[7 * 264 + 262], 0x01);
    EXPECT_EQ(mem[7 * 264], 0x33);
    command(f, t, addressed(row, 0x83, 7, 0));  // with erase
    wait();
    EXPECT_EQ(mem[7 * 264 + 262], 0x11);
}

TEST_F(PagedFlashTest, AddressSplitLinearAddress264IsPageOneAndOffsetsWrapInThePage)
{
    std::uint8_t* mem = f.store().data();
    mem[264] = 0xA1;  // page 1, offset 0
    mem[263] = 0xB2;  // page 0, offset 263
    auto pageRead = [&](std::uint32_t a) {
        // Opcode, three address bytes and four filler bytes come before the data, which starts at
        // index 8; two bytes are read.
        std::vector<std::uint8_t> c = {0xD2, std::uint8_t(a >> 16), std::uint8_t(a >> 8), std::uint8_t(a), 0, 0, 0, 0, 0, 0};
        return command(f, t, c);
    };
    // 0x200 is 1 << 9, page 1 at offset 0, and that is byte 264 of the contents.
    EXPECT_EQ(pageRead(0x200)[8], 0xA1);
    std::vector<std::uint8_t> in = pageRead(0x107);
    EXPECT_EQ(in[8], 0xB2);
    // Running on instead would give the 0xA1 of page 1, while byte 0 is still erased.
    EXPECT_EQ(in[9], mem[0]) << "a page read wraps within the page";
}

TEST_F(PagedFlashTest, ContinuousReadRunsFromTheLastPageBackToTheFirst)
{
    std::uint8_t* mem = f.store().data();
    mem[512 * 264 - 1] = 0x77;
    mem[0] = 0x66;
    // Page 511 at offset 263 is the last byte of the device, so the second byte read has to come
    // from page 0.
    std::vector<std::uint8_t> c = addressed(row, 0xE8, 511, 263);
    c.resize(c.size() + 4 + 2, 0);
    std::vector<std::uint8_t> in = command(f, t, c);
    EXPECT_EQ(in[8], 0x77);
    EXPECT_EQ(in[9], 0x66);
}

TEST_F(PagedFlashTest, StaysBusyFault)
{
    f.faults().staysBusy = true;
    command(f, t, addressed(row, 0x81, 0, 0));
    t += picosFromSeconds(100);
    EXPECT_EQ(command(f, t, {0xD7, 0})[1], 0x0C);
}

TEST(PagedFlashModel, FourAddressByteRowsTakeEightBytesForThePageRead)
{
    auto d = device("KP63RJ");
    // 20000 modulo 16384 is 3616, so the byte is placed in that page at offset 100.
    d->store().data()[std::size_t(20000 % 16384) * 2112 + 100] = 0x42;
    std::uint32_t a = (20000u << 12) + 100;  // page numbers modulo the page count
    // After four address bytes this read takes three filler bytes, so its data starts at index 8
    // as on the smaller devices. The continuous read 0xE8 takes four after either address length.
    std::vector<std::uint8_t> c = {0xD2, std::uint8_t((a >> 24) & 0x0F), std::uint8_t(a >> 16), std::uint8_t(a >> 8),
                                   std::uint8_t(a), 0, 0, 0, 0};
    EXPECT_EQ(command(*d, 0, c)[8], 0x42);
}

// ---------------------------------------------------------------------------
// Socket and store

TEST(SpiFlashSocket, EmptyReadsAllOnesAndAnInsertedDeviceAnswers)
{
    SpiFlashSocket s;
    // With no device driving the line, each byte reads as 0xFF, as after the removal below.
    EXPECT_EQ(command(s, 0, {0x9F, 0, 0, 0}), (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
    s.insert(makeSpiFlash("W25X40"));
    EXPECT_EQ(command(s, 0, {0x9F, 0, 0, 0}), (std::vector<std::uint8_t>{0xFF, 0xEF, 0x30, 0x13}));
    // The socket hands the device back to the caller, and here it is destroyed with the
    // expression.
    EXPECT_NE(s.remove(), nullptr);
    EXPECT_EQ(command(s, 0, {0x05, 0})[1], 0xFF);
}

class FlashFileTest : public ::testing::Test {
protected:
    // The running test's name is part of the file name, so the tests of this fixture do not share
    // a file.
    std::filesystem::path path = test::tempPath(std::string("spi-flash-") +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".bin");
    void TearDown() override { std::filesystem::remove(path); }
    std::vector<std::uint8_t> contents()
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

TEST_F(FlashFileTest, MissingFileIsCreatedErasedAtTheSizeAndWrittenInPlace)
{
    {
        // The scope destroys the device before the file is read. No time passes after the program
        // command, yet its bytes must be in the file.
        auto d = makeSpiFlash("M25P05", path.string());
        ASSERT_NE(d, nullptr);
        command(*d, 0, {0x06});
        command(*d, 0, {0x02, 0x00, 0x01, 0x00, 0x12, 0x34});
    }
    std::vector<std::uint8_t> c = contents();
    ASSERT_EQ(c.size(), 65536u);
    EXPECT_EQ(c[0x100], 0x12);
    EXPECT_EQ(c[0x101], 0x34);
    EXPECT_EQ(c[0], 0xFF);
    EXPECT_EQ(c[65535], 0xFF);

    // Opened again: the contents are the file's.
    auto d = makeSpiFlash("M25P05", path.string());
    // Reads at time 0 again: the new device has its own busy state and is ready at once.
    EXPECT_EQ(command(*d, 0, {0x03, 0x00, 0x01, 0x00, 0})[4], 0x12);
}

TEST_F(FlashFileTest, FileOfAnotherSizeIsRefusedAndLeftAlone)
{
    {
        // The inner scope closes the stream, so all 17 bytes are in the file before the device
        // opens it.
        std::ofstream out(path, std::ios::binary);
        out << "not a flash image";
    }
    try {
        makeSpiFlash("KP63RA", path.string());
        FAIL() << "accepted a file of 17 bytes";
    } catch (const std::runtime_error& e) {
        // The message must name both sizes; 135168 is 512 pages of 264 bytes.
        EXPECT_NE(std::string(e.what()).find("holds 17 bytes, the device 135168"), std::string::npos) << e.what();
    }
    EXPECT_EQ(contents().size(), 17u);
}

TEST_F(FlashFileTest, DirectoryIsRefused)
{
    EXPECT_THROW(makeSpiFlash("M25P05", test::tempDir()), std::runtime_error);
}

}  // namespace
}  // namespace kv32
