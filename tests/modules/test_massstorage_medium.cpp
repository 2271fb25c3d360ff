// The memory medium and the logical units on it, compiled for the host: the
// medium's range and alignment refusals, units of 512-byte blocks with
// their capacity and sense data, the shared inquiry data, block ranges at
// and beyond the end (including block addresses whose byte offset would
// pass 32 bits), and the wrappers' bytes.
// The medium serves plain processor addresses of 32 bits, so the tests map
// their memory below 4 GiB.

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <memories/sdram/MEDSdram.h>
#include <usb/device/massstorage/MSDDriver.h>
#include <usb/device/massstorage/MSDLun.h>

#include "console.hpp"

namespace {

constexpr uint32_t kMediumSize = 1024 * 1024;
constexpr uint32_t kBlockSize = 512;
// 1 MiB in 512-byte blocks gives 2048 blocks, numbered 0 to 2047. The capacity test and the range
// cases below depend on this count.
constexpr uint32_t kBlocks = kMediumSize / kBlockSize;

// A 1 MiB medium with a guard page of known bytes on each side.
class Medium : public ::testing::Test {
protected:
    // Lays out one mapping as guard, medium, guard, and builds the medium on the middle part.
    // MAP_32BIT keeps the mapping in the low 2 GiB, so no address bits are lost when the medium
    // stores its base as a 32-bit number.
    void SetUp() override
    {
        mapping = static_cast<uint8_t*>(mmap(nullptr, kMediumSize + 2 * kGuard, PROT_READ | PROT_WRITE,
                                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0));
        ASSERT_NE(mapping, MAP_FAILED);
        memory = mapping + kGuard;
        // The fill covers the medium as well as the guards, so a test can also recognise an
        // untouched byte right beside the range it wrote.
        std::memset(mapping, 0xA5, kMediumSize + 2 * kGuard);
        MEDSdram_Initialize(&media, Address(memory), kMediumSize);
        // Initialization prints a line of its own; clearing it here lets each test compare the
        // console text exactly.
        console::Clear();
    }
    void TearDown() override { munmap(mapping, kMediumSize + 2 * kGuard); }

    // The cast drops the upper half of a 64-bit pointer, so it is meant for pointers into the low
    // mapping made by SetUp, not for stack or heap objects.
    static uint32_t Address(const void* pointer)
    {
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
    }
    // One loop index walks both guards: mapping[i] is the guard below the medium and
    // memory[kMediumSize + i] the one above. It tells nothing about the medium's own bytes.
    bool GuardsIntact() const
    {
        for (uint32_t i = 0; i < kGuard; i++) {
            if (mapping[i] != 0xA5 || memory[kMediumSize + i] != 0xA5) return false;
        }
        return true;
    }

    // One 4 KiB page, so the medium starts as aligned as the mapping itself and an offset in a
    // test has the same dword alignment as the resulting address.
    static constexpr uint32_t kGuard = 4096;
    uint8_t* mapping = nullptr;
    uint8_t* memory = nullptr;
    Media media{};
};

// What a callback last received. The defaults are values the tests do not expect from a callback,
// so a reported zero differs from a callback that never ran; assigning {} before an operation
// restores them.
struct Calls {
    int count = 0;
    void* argument = nullptr;
    uint8_t status = 0xFF;
    uint32_t transferred = 0xFFFFFFFF, remaining = 0xFFFFFFFF;
};

Calls mediumCalls;
// The medium's callback type carries 8-bit counts, unlike the unit's callback below with its
// 32-bit counts. They are widened here so that both recorders can share one struct.
void OnMedium(void* argument, uint8_t status, uint8_t transferred, uint8_t remaining)
{
    mediumCalls.count++;
    mediumCalls.argument = argument;
    mediumCalls.status = status;
    mediumCalls.transferred = transferred;
    mediumCalls.remaining = remaining;
}

Calls unitCalls;
void OnUnit(void* argument, uint8_t status, uint32_t transferred, uint32_t remaining)
{
    unitCalls.count++;
    unitCalls.argument = argument;
    unitCalls.status = status;
    unitCalls.transferred = transferred;
    unitCalls.remaining = remaining;
}

// The slots are filled with stale values first, to tell what initialization overwrites from what
// it leaves alone: state 7 and length 99 must go, while the interface pointer must survive. The
// base address is only recorded, since the test maps no memory there.
TEST_F(Medium, InitializeSetsTheSlotsAndKeepsTheInterface)
{
    Media other{};
    int driver = 0;
    other.interface = &driver;
    other.state = 7;
    other.transfer.length = 99;
    console::Clear();
    MEDSdram_Initialize(&other, 0x20000000, 0x100000);
    EXPECT_EQ(console::Text(), "I: Sdram init\n\r");
    EXPECT_NE(other.write, nullptr);
    EXPECT_NE(other.read, nullptr);
    EXPECT_EQ(other.flush, nullptr);
    EXPECT_EQ(other.handler, nullptr);
    EXPECT_EQ(other.baseAddress, 0x20000000u);
    EXPECT_EQ(other.size, 0x100000u);
    EXPECT_EQ(other.transfer.length, 0u);
    EXPECT_EQ(other.state, MED_ACCESS_READY);
    EXPECT_EQ(other.interface, &driver);
    // The flush slot is null at this point, so MED_Flush must report success without calling
    // through it.
    EXPECT_EQ(MED_Flush(&other), MED_RESULT_SUCCESS);
}

// The write covers offsets 1000 to 1255, with address and length both multiples of 4 as writes
// require. Bytes 999 and 1256 are its direct neighbours and must keep the fill value. The callback
// has already run when MED_Write returns.
TEST_F(Medium, WriteThenReadBackWithTheCallbackCalledOnce)
{
    std::vector<uint32_t> words(64);
    for (size_t i = 0; i < words.size(); i++) words[i] = 0x01020304u * (i + 1);
    int tag;
    mediumCalls = {};
    ASSERT_EQ(MED_Write(&media, Address(memory) + 1000, words.data(), 256, OnMedium, &tag),
              MED_RESULT_SUCCESS);
    EXPECT_EQ(mediumCalls.count, 1);
    EXPECT_EQ(mediumCalls.argument, &tag);
    EXPECT_EQ(mediumCalls.status, 0);
    EXPECT_EQ(std::memcmp(memory + 1000, words.data(), 256), 0);
    EXPECT_EQ(memory[999], 0xA5);
    EXPECT_EQ(memory[1256], 0xA5);

    // Reads take any address and length.
    std::vector<uint8_t> back(7, 0);
    // Resetting the record matters here: this read passes a null callback, and the count left by
    // the write would otherwise still be 1.
    mediumCalls = {};
    ASSERT_EQ(MED_Read(&media, Address(memory) + 1001, back.data(), 7, nullptr, nullptr),
              MED_RESULT_SUCCESS);
    EXPECT_EQ(mediumCalls.count, 0);
    EXPECT_EQ(std::memcmp(back.data(), memory + 1001, 7), 0);
    EXPECT_EQ(media.state, MED_ACCESS_READY);
}

// One refused operation and its console line. The offset is signed and 64 bits wide so that a case
// can lie below the base as well as past the end.
struct Refusal {
    const char* name;
    bool write;
    int64_t offset; // from the medium's base
    uint32_t length;
    uint8_t result;
    const char* message; // printf pattern; %08X gets the address
};

TEST_F(Medium, RefusalsTouchNothingAndCallNobody)
{
    const Refusal cases[] = {
        {"unaligned write address", true, 2, 4, MED_RESULT_ERROR,
         "W: MEDSdram_Write: Address must be dword-aligned\n\r"},
        {"unaligned write length", true, 0, 6, MED_RESULT_ERROR,
         "W: MEDSdram_Write: Data length must be a multiple of 4 bytes\n\r"},
        {"write one word past the end", true, kMediumSize - 4, 8, MED_RESULT_ERROR,
         "W: MEDSdram_Write: Data too big\n\r"},
        {"write of a word just past the end", true, kMediumSize, 4, MED_RESULT_ERROR,
         "W: MEDSdram_Write: Data too big\n\r"},
        {"write whose end wraps past 32 bits", true, kMediumSize - 4, 0xFFFFFFF0u, MED_RESULT_ERROR,
         "W: MEDSdram_Write: Data too big\n\r"},
        {"write below the base", true, -16, 8, MED_RESULT_ERROR,
         "W: MEDSdram_Write: Data too big\n\r"},
        {"write starting beyond the end", true, kMediumSize + 16, 4, MED_RESULT_ERROR,
         "W: MEDSdram_Write: Data too big\n\r"},
        {"read one byte past the end", false, kMediumSize - 10, 11, MED_RESULT_ERROR,
         "W: MEDSdram_Read: Data too big: 11, 0x%08X\n\r"},
        {"read of a byte just past the end", false, kMediumSize, 1, MED_RESULT_ERROR,
         "W: MEDSdram_Read: Data too big: 1, 0x%08X\n\r"},
        {"read whose end wraps past 32 bits", false, 16, 0xFFFFFFF8u, MED_RESULT_ERROR,
         "W: MEDSdram_Read: Data too big: 4294967288, 0x%08X\n\r"},
        {"read below the base", false, -1, 1, MED_RESULT_ERROR,
         "W: MEDSdram_Read: Data too big: 1, 0x%08X\n\r"},
        {"read starting beyond the end", false, kMediumSize + 16, 4, MED_RESULT_ERROR,
         "W: MEDSdram_Read: Data too big: 4, 0x%08X\n\r"},
    };
    std::vector<uint32_t> data(8, 0x11111111u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        console::Clear();
        mediumCalls = {};
        uint32_t address = static_cast<uint32_t>(Address(memory) + c.offset);
        uint8_t result = c.write ? MED_Write(&media, address, data.data(), c.length, OnMedium, nullptr)
                                 : MED_Read(&media, address, data.data(), c.length, OnMedium, nullptr);
        EXPECT_EQ(result, c.result);
        char expected[128];
        snprintf(expected, sizeof expected, c.message, address);
        EXPECT_EQ(console::Text(), expected);
        EXPECT_EQ(mediumCalls.count, 0);
        EXPECT_EQ(media.state, MED_ACCESS_READY);
        EXPECT_TRUE(GuardsIntact());
        EXPECT_EQ(data[0], 0x11111111u);
    }
}

// The last 16 bytes end exactly at base plus size, so the upper bound is inclusive for the end
// address. The final byte changes from 0xA5 to 0x5A, which shows that the write reached it.
TEST_F(Medium, OperationsEndingExactlyAtTheEndAreAccepted)
{
    std::vector<uint32_t> data(4, 0x5A5A5A5Au);
    uint32_t last = Address(memory) + kMediumSize - 16;
    EXPECT_EQ(MED_Write(&media, last, data.data(), 16, nullptr, nullptr), MED_RESULT_SUCCESS);
    EXPECT_EQ(MED_Read(&media, last, data.data(), 16, nullptr, nullptr), MED_RESULT_SUCCESS);
    EXPECT_EQ(memory[kMediumSize - 1], 0x5A);
    EXPECT_TRUE(GuardsIntact());
}

// The busy state is set by hand, as no operation is under way. A refusal must leave it as it is,
// because resetting it to ready would release a medium that another transfer still holds. The
// write reports a warning, the read only an information line.
TEST_F(Medium, BusyMediumRefusesBoth)
{
    uint32_t word = 0;
    media.state = MED_ACCESS_BUSY;
    mediumCalls = {};
    EXPECT_EQ(MED_Write(&media, Address(memory), &word, 4, OnMedium, nullptr), MED_RESULT_BUSY);
    EXPECT_EQ(MED_Read(&media, Address(memory), &word, 4, OnMedium, nullptr), MED_RESULT_BUSY);
    EXPECT_EQ(console::Text(), "W: MEDSdram_Write: Media is busy\n\rI: Media busy\n\r");
    EXPECT_EQ(mediumCalls.count, 0);
    EXPECT_EQ(media.state, MED_ACCESS_BUSY);
}

// A unit over the whole 1 MiB medium, 512-byte blocks.
class Unit : public Medium {
protected:
    // The order matters: the unit is built on a medium that must already be initialized. The base
    // setup also clears the console, so the unit's own line is the only text left when a test
    // begins.
    void SetUp() override
    {
        Medium::SetUp();
        LUN_Init(&lun, &media, buffer, 0, kMediumSize, kBlockSize);
    }
    alignas(4) unsigned char buffer[kBlockSize];
    MSDLun lun{};
};

TEST_F(Unit, CapacitySenseAndInquiryBytes)
{
    EXPECT_EQ(console::Text(), "I: LUN init\n\r");
    // Both numbers are big-endian. The first is the address of the last block, not the number of
    // blocks: 2048 - 1 = 0x7FF. The second is the block length, 512 = 0x200.
    const uint8_t capacity[8] = {0x00, 0x00, 0x07, 0xFF, 0x00, 0x00, 0x02, 0x00};
    EXPECT_EQ(std::memcmp(&lun.readCapacityData, capacity, 8), 0);

    // Byte 7 counts the bytes that follow it, so 12 makes a record of 8 + 12 = 20 bytes. The sense
    // key is then set through its field to check that it occupies the low bits of byte 2.
    uint8_t sense[20] = {0xF0, 0, 0, 0, 0, 0, 0, 12};
    EXPECT_EQ(std::memcmp(&lun.requestSenseData, sense, 20), 0);
    lun.requestSenseData.bSenseKey = 5;
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&lun.requestSenseData)[2], 5);

    // The unit points to the shared inquiry record instead of holding a copy, so a change to that
    // record shows in every unit that points to it.
    ASSERT_EQ(lun.inquiryData, &inquiryData);
    const uint8_t* inquiry = reinterpret_cast<const uint8_t*>(lun.inquiryData);
    // Byte 4 counts the bytes after itself: 96 - 5 = 91.
    const uint8_t head[8] = {0x00, 0x80, 0x06, 0x02, 91, 0, 0, 0};
    EXPECT_EQ(std::memcmp(inquiry, head, 8), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(inquiry + 8), 28),
              "QUARN   Mass Storage MSD0.01");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(inquiry + 36), 20), "Mass Storage Example");
    EXPECT_EQ(inquiry[58], 0xC0);
    EXPECT_EQ(inquiry[59], 0x04);
    for (int i = 56; i < 96; i++) {
        if (i != 58 && i != 59) {
            EXPECT_EQ(inquiry[i], 0) << "byte " << i;
        }
    }
}

TEST_F(Unit, BlocksLandAtTheirOffsetAndCallBackWithZeros)
{
    // A unit that starts 4 blocks into the medium.
    MSDLun inner{};
    // Offset and size are given in bytes, while reads and writes count blocks from the unit's
    // start. Unit block 6 is therefore medium block 4 + 6 = 10, where the comparison below looks.
    LUN_Init(&inner, &media, buffer, 4 * kBlockSize, 8 * kBlockSize, kBlockSize);
    std::vector<uint32_t> blocks(2 * kBlockSize / 4);
    for (size_t i = 0; i < blocks.size(); i++) blocks[i] = static_cast<uint32_t>(i * 2654435761u);
    int tag;
    unitCalls = {};
    ASSERT_EQ(LUN_Write(&inner, 6, blocks.data(), 2, OnUnit, &tag), LUN_RESULT_SUCCESS);
    EXPECT_EQ(unitCalls.count, 1);
    EXPECT_EQ(unitCalls.argument, &tag);
    EXPECT_EQ(unitCalls.status, 0);
    // The unit's callback reports zero for both counts although 1024 bytes were moved, so a caller
    // cannot take the amount from it.
    EXPECT_EQ(unitCalls.transferred, 0u);
    EXPECT_EQ(unitCalls.remaining, 0u);
    EXPECT_EQ(std::memcmp(memory + 10 * kBlockSize, blocks.data(), 2 * kBlockSize), 0);

    std::vector<uint8_t> back(kBlockSize);
    unitCalls = {};
    ASSERT_EQ(LUN_Read(&inner, 7, back.data(), 1, OnUnit, &tag), LUN_RESULT_SUCCESS);
    EXPECT_EQ(unitCalls.count, 1);
    EXPECT_EQ(std::memcmp(back.data(), reinterpret_cast<uint8_t*>(blocks.data()) + kBlockSize,
                          kBlockSize), 0);

    // The inner unit's 8 blocks end at medium block 12: block 8 is beyond it.
    EXPECT_EQ(LUN_Write(&inner, 7, blocks.data(), 2, OnUnit, &tag), LUN_RESULT_ERROR);
}

struct BlockRange {
    unsigned int block;
    unsigned int count;
    bool accepted;
};

TEST_F(Unit, BlockRangesAtAndBeyondTheEnd)
{
    // An empty range at the very end is accepted. Block 0x800000 times 512 is 2^32, which becomes
    // offset 0 in 32 bits and would hit block 0; 0x800001 would hit block 1. In the last two cases
    // block plus count itself wraps to 0, so the sum cannot be trusted either.
    const BlockRange cases[] = {
        {kBlocks - 1, 1, true},   {0, kBlocks, true},        {kBlocks, 0, true},
        {kBlocks, 1, false},      {kBlocks - 1, 2, false},   {0, kBlocks + 1, false},
        {0x800000, 1, false},     {0x800001, 1, false},      {0xFFFFFFFF, 1, false},
        {1, 0xFFFFFFFF, false},   {0x80000000, 0x80000000, false},
    };
    std::memset(memory, 0x3C, kBlockSize);  // block 0, which no refusal may touch
    // As large as the whole medium, because the accepted case of all 2048 blocks transfers 1 MiB.
    // Words as elements give the buffer 4-byte alignment.
    std::vector<uint32_t> words(kMediumSize / 4);
    uint8_t* data = reinterpret_cast<uint8_t*>(words.data());
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "block " << c.block << " count " << c.count);
        for (bool write : {false, true}) {
            console::Clear();
            unitCalls = {};
            // Accepted writes put back what block 0 holds.
            std::memset(data, c.accepted ? 0x3C : 0x77, kMediumSize);
            uint8_t result = write ? LUN_Write(&lun, c.block, data, c.count, OnUnit, nullptr)
                                   : LUN_Read(&lun, c.block, data, c.count, OnUnit, nullptr);
            if (c.accepted) {
                EXPECT_EQ(result, LUN_RESULT_SUCCESS);
                // An accepted range of zero blocks also gets its one callback.
                EXPECT_EQ(unitCalls.count, 1);
                EXPECT_EQ(console::Text(), "");
            } else {
                EXPECT_EQ(result, LUN_RESULT_ERROR);
                EXPECT_EQ(unitCalls.count, 0);
                EXPECT_EQ(console::Text(), write ? "W: LUN_Write: Data too big\n\r"
                                                 : "W: LUN_Read: Data too big\n\r");
                EXPECT_EQ(data[0], 0x77);
            }
        }
    }
    // Accepted writes store 0x3C and refused ones offer 0x77, so any other value here means that a
    // refused write reached block 0.
    for (uint32_t i = 0; i < kBlockSize; i++) ASSERT_EQ(memory[i], 0x3C) << i;
    EXPECT_TRUE(GuardsIntact());
}

// The unit does not pass on the medium's busy result but turns it into its own error, and the
// unit's callback stays silent. The cause shows only in the console, where the medium's line comes
// before the unit's.
TEST_F(Unit, MediumRefusalIsReportedAsTheUnitsError)
{
    uint8_t data[kBlockSize];
    media.state = MED_ACCESS_BUSY;
    unitCalls = {};
    console::Clear();
    EXPECT_EQ(LUN_Read(&lun, 0, data, 1, OnUnit, nullptr), LUN_RESULT_ERROR);
    EXPECT_EQ(LUN_Write(&lun, 0, data, 1, OnUnit, nullptr), LUN_RESULT_ERROR);
    EXPECT_EQ(console::Text(), "I: Media busy\n\rW: LUN_Read: Cannot read media\n\r"
                               "W: MEDSdram_Write: Media is busy\n\rW: LUN_Write: Cannot write media\n\r");
    EXPECT_EQ(unitCalls.count, 0);
}

TEST(MassStorageRecords, WrappersOnTheWire)
{
    // Multi-byte fields are little-endian, so 78 56 34 12 reads as 0x12345678. The high bits of
    // bytes 13 and 14 are set on purpose: 0x31 must give unit 1 from its low four bits, and 0xEA
    // must give length 10 from its low five.
    const uint8_t wire[31] = {0x55, 0x53, 0x42, 0x43, 0x78, 0x56, 0x34, 0x12, 0x00, 0x02, 0, 0,
                              0x80, 0x31, 0xEA, 0x28};
    MSCbw cbw;
    // The copy takes the size of the record, so the record must be packed to the 31 bytes of the
    // wire; padding would shift the fields and read past the array.
    std::memcpy(&cbw, wire, sizeof cbw);
    EXPECT_EQ(cbw.dCBWSignature, static_cast<uint32_t>(MSD_CBW_SIGNATURE));
    EXPECT_EQ(cbw.dCBWTag, 0x12345678u);
    EXPECT_EQ(cbw.dCBWDataTransferLength, 512u);
    EXPECT_EQ(cbw.bmCBWFlags & MSD_CBW_DEVICE_TO_HOST, MSD_CBW_DEVICE_TO_HOST);
    EXPECT_EQ(cbw.bCBWLUN, 1);
    EXPECT_EQ(cbw.bCBWCBLength, 10);
    EXPECT_EQ(cbw.pCommand[0], 0x28);

    MSCsw csw{MSD_CSW_SIGNATURE, 0x12345678u, 3, MSD_CSW_PHASE_ERROR};
    // The 13 bytes are signature, tag, residue 3 and status 2 without gaps. A padding byte
    // anywhere before the status would break the comparison.
    const uint8_t expected[13] = {0x55, 0x53, 0x42, 0x53, 0x78, 0x56, 0x34, 0x12, 3, 0, 0, 0, 2};
    EXPECT_EQ(std::memcmp(&csw, expected, 13), 0);
}

}  // namespace
