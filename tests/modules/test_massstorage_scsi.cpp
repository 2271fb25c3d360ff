// The SCSI block command processor on a logical unit of the memory medium,
// compiled for the host over a stand-in for the USB core's bulk transfers:
// the device's expectation for each command, READ(10) and WRITE(10) block
// by block (block address written back, a range outside the unit refused
// whole, budgets that are not whole blocks), the single-transfer commands bounded by their records, refused
// and failed transfers, and the sense data update.

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <memories/sdram/MEDSdram.h>
#include <usb/device/core/USBD.h>
#include <usb/device/massstorage/MSDDriver.h>
#include <usb/device/massstorage/MSDLun.h>
#include <usb/device/massstorage/SBC.h>

#include "console.hpp"

namespace {

// The bulk endpoints as the processor sees them: one transfer armed at a
// time; the test ends it as the USB interrupt would.
struct Endpoint {
    bool armed = false;
    // Any value but success makes the next start fail. The value itself is not passed on: the
    // caller gets USBD_RESULT_LOCKED.
    uint8_t refuse = USBD_RESULT_SUCCESS;
    const void* in = nullptr;
    void* out = nullptr;
    uint32_t size = 0;
    TransferCallback callback = nullptr;
    void* argument = nullptr;
    // Counts accepted starts only. Refused ones leave it unchanged, so a count of 0 means that no
    // transfer ever began since the last reset.
    int starts = 0;
};
// Indexed by endpoint number. The tests expect data from the host on 1 and data to the host on 2;
// entry 0 keeps the numbers usable as indexes.
Endpoint endpoints[3];

}  // namespace

// Defined outside the unnamed namespace so that the command processor links against it. Only the
// pointer is kept; the bytes are read when the test completes the transfer, so a processor that
// changed its buffer too early would send wrong data.
uint8_t USBD_Write(uint8_t eptnum, const void* pData, uint32_t size, TransferCallback callback,
                   void* pArgument)
{
    Endpoint& e = endpoints[eptnum];
    // A second start on an armed endpoint is refused like a forced failure, which exposes a
    // processor that does not wait for its previous transfer.
    if (e.refuse != USBD_RESULT_SUCCESS || e.armed) return USBD_RESULT_LOCKED;
    e = {true, USBD_RESULT_SUCCESS, pData, nullptr, size, callback, pArgument, e.starts + 1};
    return USBD_RESULT_SUCCESS;
}

// Counterpart of USBD_Write for data from the host: the destination goes into out and stays
// unfilled until the test completes the transfer.
uint8_t USBD_Read(uint8_t eptnum, void* pData, uint32_t size, TransferCallback callback,
                  void* pArgument)
{
    Endpoint& e = endpoints[eptnum];
    if (e.refuse != USBD_RESULT_SUCCESS || e.armed) return USBD_RESULT_LOCKED;
    e = {true, USBD_RESULT_SUCCESS, nullptr, pData, size, callback, pArgument, e.starts + 1};
    return USBD_RESULT_SUCCESS;
}

namespace {

constexpr uint32_t kBlockSize = 512;
constexpr uint32_t kBlocks = 2048;

class Scsi : public ::testing::Test {
protected:
    // Builds medium and unit afresh. The endpoints are globals and outlast a test, so they have to
    // be cleared here, whereas the recorded bytes are members and start empty.
    void SetUp() override
    {
        memory = static_cast<uint8_t*>(mmap(nullptr, kBlocks * kBlockSize, PROT_READ | PROT_WRITE,
                                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0));
        ASSERT_NE(memory, MAP_FAILED);
        // The pattern i * 7 repeats every 256 bytes, so on its own it would make all blocks equal.
        // Adding the block number makes neighbouring blocks differ, and a transfer of the wrong
        // neighbour is noticed.
        for (uint32_t i = 0; i < kBlocks * kBlockSize; i++) memory[i] = static_cast<uint8_t>(i * 7 + i / 512);
        MEDSdram_Initialize(&media, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(memory)),
                            kBlocks * kBlockSize);
        LUN_Init(&lun, &media, buffer, 0, kBlocks * kBlockSize, kBlockSize);
        for (auto& e : endpoints) e = {};
        state = {};
        console::Clear();
    }
    void TearDown() override { munmap(memory, kBlocks * kBlockSize); }

    // A new command: the command block and the length the transport's case
    // table sets from the device's expectation.
    void Command(std::vector<uint8_t> block)
    {
        // Clearing the state puts the command back at its first step and zeroes the rest of the
        // command block, so a test may give just the leading bytes, such as {0x25}. The unit must
        // be set up before, since the expected length of a read or write depends on its block
        // size.
        state = {};
        std::memcpy(state.cbw.pCommand, block.data(), block.size());
        unsigned int length;
        unsigned char type;
        SBC_GetCommandInformation(state.cbw.pCommand, &length, &type, &lun);
        state.length = length;
    }

    // Ends the transfer armed on an endpoint, as the USB interrupt does.
    void Complete(int ep, uint8_t status = USBD_RESULT_SUCCESS)
    {
        Endpoint& e = endpoints[ep];
        ASSERT_TRUE(e.armed);
        // Disarmed before the callback runs, so that the endpoint is already free if a new
        // transfer is started from there.
        e.armed = false;
        if (e.in) sent.insert(sent.end(), static_cast<const uint8_t*>(e.in),
                              static_cast<const uint8_t*>(e.in) + e.size);
        // The offset advances with each receive, so successive blocks take successive parts of
        // hostData. Nothing checks its length: the test must supply enough bytes for all transfers
        // it completes.
        if (e.out) std::memcpy(e.out, hostData.data() + hostOffset, e.size), hostOffset += e.size;
        // A failed transfer reports 0 bytes, although the copies above are made whatever the
        // status is.
        e.callback(e.argument, status, status ? 0 : e.size, 0);
    }

    // Polls until the command ends, completing each armed transfer on the
    // poll after it was started; returns the result and counts the polls.
    uint8_t Run(int* polls = nullptr, int limit = 1000)
    {
        // The limit turns a command that never ends into a test failure instead of a hang.
        for (int n = 1; n <= limit; n++) {
            uint8_t result = SBC_ProcessCommand(&lun, &state);
            if (result != SBC_RESULT_INCOMPLETE) {
                if (polls) *polls = n;
                return result;
            }
            // State 0 is what Command sets for a command not yet begun. An unfinished command that
            // still had it would start over on the next poll.
            EXPECT_NE(state.state, 0);
            for (int ep : {1, 2}) {
                if (endpoints[ep].armed) Complete(ep);
            }
        }
        ADD_FAILURE() << "command did not end";
        return 0xFF;
    }

    // Builds a ten-byte command with big-endian numbers: the block address in bytes 2 to 5, the
    // block count in bytes 7 and 8. Block 255 gives 00 00 00 FF, count 3 gives 00 03.
    static std::vector<uint8_t> Rw10(uint8_t code, uint32_t block, uint16_t count)
    {
        return {code, 0, uint8_t(block >> 24), uint8_t(block >> 16), uint8_t(block >> 8),
                uint8_t(block), 0, uint8_t(count >> 8), uint8_t(count), 0};
    }

    uint8_t* memory = nullptr;
    Media media{};
    MSDLun lun{};
    alignas(4) unsigned char buffer[kBlockSize];
    MSDCommandState state{};
    std::vector<uint8_t> sent;
    std::vector<uint8_t> hostData;
    size_t hostOffset = 0;
};

struct Expectation {
    const char* name;
    std::vector<uint8_t> block;
    uint8_t supported;
    unsigned int length;
    unsigned char type;
};

TEST_F(Scsi, DeviceExpectationOfEachCommand)
{
    // The expectation is the smaller of what the command asks for and what the record holds: sense
    // 252 gives 20, inquiry 0x1FF gives 96. That inquiry also shows that both length bytes count.
    // A length of 0 turns the direction into none, and 65535 blocks give 33553920 bytes, too many
    // for 16 bits.
    const Expectation cases[] = {
        {"test unit ready", {0x00, 0, 0, 0, 0, 0}, 1, 0, MSD_DIR_NONE},
        {"request sense 18", {0x03, 0, 0, 0, 18, 0}, 1, 18, MSD_DIR_TO_HOST},
        {"request sense 252", {0x03, 0, 0, 0, 252, 0}, 1, 20, MSD_DIR_TO_HOST},
        {"inquiry 36", {0x12, 0, 0, 0, 36, 0}, 1, 36, MSD_DIR_TO_HOST},
        {"inquiry 0x1FF", {0x12, 0, 0, 0x01, 0xFF, 0}, 1, 96, MSD_DIR_TO_HOST},
        {"inquiry 0", {0x12, 0, 0, 0, 0, 0}, 1, 0, MSD_DIR_NONE},
        {"mode sense all pages", {0x1A, 0, 0x3F, 0, 192, 0}, 1, 4, MSD_DIR_TO_HOST},
        {"mode sense page 8", {0x1A, 0, 0x08, 0, 192, 0}, 0, 0, MSD_DIR_NONE},
        {"prevent removal", {0x1E, 0, 0, 0, 1, 0}, 1, 0, MSD_DIR_NONE},
        {"read capacity", {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 8, MSD_DIR_TO_HOST},
        {"read 3 blocks", Rw10(0x28, 255, 3), 1, 1536, MSD_DIR_TO_HOST},
        {"read 0 blocks", Rw10(0x28, 255, 0), 1, 0, MSD_DIR_NONE},
        {"read 65535 blocks", Rw10(0x28, 0, 65535), 1, 65535u * 512, MSD_DIR_TO_HOST},
        {"write 2 blocks", Rw10(0x2A, 0, 2), 1, 1024, MSD_DIR_FROM_HOST},
        {"verify", Rw10(0x2F, 0, 9), 1, 0, MSD_DIR_NONE},
        {"format unit", {0x04, 0, 0, 0, 0, 0}, 0, 0, MSD_DIR_NONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> block = c.block;
        // Padded to 16 bytes so that reading any byte of a full command block stays inside the
        // vector.
        block.resize(16);
        // Neither start value is a valid answer, so the checks also prove that both outputs are
        // written when a command is not supported. Command relies on this, as it passes
        // uninitialized variables.
        unsigned int length = 12345;
        unsigned char type = 99;
        EXPECT_EQ(SBC_GetCommandInformation(block.data(), &length, &type, &lun), c.supported);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(type, c.type);
    }
    // A search instead of an exact comparison, because the console is not cleared between the
    // cases.
    EXPECT_NE(console::Text().find("W: SBC_GetCommandInformation: Page code not supported (0x08)\n\r"),
              std::string::npos);
}

TEST_F(Scsi, ReadMovesBlockByBlockAndWritesTheAddressBack)
{
    Command(Rw10(0x28, 255, 3));
    int polls = 0;
    EXPECT_EQ(Run(&polls), SBC_RESULT_SUCCESS);
    // At least five polls for each of the three blocks. It is a lower bound, so extra polls are
    // allowed, but a command that did all its work in one call would fail.
    EXPECT_GE(polls, 15);
    ASSERT_EQ(sent.size(), 3 * kBlockSize);
    EXPECT_EQ(std::memcmp(sent.data(), memory + 255 * kBlockSize, 3 * kBlockSize), 0);
    // The address ends one past the last block read, 255 + 3 = 258 = 0x0102. Starting at 255
    // forces a carry into the next byte, which a change to the lowest byte alone would miss.
    const uint8_t address[4] = {0x00, 0x00, 0x01, 0x02};
    EXPECT_EQ(std::memcmp(state.cbw.pCommand + 2, address, 4), 0);
    EXPECT_EQ(state.length, 0u);
    EXPECT_EQ(endpoints[2].starts, 3);
}

// A single call has to finish the command, without an unfinished result in between and without a
// transfer.
TEST_F(Scsi, ReadOfNoBlocksEndsAtOnce)
{
    Command(Rw10(0x28, 5, 0));
    EXPECT_EQ(SBC_ProcessCommand(&lun, &state), SBC_RESULT_SUCCESS);
    EXPECT_EQ(endpoints[2].starts, 0);
}

// A command whose blocks do not all lie inside the unit is refused whole
// before any data moves: nothing is sent, nothing is written, the whole
// budget is left as not moved.
TEST_F(Scsi, ReadAndWriteOutsideTheUnitAreRefusedWhole)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> block;
        const char* message;
    };
    // Block 0x800000 times 512 is 2^32 and would become offset 0, and 0xFFFFFFFF plus 2 blocks
    // wraps to 1, so both could pass for ranges inside the unit. A start beyond the end is refused
    // even when no blocks are asked for.
    const Case cases[] = {
        {"read of 2 from the last block", Rw10(0x28, kBlocks - 1, 2), "W: RBC_Read10: Block address out of range\n\r"},
        {"read at a huge block address", Rw10(0x28, 0x800000, 1), "W: RBC_Read10: Block address out of range\n\r"},
        {"read wrapping round 32 bits", Rw10(0x28, 0xFFFFFFFF, 2), "W: RBC_Read10: Block address out of range\n\r"},
        {"read of nothing past the end", Rw10(0x28, kBlocks + 1, 0), "W: RBC_Read10: Block address out of range\n\r"},
        {"write of 2 from the last block", Rw10(0x2A, kBlocks - 1, 2), "W: RBC_Write10: Block address out of range\n\r"},
        {"write at a huge block address", Rw10(0x2A, 0x800000, 1), "W: RBC_Write10: Block address out of range\n\r"},
    };
    // The last block is where a write of two blocks would begin if it were not refused whole; the
    // first is where the huge address would land after wrapping.
    const std::vector<uint8_t> last(memory + (kBlocks - 1) * kBlockSize, memory + kBlocks * kBlockSize);
    const std::vector<uint8_t> first(memory, memory + kBlockSize);
    hostData.assign(2 * kBlockSize, 0x5A);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto& e : endpoints) e = {};
        Command(c.block);
        // Taken after Command has set it from the block count, 1024 for two blocks, so that the
        // test can tell whether the refusal used up part of it.
        const unsigned int budget = state.length;
        console::Clear();
        EXPECT_EQ(SBC_ProcessCommand(&lun, &state), SBC_RESULT_OUT_OF_RANGE);
        EXPECT_EQ(endpoints[1].starts + endpoints[2].starts, 0);
        EXPECT_EQ(state.length, budget);
        EXPECT_EQ(console::Text(), c.message);
    }
    EXPECT_EQ(std::vector<uint8_t>(memory + (kBlocks - 1) * kBlockSize, memory + kBlocks * kBlockSize), last);
    EXPECT_EQ(std::vector<uint8_t>(memory, memory + kBlockSize), first);
}

// Block 2047 with count 1 ends exactly at the unit's end, the largest range start that still holds
// a block.
TEST_F(Scsi, ReadOfTheLastBlockIsInside)
{
    Command(Rw10(0x28, kBlocks - 1, 1));
    EXPECT_EQ(Run(), SBC_RESULT_SUCCESS);
    ASSERT_EQ(sent.size(), kBlockSize);
    EXPECT_EQ(std::memcmp(sent.data(), memory + (kBlocks - 1) * kBlockSize, kBlockSize), 0);
}

// A budget that is not whole blocks (the host announced less than the
// command asks): whole blocks move, the bytes that make no block stay in
// the length for the transport to report.
TEST_F(Scsi, WholeBlocksMoveAndTheRestOfTheBudgetStays)
{
    hostData.resize(2 * kBlockSize);
    for (size_t i = 0; i < hostData.size(); i++) hostData[i] = static_cast<uint8_t>(0xC3 ^ i);
    std::vector<uint8_t> before(memory + 10 * kBlockSize, memory + 12 * kBlockSize);
    Command(Rw10(0x2A, 10, 2));
    // Replaces the 1024 bytes that Command derived from two blocks. 612 bytes hold one block with
    // 100 left over, so block 10 is written, block 11 keeps its old bytes and the address stops at
    // 11.
    state.length = kBlockSize + 100;
    EXPECT_EQ(Run(), SBC_RESULT_SUCCESS);
    EXPECT_EQ(endpoints[1].starts, 1);
    EXPECT_EQ(std::memcmp(memory + 10 * kBlockSize, hostData.data(), kBlockSize), 0);
    EXPECT_EQ(std::memcmp(memory + 11 * kBlockSize, before.data() + kBlockSize, kBlockSize), 0);
    EXPECT_EQ(state.cbw.pCommand[5], 11);
    EXPECT_EQ(state.length, 100u);

    sent.clear();
    Command(Rw10(0x28, 3, 2));
    // 1000 - 512 = 488 bytes remain, too few for a second block although the command asks for two.
    state.length = 1000;
    EXPECT_EQ(Run(), SBC_RESULT_SUCCESS);
    EXPECT_EQ(sent.size(), kBlockSize);
    EXPECT_EQ(state.length, 1000u - kBlockSize);

    Command(Rw10(0x28, 3, 2));
    state.length = 300;
    EXPECT_EQ(SBC_ProcessCommand(&lun, &state), SBC_RESULT_SUCCESS);
    // The endpoints are not reset within this test, so the one start counted here belongs to the
    // read before. With 300 bytes no block fits and the command succeeds on its first call.
    EXPECT_EQ(endpoints[2].starts, 1) << "nothing more is sent";
    EXPECT_EQ(state.length, 300u);
}

struct Failure {
    const char* name;
    std::vector<uint8_t> block;
    int ep;
    bool refuse;     // the start is refused; else the transfer fails
    int completeOk;  // transfers that end well before the one that fails
    const char* message;
};

TEST_F(Scsi, RefusedAndFailedTransfersEndTheCommand)
{
    // The second case lets one block through and fails the next, so the error is also met in the
    // middle of a command. The failed sense transfer is the one case that ends without a console
    // line.
    const Failure cases[] = {
        {"read: send refused", Rw10(0x28, 0, 1), 2, true, 0, "W: RBC_Read10: Failed to start to send data\n\r"},
        {"read: send failed", Rw10(0x28, 0, 2), 2, false, 1, "W: RBC_Read10: Failed to send data\n\r"},
        {"write: receive refused", Rw10(0x2A, 0, 1), 1, true, 0, "W: RBC_Write10: Failed to start receiving data\n\r"},
        {"write: receive failed", Rw10(0x2A, 0, 1), 1, false, 0, "W: RBC_Write10: Failed to received data\n\r"},
        {"capacity refused", {0x25}, 2, true, 0, "W: RBC_ReadCapacity: Cannot start sending data\n\r"},
        {"capacity failed", {0x25}, 2, false, 0, "W: RBC_ReadCapacity: Cannot send data\n\r"},
        {"inquiry refused", {0x12, 0, 0, 0, 36}, 2, true, 0, "W: SPC_Inquiry: Cannot start sending data\n\r"},
        {"inquiry failed", {0x12, 0, 0, 0, 36}, 2, false, 0, "W: SPC_Inquiry: Data transfer failed\n\r"},
        {"mode sense refused", {0x1A, 0, 0x3F, 0, 4}, 2, true, 0, "W: SPC_ModeSense6: Cannot start data transfer\n\r"},
        {"mode sense failed", {0x1A, 0, 0x3F, 0, 4}, 2, false, 0, "W: SPC_ModeSense6: Data transfer failed\n\r"},
        {"sense refused", {0x03, 0, 0, 0, 18}, 2, true, 0, "W: RBC_RequestSense: Cannot start sending data\n\r"},
        {"sense failed", {0x03, 0, 0, 0, 18}, 2, false, 0, ""},
    };
    hostData.resize(kBlockSize);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto& e : endpoints) e = {};
        // hostData holds a single block, and a failed receive uses it up too, so each case must
        // begin at its start.
        hostOffset = 0;
        Command(c.block);
        console::Clear();
        // Set after the endpoints were reset, as the reset would clear it again.
        endpoints[c.ep].refuse = c.refuse ? USBD_RESULT_LOCKED : USBD_RESULT_SUCCESS;
        int ok = 0;
        uint8_t result = SBC_RESULT_INCOMPLETE;
        // Run completes every transfer successfully, so this loop polls by itself and chooses the
        // status of each completion. The bound of 100 makes a command that ignores the failure end
        // as incomplete, which the check below rejects.
        for (int n = 0; n < 100 && result == SBC_RESULT_INCOMPLETE; n++) {
            result = SBC_ProcessCommand(&lun, &state);
            if (endpoints[c.ep].armed) {
                if (ok < c.completeOk) {
                    ok++;
                    Complete(c.ep);
                } else {
                    Complete(c.ep, USBD_RESULT_ABORTED);
                }
            }
        }
        EXPECT_EQ(result, SBC_RESULT_ERROR);
        EXPECT_EQ(console::Text(), c.message);
    }
}

struct Record {
    const char* name;
    std::vector<uint8_t> block;
    std::vector<uint8_t> head;  // the first bytes sent
    size_t size;                // bytes sent
};

TEST_F(Scsi, SingleTransferCommandsSendTheirRecordBounded)
{
    // Values other than the initial zeros, so that the sense cases show the unit's current data
    // being sent: key 5 in byte 2 and code 0x24 in byte 12.
    lun.requestSenseData.bSenseKey = SBC_SENSE_KEY_ILLEGAL_REQUEST;
    lun.requestSenseData.bAdditionalSenseCode = 0x24;
    // Byte 4 of the inquiry follows the length sent: 36 - 5 = 31 and 96 - 5 = 91. The short
    // inquiry runs first, so the second also shows that the shortened value does not stick. The
    // sense record keeps its 12 even when it is cut to 18 bytes.
    const Record cases[] = {
        {"inquiry 36", {0x12, 0, 0, 0, 36}, {0x00, 0x80, 0x06, 0x02, 31}, 36},
        {"inquiry 255", {0x12, 0, 0, 0, 255}, {0x00, 0x80, 0x06, 0x02, 91}, 96},
        {"sense 18", {0x03, 0, 0, 0, 18}, {0xF0, 0, 0x05, 0, 0, 0, 0, 12, 0, 0, 0, 0, 0x24, 0}, 18},
        {"sense 252", {0x03, 0, 0, 0, 252}, {0xF0, 0, 0x05}, 20},
        {"mode sense all pages", {0x1A, 0, 0x3F, 0, 192}, {0x03, 0x00, 0x00, 0x00}, 4},
        {"read capacity", {0x25}, {0x00, 0x00, 0x07, 0xFF, 0x00, 0x00, 0x02, 0x00}, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Complete appends to this buffer, so bytes from the previous case would be compared again
        // without the reset.
        sent.clear();
        for (auto& e : endpoints) e = {};
        Command(c.block);
        EXPECT_EQ(Run(), SBC_RESULT_SUCCESS);
        EXPECT_EQ(endpoints[2].starts, 1);
        ASSERT_EQ(sent.size(), c.size);
        EXPECT_TRUE(std::equal(c.head.begin(), c.head.end(), sent.begin()));
        EXPECT_EQ(state.length, 0u);
    }
}

TEST_F(Scsi, CommandsWithoutData)
{
    Command({0x12, 0, 0, 0, 0});
    EXPECT_EQ(SBC_ProcessCommand(&lun, &state), SBC_RESULT_SUCCESS);
    Command({0x03, 0, 0, 0, 0});
    EXPECT_EQ(SBC_ProcessCommand(&lun, &state), SBC_RESULT_SUCCESS);
    Command({0x1E, 0, 0, 0, 1});
    EXPECT_EQ(SBC_ProcessCommand(&lun, &state), SBC_RESULT_SUCCESS);
    // The range lies far outside the unit, yet verify succeeds: unlike read and write, it does not
    // check its blocks.
    Command(Rw10(0x2F, 0xFFFFFFFF, 100));
    EXPECT_EQ(SBC_ProcessCommand(&lun, &state), SBC_RESULT_SUCCESS);
    // No data budget: nothing is sent, not even a zero-length packet, which
    // would take the place of the status wrapper.
    Command({0x1A, 0, 0x3F, 0, 0});
    EXPECT_EQ(SBC_ProcessCommand(&lun, &state), SBC_RESULT_SUCCESS);
    Command({0x25});
    // Command has set the 8 bytes of the capacity record; the override plays a host that announced
    // no data.
    state.length = 0;
    EXPECT_EQ(SBC_ProcessCommand(&lun, &state), SBC_RESULT_SUCCESS);
    // An unsupported page and an unsupported command give the same result, distinct from the error
    // of a failed transfer.
    Command({0x1A, 0, 0x08, 0, 192});
    EXPECT_EQ(SBC_ProcessCommand(&lun, &state), SBC_RESULT_UNKNOWN);
    Command({0x04});
    EXPECT_EQ(SBC_ProcessCommand(&lun, &state), SBC_RESULT_UNKNOWN);
    // The counters run through the whole test, so this covers all the commands above at once.
    for (int ep : {1, 2}) EXPECT_EQ(endpoints[ep].starts, 0);

    // The medium's state alone decides whether the unit is ready. The value 7 is neither ready nor
    // busy and shows that anything but ready counts as an error.
    const std::pair<uint8_t, uint8_t> unitReady[] = {
        {MED_ACCESS_READY, SBC_RESULT_SUCCESS}, {MED_ACCESS_BUSY, SBC_RESULT_ERROR}, {7, SBC_RESULT_ERROR}};
    for (auto [mediumState, result] : unitReady) {
        media.state = mediumState;
        Command({0x00});
        EXPECT_EQ(SBC_ProcessCommand(&lun, &state), result) << int(mediumState);
    }
}

TEST_F(Scsi, SenseUpdateChangesOnlyKeyCodeAndQualifier)
{
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&lun.requestSenseData);
    // Sets the upper bits of the byte whose low four bits hold the sense key. The update must keep
    // them, so key 3 turns 0xE0 into 0xE3 and not into 0x03.
    bytes[2] = 0xE0;
    // A copy of all 20 bytes, in which just the three expected changes are made below; comparing
    // the whole record then catches a write to any other byte.
    std::vector<uint8_t> before(bytes, bytes + 20);
    SBC_UpdateSenseData(&lun.requestSenseData, SBC_SENSE_KEY_MEDIUM_ERROR, 0x24, 0x01);
    before[2] = 0xE3;
    before[12] = 0x24;
    before[13] = 0x01;
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 20), before);
}

}  // namespace
