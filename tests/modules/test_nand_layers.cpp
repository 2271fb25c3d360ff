// The NAND flash layers (raw access, error correction, bad-block skipping)
// driving the emulator's NAND chip through a stand-in for the bus and the
// two pins: the command and address cycles per chip kind, data-only,
// spare-only and full page transfers, correction of one wrong bit per 256
// bytes and the report of two, failed programs and erases, the markers,
// the safe and unconditional erase, and the chips the ECC layer refuses.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/nand_chip.hpp"

#include "console.hpp"

#include <memories/nandflash/SkipBlockNandFlash.h>
#include <utility/hamming.h>

using kv32::NandChip;
using kv32::NandChipConfig;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Runs the NAND layers against an emulated chip by defining the bus and pin functions they call.
// The fixture puts a chip on the bus, zeroes the layer state and initialises it. After that, a
// test calls a layer, the calls arrive here as command, address and data cycles, and the outcome
// is read from the cycle log, the console text or the chip's raw pages. The chip and the scheduler
// are shared by the bus functions and the tests, so a chip must exist before a layer is called.
constexpr std::uint32_t kCommandLatch = 0x40200000, kAddressLatch = 0x40400000, kDataPort = 0x40000000;

// The chip on the bus, and the virtual time it is busy in.
kv32::Scheduler sched;
// Empty between tests, because TearDown drops it. The bus and pin functions use it without a
// check. It is declared after the scheduler it is built with and is therefore destroyed first at
// exit.
std::unique_ptr<NandChip> chip;

// A busy chip that is polled: time moves on to the end of its operation.
void letTimePass()
{
    // Jumps straight to the next scheduled event. Without this a loop that waits for the chip
    // would spin forever, as nothing else here moves the virtual time. With the chip ready or
    // nothing scheduled, time stands still.
    if (!chip->ready() && sched.nextTime() != kv32::kNever) sched.advanceTo(sched.nextTime());
}

// The pin functions below tell pins apart by mask alone, so the masks have to differ. noPin has
// mask 0 and stands for a board without a ready/busy line.
const Pin cePin = {1u << 14, PIOC_REGS, AIC_SRC_PIOC, PIO_PINTYPE_OUT_HIGH, PIO_PINATTR_NONE};
const Pin rbPin = {1u << 15, PIOC_REGS, AIC_SRC_PIOC, PIO_PINTYPE_INPUT, PIO_PINATTR_PULL_UP};
const Pin noPin = {0, PIOC_REGS, AIC_SRC_PIOC, PIO_PINTYPE_INPUT, PIO_PINATTR_NONE};

}  // namespace

// The bus as the firmware's raw layer sees it: address bit 21 the command
// latch, bit 22 the address latch, else the data port.
void NandBus_Write8(std::uint32_t address, std::uint8_t value)
{
    // The command bit is tested first. kCommandLatch 0x40200000 has bit 21 set, kAddressLatch
    // 0x40400000 has bit 22, and kDataPort 0x40000000 has neither and falls through to data.
    if (address & (1u << 21)) chip->command(value);
    else if (address & (1u << 22)) chip->address(value);
    else chip->dataIn(value);
}

std::uint8_t NandBus_Read8(std::uint32_t)
{
    // The value is taken before time moves on. A status read from a busy chip thus still shows it
    // busy and the following one shows it done, which is why the case without a ready/busy line
    // expects Out(2) after its first C(0x70).
    std::uint8_t v = static_cast<std::uint8_t>(chip->dataOut());
    letTimePass();
    return v;
}

// The address is not looked at: a 16-bit access is one data cycle, so a 64-byte spare area counts
// as In(32) in the log.
void NandBus_Write16(std::uint32_t, std::uint16_t value) { chip->dataIn(value); }
std::uint16_t NandBus_Read16(std::uint32_t) { return chip->dataOut(); }

// The two pins: chip enable (low selects) and ready/busy.
void PIO_Set(const Pin* pin)
{
    // Chip enable is active low, so setting the pin releases the chip and clearing it selects the
    // chip. Other pins have no effect.
    if (pin->mask == cePin.mask) chip->setSelected(false);
}

void PIO_Clear(const Pin* pin)
{
    if (pin->mask == cePin.mask) chip->setSelected(true);
}

unsigned char PIO_Get(const Pin* pin)
{
    if (pin->mask != rbPin.mask) return 0;
    // Sampled before time moves on, so a busy chip is seen busy once and the next poll finds it
    // further along.
    bool ready = chip->ready();
    letTimePass();
    return ready ? 1 : 0;
}

[[noreturn]] void SanityCheckFailed(const char* pSource, int line)
{
    // Throwing keeps the promise not to return and gives the tests something to catch, where the
    // run would otherwise have to end.
    throw std::runtime_error(std::string("sanity check failed at ") + pSource + ":" + std::to_string(line));
}

namespace {

using Cycle = NandChip::Cycle;
using Log = std::vector<NandChip::Logged>;

// Shorthand for the expected logs. For C and A the number is the byte put on the bus; for In and
// Out it is the length of a run of data cycles, counted in bus transfers and not in bytes.
NandChip::Logged C(std::uint32_t v) { return {Cycle::Command, v}; }
NandChip::Logged A(std::uint32_t v) { return {Cycle::Address, v}; }
NandChip::Logged In(std::uint32_t n) { return {Cycle::DataIn, n}; }
NandChip::Logged Out(std::uint32_t n) { return {Cycle::DataOut, n}; }

std::string describe(const Log& log)
{
    std::string s;
    char buf[24];
    for (const auto& l : log) {
        const char* k = l.kind == Cycle::Command ? "C" : l.kind == Cycle::Address ? "A" : l.kind == Cycle::DataIn ? "In" : "Out";
        // Data runs print their count in decimal, commands and addresses their value in hex. The
        // longest text, "Out(4294967295) ", takes 17 bytes with its terminator and fits the
        // buffer.
        std::snprintf(buf, sizeof buf, l.kind == Cycle::DataIn || l.kind == Cycle::DataOut ? "%s(%u) " : "%s(0x%02X) ", k, l.value);
        s += buf;
    }
    return s;
}

Bytes pattern(std::size_t n, unsigned seed)
{
    Bytes v(n);
    // The i >> 8 term sets the 256-byte chunks apart. 13 * 256 is a multiple of 256, so without it
    // each chunk would repeat the first; with seed 1, byte 0 is 1 and byte 256 is 2. Chunks that
    // are swapped or read twice are therefore noticed.
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 13 + (i >> 8));
    return v;
}

class NandLayers : public ::testing::Test {
protected:
    // The console text outlives a test, and many checks compare it as a whole, so each test has to
    // begin with it empty.
    void SetUp() override { console::Clear(); }
    void TearDown() override { chip.reset(); }

    // A chip of the table on the bus, and the layers initialised on it.
    std::uint8_t start(NandChipConfig config, const Pin& readyBusy = rbPin)
    {
        // The chip has to be on the bus first, since initialisation already sends cycles to it.
        // Replacing it also lets one test go through several chips, and clearing nf keeps settings
        // of the previous chip from leaking into the next.
        chip = std::make_unique<NandChip>(sched, config);
        std::memset(&nf, 0, sizeof nf);
        std::uint8_t r = SkipBlockNandFlash_Initialize(&nf, nullptr, kCommandLatch, kAddressLatch, kDataPort, cePin, readyBusy);
        EXPECT_FALSE(chip->selected()) << "the chip is released after initialisation";
        return r;
    }
    // For tests that need a working chip: initialisation must succeed, and its ID line is then
    // cleared so that later checks see only their own messages. Tests that expect a refusal call
    // the other overload and look at its result.
    void start(std::uint8_t code, std::optional<std::uint8_t> fourth = {}, const Pin& readyBusy = rbPin)
    {
        ASSERT_EQ(start(NandChipConfig::fromTable(code, fourth), readyBusy), NAND_RESULT_SUCCESS) << console::Text();
        console::Clear();
    }

    // The three layers are nested structures in nf, so a test can enter at the raw, ECC or
    // skip-block level and still work on the same chip.
    RawNandFlash* raw() { return &nf.ecc.raw; }
    EccNandFlash* ecc() { return &nf.ecc; }
    std::uint32_t pageBytes() { return chip->geometry().pageBytes; }
    std::uint32_t spareBytes() { return chip->geometry().spareBytes; }
    // Page number counted over the whole chip, as the chip's own functions take it. Block 3, page
    // 5 is 3 * 16 + 5 = 53 with 16 pages a block.
    std::uint64_t pageOf(unsigned block, unsigned page) { return std::uint64_t{block} * chip->geometry().pagesPerBlock + page; }
    Bytes dataOn(std::uint64_t page)
    {
        // Asks the chip directly, past the bus and the layers, so a write is not checked by the
        // read code of the same layers. The raw page holds the data bytes first and the spare
        // bytes after them.
        Bytes r = chip->rawPage(page);
        return Bytes(r.begin(), r.begin() + pageBytes());
    }
    Bytes spareOn(std::uint64_t page)
    {
        Bytes r = chip->rawPage(page);
        return Bytes(r.begin() + pageBytes(), r.end());
    }
    // Cycles of one operation.
    template <class F>
    Log cyclesOf(F operation)
    {
        // Drops the cycles of earlier operations, and recording stops again right after the call,
        // so the log holds this operation alone.
        chip->clearCycles();
        chip->recordCycles(true);
        operation();
        chip->recordCycles(false);
        EXPECT_FALSE(chip->selected()) << "the chip is released at the end";
        return chip->cycles();
    }

    SkipBlockNandFlash nf;
};

// ---------------------------------------------------------------- cycles

struct CycleCase {
    const char* name;
    std::uint8_t code;
    enum Op { ReadBoth, ReadSpare, WriteBoth, WriteSpare, Erase, ReadId } op;
    // When false the chip is started with noPin, and the layer waits by sending 0x70 and reading
    // the status, which adds cycles to the log.
    bool readyBusyLine;
    // Row cycles carry the page number, low byte first: 3 * 16 + 5 = 0x35, 3 * 32 + 5 = 0x65 or 3
    // * 64 + 5 = 0xC5. An erase sends the block's first page, such as 3 * 64 = 0xC0. On large
    // pages the spare area starts at column 2048, sent as 0x00 0x08, or at word 1024 on the 16-bit
    // bus, sent as 0x00 0x04.
    Log expected;
};

// Page 5 of block 3 throughout.
const CycleCase cycleCases[] = {
    // 1 MiB, 256-byte pages, 16 a block, 4096 pages: one column and two row cycles.
    {"small 256 read", 0x6E, CycleCase::ReadBoth, true,
     {C(0x00), A(0x00), A(0x35), A(0x00), C(0x00), Out(256), C(0x50), A(0x00), A(0x35), A(0x00), C(0x00), Out(8)}},
    {"small 256 program", 0x6E, CycleCase::WriteBoth, true,
     {C(0x00), C(0x80), A(0x00), A(0x35), A(0x00), In(264), C(0x10), C(0x70), Out(1)}},
    {"small 256 spare program", 0x6E, CycleCase::WriteSpare, true,
     {C(0x50), C(0x80), A(0x00), A(0x35), A(0x00), In(8), C(0x10), C(0x70), Out(1)}},
    {"small 256 erase", 0x6E, CycleCase::Erase, true, {C(0x60), A(0x30), A(0x00), C(0xD0), C(0x70), Out(1)}},
    // 32 MiB, 512-byte pages, 32 a block, 65536 pages: three row cycles.
    {"small 512 read", 0x75, CycleCase::ReadBoth, true,
     {C(0x00), A(0x00), A(0x65), A(0x00), A(0x00), C(0x00), Out(512), C(0x50), A(0x00), A(0x65), A(0x00), A(0x00),
      C(0x00), Out(16)}},
    {"small 512 spare read", 0x75, CycleCase::ReadSpare, true,
     {C(0x00), A(0x00), A(0x65), A(0x00), A(0x00), C(0x50), A(0x00), A(0x65), A(0x00), A(0x00), C(0x00), Out(16)}},
    {"small 512 spare program", 0x75, CycleCase::WriteSpare, true,
     {C(0x50), C(0x80), A(0x00), A(0x65), A(0x00), A(0x00), In(16), C(0x10), C(0x70), Out(1)}},
    // 128 MiB, 2 KiB pages, 64 a block, 65536 pages.
    {"large read", 0xF1, CycleCase::ReadBoth, true,
     {C(0x00), A(0x00), A(0x00), A(0xC5), A(0x00), A(0x00), C(0x30), C(0x00), Out(2048), C(0x05), A(0x00), A(0x08),
      C(0xE0), C(0x00), Out(64)}},
    {"large spare read", 0xF1, CycleCase::ReadSpare, true,
     {C(0x00), A(0x00), A(0x00), A(0xC5), A(0x00), A(0x00), C(0x30), C(0x05), A(0x00), A(0x08), C(0xE0), C(0x00),
      Out(64)}},
    {"large read without a ready/busy line", 0xF1, CycleCase::ReadBoth, false,
     {C(0x00), A(0x00), A(0x00), A(0xC5), A(0x00), A(0x00), C(0x30), C(0x70), Out(2), C(0x00), Out(2048), C(0x05),
      A(0x00), A(0x08), C(0xE0), C(0x70), Out(1), C(0x00), Out(64)}},
    {"large program", 0xF1, CycleCase::WriteBoth, true,
     {C(0x80), A(0x00), A(0x00), A(0xC5), A(0x00), A(0x00), In(2112), C(0x10), C(0x70), Out(1)}},
    {"large spare program", 0xF1, CycleCase::WriteSpare, true,
     {C(0x80), A(0x00), A(0x08), A(0xC5), A(0x00), A(0x00), In(64), C(0x10), C(0x70), Out(1)}},
    {"large erase", 0xF1, CycleCase::Erase, true, {C(0x60), A(0xC0), A(0x00), A(0x00), C(0xD0), C(0x70), Out(1)}},
    {"large read ID", 0xF1, CycleCase::ReadId, true, {C(0x90), A(0x00), Out(4)}},
    // The same chip with a 16-bit bus: columns in words, data in 16-bit halves.
    {"16-bit spare program", 0xB1, CycleCase::WriteSpare, true,
     {C(0x80), A(0x00), A(0x04), A(0xC5), A(0x00), A(0x00), In(32), C(0x10), C(0x70), Out(1)}},
    {"16-bit read", 0xB1, CycleCase::ReadBoth, true,
     {C(0x00), A(0x00), A(0x00), A(0xC5), A(0x00), A(0x00), C(0x30), C(0x00), Out(1024), C(0x05), A(0x00), A(0x04),
      C(0xE0), C(0x00), Out(32)}},
};

TEST_F(NandLayers, CommandAndAddressCyclesPerChipKind)
{
    for (const CycleCase& c : cycleCases) {
        SCOPED_TRACE(c.name);
        // A new chip for each case, so no case depends on what an earlier one programmed or
        // erased.
        start(c.code, {}, c.readyBusyLine ? rbPin : noPin);
        // Sized for the largest page in the table, 2048 + 64 bytes; smaller chips use only the
        // front. The alignment suits the chip with the 16-bit bus.
        alignas(2) std::uint8_t data[2048], spare[64];
        std::memset(data, 0xA5, sizeof data);
        std::memset(spare, 0x5A, sizeof spare);
        Log log = cyclesOf([&] {
            switch (c.op) {
            case CycleCase::ReadBoth: RawNandFlash_ReadPage(raw(), 3, 5, data, spare); break;
            case CycleCase::ReadSpare: RawNandFlash_ReadPage(raw(), 3, 5, nullptr, spare); break;
            case CycleCase::WriteBoth: RawNandFlash_WritePage(raw(), 3, 5, data, spare); break;
            case CycleCase::WriteSpare: RawNandFlash_WritePage(raw(), 3, 5, nullptr, spare); break;
            case CycleCase::Erase: RawNandFlash_EraseBlock(raw(), 3); break;
            // The first ID byte read ends up lowest: 0x8A, 0xF1, 0x00, 0x15 gives 0x1500F18A, with
            // the device code in bits 8 to 15.
            case CycleCase::ReadId: EXPECT_EQ(RawNandFlash_ReadId(raw()), 0x1500F18Au); break;
            }
        });
        EXPECT_EQ(log, c.expected) << describe(log) << "\nexpected " << describe(c.expected);
    }
}

TEST_F(NandLayers, AWriteWithNoBufferSendsNothing)
{
    start(0x6E);
    Log log = cyclesOf([&] { EXPECT_EQ(RawNandFlash_WritePage(raw(), 1, 1, nullptr, nullptr), NAND_RESULT_SUCCESS); });
    EXPECT_TRUE(log.empty()) << describe(log);
}

TEST_F(NandLayers, InitialisationWithAModelReadsNoId)
{
    chip = std::make_unique<NandChip>(sched, NandChipConfig::fromTable(0x6E));
    // Describes the chip behind code 0x6E: 1 MiB, blocks of 4096 bytes, pages of 256. With a model
    // supplied, the ID is neither read nor printed, so the log holds only the reset and the
    // console stays empty.
    NandFlashModel model = {0x6E, 1, 4096, 256, 0, &nandSpareScheme256};
    chip->recordCycles(true);
    EXPECT_EQ(RawNandFlash_Initialize(raw(), &model, kCommandLatch, kAddressLatch, kDataPort, cePin, rbPin), NAND_RESULT_SUCCESS);
    EXPECT_EQ(chip->cycles(), (Log{C(0xFF)})) << "only the reset";
    EXPECT_EQ(console::Text(), "");
}

// ---------------------------------------------------------------- transfers

struct AreaCase {
    bool data, spare;
};
// The fourth combination, neither data nor spare, has its own test above.
const AreaCase areaCases[] = {{true, true}, {true, false}, {false, true}};

TEST_F(NandLayers, RawProgramAndReadOfDataSpareAndBoth)
{
    for (std::uint8_t code : {0x6E, 0x75, 0xF1, 0xB1}) {
        start(code);
        for (const AreaCase& a : areaCases) {
            SCOPED_TRACE(testing::Message() << "chip 0x" << std::hex << int(code) << (a.data ? " data" : "") << (a.spare ? " spare" : ""));
            // The previous round programmed this same page, and the checks below expect an area
            // that was not written to read 0xFF, which takes a fresh erase.
            RawNandFlash_EraseBlock(raw(), 2);
            alignas(2) std::uint8_t data[2048], spare[64];
            Bytes d = pattern(pageBytes(), 1), s = pattern(spareBytes(), 77);
            std::copy(d.begin(), d.end(), data);
            std::copy(s.begin(), s.end(), spare);
            ASSERT_EQ(RawNandFlash_WritePage(raw(), 2, 7, a.data ? data : nullptr, a.spare ? spare : nullptr), NAND_RESULT_SUCCESS);
            EXPECT_EQ(dataOn(pageOf(2, 7)), a.data ? d : Bytes(pageBytes(), 0xFF));
            EXPECT_EQ(spareOn(pageOf(2, 7)), a.spare ? s : Bytes(spareBytes(), 0xFF));

            alignas(2) std::uint8_t back[2048], backSpare[64];
            // Cleared first, so that bytes the read fails to deliver cannot pass for the pattern
            // by being left over.
            std::memset(back, 0, sizeof back);
            std::memset(backSpare, 0, sizeof backSpare);
            EXPECT_EQ(RawNandFlash_ReadPage(raw(), 2, 7, a.data ? back : nullptr, a.spare ? backSpare : nullptr), NAND_RESULT_SUCCESS);
            if (a.data) {
                EXPECT_EQ(Bytes(back, back + pageBytes()), d);
            }
            if (a.spare) {
                EXPECT_EQ(Bytes(backSpare, backSpare + spareBytes()), s);
            }
        }
        EXPECT_EQ(console::Text(), "");
    }
}

// Code bytes in the spare area for each page size.
struct EccCase {
    std::uint8_t code;
    // positions[k] is the spare byte that receives code byte k. There are three code bytes for
    // each 256 data bytes: 3 for a 256-byte page, 6 for 512 and 24 for 2048.
    std::vector<unsigned> positions;
};

TEST_F(NandLayers, EccProgramPutsTheCodeAtTheLayoutsPositions)
{
    const EccCase cases[] = {
        {0x6E, {0, 1, 2}},
        {0x75, {0, 1, 2, 3, 6, 7}},
        {0xF1, {40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63}},
        {0xB1, {40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63}},
    };
    for (const EccCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "chip 0x" << std::hex << int(c.code));
        start(c.code);
        for (const AreaCase& a : areaCases) {
            RawNandFlash_EraseBlock(raw(), 1);
            alignas(2) std::uint8_t data[2048], spare[64];
            Bytes d = pattern(pageBytes(), 9);
            std::copy(d.begin(), d.end(), data);
            Bytes given = pattern(spareBytes(), 0x31);
            std::copy(given.begin(), given.end(), spare);
            ASSERT_EQ(EccNandFlash_WritePage(ecc(), 1, 2, a.data ? data : nullptr, a.spare ? spare : nullptr), NAND_RESULT_SUCCESS);

            std::uint8_t code[24];
            // Without data there is no code to compute, and the code positions are expected to
            // hold 0xFF even where the caller's spare bytes had other values.
            std::memset(code, 0xFF, sizeof code);
            if (a.data) Hamming_Compute256x(d.data(), pageBytes(), code);
            // The code is laid over the caller's bytes afterwards, so at the code positions it
            // wins and elsewhere the caller's bytes stay.
            Bytes expected = a.spare ? given : Bytes(spareBytes(), 0xFF);
            for (std::size_t k = 0; k < c.positions.size(); ++k) expected[c.positions[k]] = code[k];
            EXPECT_EQ(spareOn(pageOf(1, 2)), expected) << (a.data ? "data " : "") << (a.spare ? "spare" : "");
            if (a.spare) {
                EXPECT_EQ(Bytes(spare, spare + spareBytes()), expected) << "the caller's spare buffer holds the code";
            }
            EXPECT_EQ(dataOn(pageOf(1, 2)), a.data ? d : Bytes(pageBytes(), 0xFF));

            alignas(2) std::uint8_t back[2048], backSpare[64];
            // This must also succeed after a spare-only write: the data then reads as 0xFF and the
            // stored code is 0xFF too, which the ECC layer accepts as a match.
            ASSERT_EQ(EccNandFlash_ReadPage(ecc(), 1, 2, back, backSpare), NAND_RESULT_SUCCESS) << console::Text();
            EXPECT_EQ(Bytes(back, back + pageBytes()), a.data ? d : Bytes(pageBytes(), 0xFF));
            EXPECT_EQ(Bytes(backSpare, backSpare + spareBytes()), expected);
        }
    }
}

TEST_F(NandLayers, EccCorrectsOneBitPer256BytesAndReportsTwo)
{
    for (std::uint8_t code : {0x6E, 0x75, 0xF1, 0xB1}) {
        SCOPED_TRACE(testing::Message() << "chip 0x" << std::hex << int(code));
        start(code);
        Bytes d = pattern(pageBytes(), 5);
        alignas(2) std::uint8_t data[2048];
        std::copy(d.begin(), d.end(), data);
        ASSERT_EQ(EccNandFlash_WritePage(ecc(), 4, 1, data, nullptr), NAND_RESULT_SUCCESS);
        // The flips set below move to another byte and bit from chunk to chunk: chunk 1 has byte
        // 256 + 48 = 304 inverted by mask 0x02. Each chunk holds one wrong bit, the most that can
        // be corrected.
        std::uint64_t page = pageOf(4, 1);

        // One wrong bit in every 256-byte chunk.
        for (std::uint32_t chunk = 0; chunk < pageBytes() / 256; ++chunk)
            chip->flipOnRead(page, chunk * 256 + (chunk * 37 + 11) % 256, static_cast<std::uint8_t>(1u << (chunk % 8)));
        // The correction is made on the copy that was read, not on the chip, so the second read
        // meets the same wrong bits and has to correct them again.
        for (int round = 0; round < 2; ++round) {
            alignas(2) std::uint8_t back[2048];
            EXPECT_EQ(EccNandFlash_ReadPage(ecc(), 4, 1, back, nullptr), NAND_RESULT_SUCCESS);
            EXPECT_EQ(Bytes(back, back + pageBytes()), d) << "round " << round;
        }
        alignas(2) std::uint8_t rawBack[2048];
        RawNandFlash_ReadPage(raw(), 4, 1, rawBack, nullptr);
        EXPECT_NE(Bytes(rawBack, rawBack + pageBytes()), d) << "the chip still shows the wrong bits";
        EXPECT_EQ(console::Text(), "");

        // A second wrong bit in the last chunk.
        std::uint32_t last = pageBytes() - 256;
        // The first flip in the last chunk is at offset 11, 48 or 14, depending on the page size,
        // so offset 200 always adds a second wrong bit and never cancels the first.
        chip->flipOnRead(page, last + 200, 0x80);
        alignas(2) std::uint8_t untouched[2048];
        std::memset(untouched, 0x3C, sizeof untouched);
        EXPECT_EQ(EccNandFlash_ReadPage(ecc(), 4, 1, untouched, nullptr), NAND_RESULT_UNCORRECTABLE);
        EXPECT_EQ(console::Text(), "EccNandFlash_ReadPage: Unrecoverable data\n\r");
        EXPECT_EQ(Bytes(untouched, untouched + pageBytes()), Bytes(pageBytes(), 0x3C)) << "the caller's buffer is not written";
        console::Clear();

        // A wrong bit in a stored code byte, with the data intact.
        chip->clearFlips();
        // The second code byte in either layout: spare byte 1 on small pages and 41 on large ones.
        // Offsets from pageBytes() on address the spare area.
        unsigned codeByte = pageBytes() <= 512 ? 1 : 41;
        chip->flipOnRead(page, pageBytes() + codeByte, 0x10);
        // A single wrong bit in the code is reported as uncorrectable as well, even though the
        // data bytes are right.
        EXPECT_EQ(EccNandFlash_ReadPage(ecc(), 4, 1, untouched, nullptr), NAND_RESULT_UNCORRECTABLE);
        console::Clear();
    }
}

TEST_F(NandLayers, AnErasedPageReadsWithoutError)
{
    // Block 9 was never written, so both data and code read 0xFF, and that pair has to count as
    // valid.
    start(0xF1);
    alignas(2) std::uint8_t back[2048], spare[64];
    EXPECT_EQ(EccNandFlash_ReadPage(ecc(), 9, 9, back, spare), NAND_RESULT_SUCCESS);
    EXPECT_EQ(Bytes(back, back + 2048), Bytes(2048, 0xFF));
}

// ---------------------------------------------------------------- failures

TEST_F(NandLayers, AProgramThatFailsOnceIsTriedAgainAndTwiceIsReported)
{
    start(0x6E);
    alignas(2) std::uint8_t data[256];
    std::memset(data, 0x42, sizeof data);
    // With a count of 1 only the first try fails. The retry succeeds, so the result is success and
    // a single console line remains as the trace of the failure.
    chip->failProgram(pageOf(1, 0), 1);
    EXPECT_EQ(RawNandFlash_WritePage(raw(), 1, 0, data, nullptr), NAND_RESULT_SUCCESS);
    EXPECT_EQ(console::Text(), "WritePage: Failed writing data area.\n\r");
    EXPECT_EQ(dataOn(pageOf(1, 0)), Bytes(256, 0x42));
    console::Clear();

    // Without a count the retry fails too. The messages then follow the way up: one for each try,
    // the raw layer's summary and last the ECC layer's.
    chip->failProgram(pageOf(1, 1));
    EXPECT_EQ(EccNandFlash_WritePage(ecc(), 1, 1, data, nullptr), NAND_RESULT_BAD_BLOCK);
    EXPECT_EQ(console::Text(), "WritePage: Failed writing data area.\n\r"
                               "WritePage: Failed writing data area.\n\r"
                               "RawNandFlash_WritePage: Failed to write page after 2 tries\n\r"
                               "EccNandFlash_WritePage: Failed to write page\n\r");
}

TEST_F(NandLayers, ABlockWhoseEraseFailsIsMarkedAndRefusedAfter)
{
    for (std::uint8_t code : {0x75, 0xF1}) {
        SCOPED_TRACE(testing::Message() << "chip 0x" << std::hex << int(code));
        start(code);
        chip->failErase(6);
        // Success even though both erase tries failed, because the block could be marked bad. The
        // marker goes into the spare area of page 0.
        EXPECT_EQ(SkipBlockNandFlash_EraseBlock(&nf, 6, NAND_ERASE_SAFE), NAND_RESULT_SUCCESS);
        EXPECT_EQ(console::Text(), "EraseBlock: Could not erase block.\n\r"
                                   "EraseBlock: Could not erase block.\n\r"
                                   "RawNandFlash_EraseBlock: Failed to erase block after 2 tries\n\r"
                                   "SkipBlockNandFlash_EraseBlock: Cannot erase block, try to mark it BAD\n\r");
        Bytes marked(spareBytes(), 0xFF);
        marked[chip->geometry().markerOffset()] = 0xBA;
        EXPECT_EQ(spareOn(pageOf(6, 0)), marked) << "only the marker, no code";
        console::Clear();

        // The counters are taken before the refused calls, so the comparison afterwards proves
        // that the marker check comes before any erase or program command.
        std::uint64_t erases = chip->erases(), programs = chip->programs();
        alignas(2) std::uint8_t data[2048] = {};
        EXPECT_EQ(SkipBlockNandFlash_ReadPage(&nf, 6, 3, data, nullptr), NAND_RESULT_BAD_BLOCK);
        EXPECT_EQ(SkipBlockNandFlash_WritePage(&nf, 6, 3, data, nullptr), NAND_RESULT_BAD_BLOCK);
        EXPECT_EQ(SkipBlockNandFlash_EraseBlock(&nf, 6, NAND_ERASE_SAFE), NAND_RESULT_BAD_BLOCK);
        EXPECT_EQ(console::Text(), "SkipBlockNandFlash_ReadPage: Block is BAD.\n\r"
                                   "SkipBlockNandFlash_WritePage: Block is BAD.\n\r"
                                   "SkipBlockNandFlash_EraseBlock: Block is BAD\n\r");
        EXPECT_EQ(chip->erases(), erases);
        EXPECT_EQ(chip->programs(), programs);
        console::Clear();

        // When the marker cannot be programmed either, the block is reported bad.
        chip->failErase(7);
        // The marker would go into page 0 of block 7, so making that page fail prevents the
        // marking, and the result changes from success to bad block.
        chip->failProgram(pageOf(7, 0));
        EXPECT_EQ(SkipBlockNandFlash_EraseBlock(&nf, 7, NAND_ERASE_SAFE), NAND_RESULT_BAD_BLOCK);
        console::Clear();
    }
}

TEST_F(NandLayers, SafeEraseRefusesAMarkedBlockAndUnconditionalEraseClearsIt)
{
    struct Case {
        const char* name;
        // A marker counts in either of the first two pages, so both are tried.
        unsigned markedPage;
        std::uint8_t marker;
    } cases[] = {{"factory mark in page 0", 0, 0x00}, {"mark in page 1", 1, 0x00}, {"our own mark", 0, 0xBA}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(0x6E);
        alignas(2) std::uint8_t spare[8];
        std::memset(spare, 0xFF, sizeof spare);
        spare[5] = c.marker;
        // Written through the raw layer, which does not check for bad blocks and stores the spare
        // bytes as given. Byte 5 is where the marker sits on this chip's 8-byte spare area.
        RawNandFlash_WritePage(raw(), 5, static_cast<std::uint16_t>(c.markedPage), nullptr, spare);
        std::uint64_t erases = chip->erases();
        EXPECT_EQ(SkipBlockNandFlash_EraseBlock(&nf, 5, NAND_ERASE_SAFE), NAND_RESULT_BAD_BLOCK);
        EXPECT_EQ(SkipBlockNandFlash_EraseBlock(&nf, 5, 0x1234), NAND_RESULT_BAD_BLOCK) << "any other type is safe";
        EXPECT_EQ(chip->erases(), erases) << "no erase command";
        // Skips the marker check. The erase sets the marker back to 0xFF, so the block passes as
        // good in the read that follows.
        EXPECT_EQ(SkipBlockNandFlash_EraseBlock(&nf, 5, NAND_ERASE_UNCONDITIONAL), NAND_RESULT_SUCCESS);
        EXPECT_EQ(chip->erases(), erases + 1);
        console::Clear();
        alignas(2) std::uint8_t data[256];
        EXPECT_EQ(SkipBlockNandFlash_ReadPage(&nf, 5, 0, data, nullptr), NAND_RESULT_SUCCESS) << "good again";
        EXPECT_EQ(console::Text(), "");
    }
}

TEST_F(NandLayers, BlockWriteAndReadStopAtTheFailingPage)
{
    start(0x6E);  // 16 pages of 256 bytes a block
    Bytes block = pattern(4096, 3);
    // Page 5 fails on both tries. Pages 0 to 4 are already programmed by then and stay so, while
    // page 6 must still be erased, which shows that the loop stopped.
    chip->failProgram(pageOf(2, 5));
    EXPECT_EQ(SkipBlockNandFlash_WriteBlock(&nf, 2, block.data()), NAND_RESULT_WRITE_FAILED);
    for (unsigned p = 0; p < 5; ++p) EXPECT_EQ(dataOn(pageOf(2, p)), Bytes(block.begin() + 256 * p, block.begin() + 256 * (p + 1)));
    EXPECT_EQ(dataOn(pageOf(2, 6)), Bytes(256, 0xFF));
    EXPECT_NE(console::Text().find("SkipBlockNandFlash_WriteBlock: Cannot write page 5 of block 2.\n\r"), std::string::npos);
    console::Clear();

    chip->markBad(8);
    // A block marked bad is refused at page 0 with its own result, distinct from the one for a
    // write that failed on a good block.
    EXPECT_EQ(SkipBlockNandFlash_WriteBlock(&nf, 8, block.data()), NAND_RESULT_BAD_BLOCK);
    EXPECT_EQ(console::Text(), "SkipBlockNandFlash_WritePage: Block is BAD.\n\r"
                               "SkipBlockNandFlash_WriteBlock: Cannot write page 0 of block 8.\n\r");
    console::Clear();

    ASSERT_EQ(SkipBlockNandFlash_WriteBlock(&nf, 3, block.data()), NAND_RESULT_SUCCESS);
    chip->flipOnRead(pageOf(3, 3), 17, 0x11);  // two wrong bits in one byte
    // Zeros make it visible which pages were delivered: the first three, 768 bytes, are copied,
    // and from the failing page 3 on the buffer must stay as it was.
    Bytes back(4096, 0);
    EXPECT_EQ(SkipBlockNandFlash_ReadBlock(&nf, 3, back.data()), NAND_RESULT_BAD_BLOCK);
    EXPECT_EQ(console::Text(), "EccNandFlash_ReadPage: Unrecoverable data\n\r"
                               "SkipBlockNandFlash_ReadBlock: Cannot read page 3 of block 3.\n\r");
    EXPECT_EQ(Bytes(back.begin(), back.begin() + 768), Bytes(block.begin(), block.begin() + 768)) << "pages 0 to 2 copied";
    EXPECT_EQ(Bytes(back.begin() + 768, back.end()), Bytes(4096 - 768, 0));
}

TEST_F(NandLayers, InitialisationWithBadBlocksPrintsOnlyTheIdLine)
{
    // Built here and not through start(), because the blocks have to be marked before
    // initialisation runs.
    chip = std::make_unique<NandChip>(sched, NandChipConfig::fromTable(0x6E));
    chip->markBad(0);
    chip->markBad(200);
    EXPECT_EQ(SkipBlockNandFlash_Initialize(&nf, nullptr, kCommandLatch, kAddressLatch, kDataPort, cePin, rbPin), NAND_RESULT_SUCCESS);
    EXPECT_EQ(console::Text(), "Nandflash ID is 0x00006E8A\n\r");
}

TEST_F(NandLayers, AnUnknownChipIsReported)
{
    NandChipConfig config = NandChipConfig::fromTable(0x6E);
    // The second ID byte is the device code the chip is looked up by. With 0 there the printed ID
    // shrinks from 0x00006E8A to 0x0000008A and no entry matches.
    config.id[1] = 0x00;
    EXPECT_EQ(start(config), NAND_RESULT_UNKNOWN_CHIP);
    EXPECT_EQ(console::Text(), "Nandflash ID is 0x0000008A\n\r"
                               "RawNandFlash_Initialize: Could not autodetect chip.\n\r");
}

TEST_F(NandLayers, PageLayoutsTheEccLayerCannotServeAreRefused)
{
    struct Case {
        // The fourth ID byte sets the page layout, so the same code 0xDA gives 4096-byte pages in
        // one case and 8192-byte pages in the other.
        std::uint8_t code, fourth;
        const char* message;
    } cases[] = {
        {0xA2, 0x04, "EccNandFlash_Initialize: Page layout not supported (1024 data bytes, 32 spare bytes)\n\r"},
        {0xDA, 0x16, "EccNandFlash_Initialize: Page layout not supported (4096 data bytes, 128 spare bytes)\n\r"},
        {0xDA, 0x37, "EccNandFlash_Initialize: Page layout not supported (8192 data bytes, 0 spare bytes)\n\r"},
    };
    for (const Case& c : cases) {
        console::Clear();
        SCOPED_TRACE(c.message);
        EXPECT_EQ(start(NandChipConfig::fromTable(c.code, c.fourth)), NAND_RESULT_UNKNOWN_CHIP);
        std::string text = console::Text();
        // The ID line comes first and ends in "\n\r", so the text after the first '\r' is the ECC
        // layer's message alone.
        EXPECT_EQ(text.substr(text.find('\r') + 1), c.message);
        // Page operations on such a chip are refused before any buffer is touched.
        alignas(2) std::uint8_t data[2048] = {}, spare[64] = {};
        // The failed check reaches SanityCheckFailed, whose exception is what is caught here. Two
        // of the three layouts have pages larger than these buffers, so the refusal has to come
        // before any transfer.
        EXPECT_THROW(EccNandFlash_WritePage(ecc(), 0, 0, data, spare), std::runtime_error);
        EXPECT_THROW(EccNandFlash_ReadPage(ecc(), 0, 0, data, spare), std::runtime_error);
    }
}

}  // namespace
