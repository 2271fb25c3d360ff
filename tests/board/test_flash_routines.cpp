// The flash programs' command routines on the board, called from the host in
// their check images (each program's main module with the set-up of its
// main): unprotect with and without the lock and against protection that
// will not clear, page-chunked programming across page boundaries, the
// program error and the write before identification, the paged routines'
// size check and halts, and the continuous read of the devices of four
// address bytes.
#include "spi_flash_fixture.hpp"

namespace kv32::test {
namespace {

// Checks the command routines of two flash programs through the device model: a test calls a "t_"
// entry of the image, then compares the return value, the commands the device recorded and its
// stored bytes. In this fixture the device is already identified and the logs are empty when a
// test begins, so op code lists and transcripts can be compared in full. The paged fixture further
// down leaves identification to each test. A routine that halts ends the use of that boot, so a
// halt comes last or a new boot follows.
class SerialRoutinesTest : public SpiFlashBoardTest {
protected:
    void SetUp() override
    {
        boot("test-spirom-sram");
        runOk(ms(20));
        serial = static_cast<SerialFlash*>(&insert("M25P05"));
        b().call("t_Identify", {});
        // Identification talks to the device too; left in the log, its commands would break the
        // exact op code lists below.
        flash().clearCommands();
        b().terminal().clearTranscript();
    }
    SerialFlash* serial = nullptr;
};

TEST_F(SerialRoutinesTest, UnprotectWithAndWithoutTheLock)
{
    // The result tells whether protection was found, not whether it is gone: the stuck row also
    // returns 1. 0x05 reads the status, 0x06 enables a write, 0x01 writes the status. With 0x8C
    // the first status write can only release the lock in bit 7, so a second pair must clear bits
    // 2 and 3. In the stuck row the lock goes but 0x0C stays, and no third attempt is made.
    struct Case {
        std::uint8_t powerUp;
        bool stuck;                        // protection that will not clear
        std::vector<std::uint8_t> sent;    // op codes
        std::uint32_t result;
        std::uint8_t after;                // status afterwards
    } cases[] = {
        {0x00, false, {0x05}, 0, 0x00},
        {0x04, false, {0x05, 0x06, 0x01}, 1, 0x00},
        {0x0C, false, {0x05, 0x06, 0x01}, 1, 0x00},
        {0x8C, false, {0x05, 0x06, 0x01, 0x06, 0x01}, 1, 0x00},
        {0x8C, true, {0x05, 0x06, 0x01, 0x06, 0x01}, 1, 0x0C},
    };
    for (const Case& c : cases) {
        serial->setProtection(c.powerUp);
        serial->faults().protectionStuck = c.stuck;
        flash().clearCommands();
        EXPECT_EQ(b().call("t_VR58_Unprotect", {}), c.result) << int(c.powerUp);
        EXPECT_EQ(opcodes(), c.sent) << int(c.powerUp);
        // Asks the model directly rather than by a command, at the board's present time.
        EXPECT_EQ(serial->status(b().now()), c.after) << int(c.powerUp);
    }
}

TEST_F(SerialRoutinesTest, EraseOfAProtectedDeviceWarnsAndErasesNothing)
{
    // An erased byte reads 0xFF, so a 0x00 planted here shows whether an erase took place.
    flash().store().data()[100] = 0x00;
    serial->setProtection(0x08);
    EXPECT_EQ(b().call("t_VR58_EraseChip", {}), 1u);
    EXPECT_EQ(b().terminal().transcript(), "-W- VR58_EraseBlock: Device is protected.\n\r");
    // The status read alone: neither a write enable nor an erase is sent once protection is seen.
    EXPECT_EQ(opcodes(), (std::vector<std::uint8_t>{0x05}));
    EXPECT_EQ(flash().store().data()[100], 0x00);

    // The same call without protection must clear the planted byte, which shows that the first
    // half could have failed.
    serial->setProtection(0x00);
    EXPECT_EQ(b().call("t_VR58_EraseChip", {}), 0u);
    EXPECT_EQ(flash().store().data()[100], 0xFF);
    EXPECT_FALSE(flash().busyAt(b().now())) << "returns once the device is ready";
}

TEST_F(SerialRoutinesTest, WriteProgramsInChunksThatEndAtPageBoundaries)
{
    // A chunk runs to the next multiple of 256 or to the end of the data. From 0x1F0 that leaves
    // 16 bytes up to 0x200, then 256, 256 and the last 72, together 600. Two bytes at 0x9FF
    // straddle a boundary and need two programs. The rows' ranges do not overlap, so no row
    // programs a byte that an earlier one wrote.
    struct Case {
        std::uint32_t address, size;
        std::vector<std::pair<std::uint32_t, std::size_t>> programs;  // address, data bytes
    } cases[] = {
        {0x1F0, 600, {{0x1F0, 16}, {0x200, 256}, {0x300, 256}, {0x400, 72}}},
        {0x800, 256, {{0x800, 256}}},
        {0x9FF, 2, {{0x9FF, 1}, {0xA00, 1}}},
        {0xB00, 0, {}},
    };
    std::vector<std::uint8_t> data(1024);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    for (const Case& c : cases) {
        b().writeBytes(sym("data"), data.data(), c.size);
        flash().clearCommands();
        EXPECT_EQ(b().call("t_VR58_Write", {c.size, c.address}), 0u);
        std::vector<std::pair<std::uint32_t, std::size_t>> programs;
        // A record's length counts the op code and three address bytes, hence the 4 taken off: 16
        // data bytes are recorded as 20. The address is sent high byte first.
        for (const SpiCommandRecord& r : flash().commands())
            if (r.head[0] == 0x02) programs.push_back({(r.head[1] << 16) | (r.head[2] << 8) | r.head[3], r.length - 4});
        EXPECT_EQ(programs, c.programs) << std::hex << c.address;
        if (c.size == 0) EXPECT_TRUE(flash().commands().empty()) << "size 0 sends nothing";
        std::vector<std::uint8_t> stored(flash().store().data() + c.address, flash().store().data() + c.address + c.size);
        EXPECT_EQ(stored, std::vector<std::uint8_t>(data.begin(), data.begin() + c.size)) << std::hex << c.address;
    }
    // Each chunk: write enable, program, status until ready, the error check.
    flash().clearCommands();
    b().call("t_VR58_Write", {1, 0xC00});
    std::vector<std::uint8_t> ops = opcodes();
    // Guards the indexing below and asks for at least two status reads after the program, one for
    // ready and one for the error check. Their exact number depends on how long the device stays
    // busy.
    ASSERT_GE(ops.size(), 4u);
    EXPECT_EQ(ops[0], 0x06);
    EXPECT_EQ(ops[1], 0x02);
    EXPECT_EQ(std::count(ops.begin() + 2, ops.end(), 0x05), static_cast<long>(ops.size() - 2));
}

TEST_F(SerialRoutinesTest, AProgramErrorStopsTheWriteAfterTheFailingChunk)
{
    serial->faults().programError = true;
    // Without the fault this call would take four programs, as in the first row of the chunk test.
    EXPECT_EQ(b().call("t_VR58_Write", {600, 0x1F0}), 3u) << "VR58_RESULT_PROGRAM_FAILED";
    std::vector<std::uint8_t> ops = opcodes();
    EXPECT_EQ(std::count(ops.begin(), ops.end(), 0x02), 1);
}

TEST_F(SerialRoutinesTest, WriteBeforeIdentificationAndWithoutDataHalts)
{
    b().call("t_Forget", {});
    b().terminal().clearTranscript();
    EXPECT_THROW(b().call("t_VR58_Write", {16, 0}, ms(50)), std::runtime_error);
    // Finding the text at position 0 with rfind is a prefix test; what follows the colon is left
    // open.
    EXPECT_EQ(b().terminal().transcript().rfind("Sanity check failed at ../spirom-tester-project/main:", 0), 0u)
        << b().terminal().transcript();
    EXPECT_TRUE(flash().commands().empty()) << "nothing sent";
}

TEST_F(SerialRoutinesTest, AWriteWithoutDataHalts)
{
    b().terminal().clearTranscript();
    // The device is still identified here, so the missing data is what stops the routine.
    EXPECT_THROW(b().call("t_VR58_WriteNull", {}, ms(50)), std::runtime_error);
    EXPECT_EQ(b().terminal().transcript().rfind("Sanity check failed at ../spirom-tester-project/main:", 0), 0u);
}

TEST_F(SerialRoutinesTest, JedecIdentifierHasTheFirstByteLowestAndBits24To31Zero)
{
    b().spiFlashSocket().insert(makeSpiFlash("SST25VF512"));
    // The device sends three bytes into a four-byte word on the stack: the
    // fourth must not be whatever the word held before. The routine's frame
    // is made of the stack below the caller's and of the registers it saves
    // there: both hold the pattern when it is called.
    std::uint32_t sp = b().reg(UC_ARM_REG_SP);
    // A stale fourth byte would give 0xFF0048BF with the first fill and 0xA50048BF with the
    // second. A zero fill alone could not reveal it.
    for (std::uint32_t fill : {0xFFFFFFFFu, 0xA5C3E1F0u, 0u}) {
        std::vector<std::uint32_t> junk(128, fill);
        // 128 words are the 512 bytes just below the stack pointer. They are filled again for each
        // value because the previous call has used that stack.
        b().writeBytes(sp - 512, junk.data(), 512);
        for (int r : {UC_ARM_REG_R4, UC_ARM_REG_R5, UC_ARM_REG_R6, UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9,
                      UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12})
            b().setReg(r, fill);
        EXPECT_EQ(b().call("t_VR58_ReadJedecId", {}), 0x0048BFu) << "stack and registers filled with " << std::hex << fill;
    }
}

TEST_F(SerialRoutinesTest, ADeviceThatStaysBusyKeepsTheEraseWaiting)
{
    serial->faults().staysBusy = true;
    // The call has no result to give while the device is busy, so running out of its 30 ms is the
    // expected outcome.
    EXPECT_THROW(b().call("t_VR58_EraseChip", {}, ms(30)), std::runtime_error);
    std::vector<std::uint8_t> ops = opcodes();
    EXPECT_GT(std::count(ops.begin(), ops.end(), 0x05), 100) << "still reading the status";
}

// ---------------------------------------------------------------------------
// Paged serial flash routines

class PagedRoutinesTest : public SpiFlashBoardTest {
protected:
    // Boots afresh on each call, which lets a test go on after a halt. The device is left
    // unidentified on purpose.
    void start(const std::string& model)
    {
        boot("test-pagestore-sram");
        runOk(ms(20));
        insert(model);
        b().terminal().clearTranscript();
    }
};

TEST_F(PagedRoutinesTest, WriteTakesAPageAndHaltsOnOneByteMore)
{
    start("KP63RA");
    EXPECT_EQ(b().readString(b().call("t_Identify", {})), "KP63RA");
    std::vector<std::uint8_t> data(264);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(0xA5 ^ i);
    b().writeBytes(sym("data"), data.data(), data.size());
    flash().clearCommands();
    // The size comes first, then the address: 264 bytes at 264 fill exactly the second page.
    b().call("t_KP63_Write", {264, 264});
    EXPECT_EQ(std::vector<std::uint8_t>(flash().store().data() + 264, flash().store().data() + 528), data);
    EXPECT_FALSE(flash().busyAt(b().now())) << "waits until ready";
    EXPECT_EQ(opcodes().front(), 0x82);
    EXPECT_EQ(opcodes().back(), 0xD7);
    expectHalt("t_KP63_Write", {265, 0}, "-F- KP63_Write: Size too big\n\r");
}

TEST_F(PagedRoutinesTest, IdentificationReadBeforeIdentificationHalts)
{
    start("KP63RA");
    EXPECT_EQ(b().call("t_KP63_GetStatus", {}), 0x8Cu) << "a status read is allowed";
    expectHalt("t_KP63_GetJedecId", {}, "KP63_Command: Device has no descriptor, only STATUS_READ command allowed\n\r");
}

TEST_F(PagedRoutinesTest, WriteBeforeIdentificationAndReadWithoutBufferHalt)
{
    start("KP63RA");
    expectHalt("t_KP63_Write", {1, 0}, "KP63_Command: Device has no descriptor, only STATUS_READ command allowed\n\r");
    // The first half ended in a halt, so the program has to be started again before another
    // routine can be called.
    start("KP63RA");
    b().call("t_Identify", {});
    expectHalt("t_KP63_ReadNull", {}, "-F- KP63_Read: pBuffer is null\n\r");
}

// The devices of 16384 pages and more take four address bytes: their
// continuous read is nine command bytes, erase and program five.
TEST_F(PagedRoutinesTest, FourAddressByteDevicesReadEraseAndProgramTheirPages)
{
    start("KP63RH");
    EXPECT_EQ(b().readString(b().call("t_Identify", {})), "KP63RH");
    // The page starts at 16383 * 1056 = 17300448, which is above 0xFFFFFF and so does not fit in
    // three address bytes.
    std::uint32_t page = 16383, base = page * 1056;
    std::uint8_t* mem = flash().store().data();
    for (std::uint32_t i = 0; i < 1056; ++i) mem[base + i] = static_cast<std::uint8_t>(i * 3);
    flash().clearCommands();
    b().call("t_KP63_Read", {1056, base});
    ASSERT_EQ(flash().commands().size(), 1u);
    // Nine command bytes are the op code, four address bytes and four more before the data: 1065
    // in all, in a single command although the read covers a full page.
    EXPECT_EQ(flash().commands()[0].length, 9u + 1056);
    std::vector<std::uint8_t> read = b().readBytes(sym("data"), 1056);
    EXPECT_EQ(read, std::vector<std::uint8_t>(mem + base, mem + base + 1056));

    flash().clearCommands();
    mem[base - 1] = 0x5D;
    // An address inside the page erases the page from its start; the 0x5D just before it would
    // turn 0xFF if the erase reached too far.
    b().call("t_KP63_Erase", {base + 17});
    EXPECT_EQ(flash().commands().at(0).length, 5u);
    EXPECT_EQ(mem[base], 0xFF);
    EXPECT_EQ(mem[base - 1], 0x5D) << "the page before is kept";

    flash().clearCommands();
    // Sends the first ten bytes of the image's buffer, which still holds what the read above put
    // there. Byte 9 is therefore 27 again after the erase had made it 0xFF.
    b().call("t_KP63_Write", {10, base});
    EXPECT_EQ(flash().commands().at(0).length, 5u + 10);
    EXPECT_EQ(mem[base + 9], read[9]);
}

}  // namespace
}  // namespace kv32::test
