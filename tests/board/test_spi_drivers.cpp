// The SPI command driver and the serial and paged serial flash drivers on the
// board, called from the host in the SPI check image with a flash model in
// the socket: the DMA set-up of a command with and without a data phase, the
// busy refusal, the bytes received in place of those sent, the command bytes
// and address packing of both flash drivers, identification from every table
// row, and the refusals and halts.
#include "spi_flash_fixture.hpp"

namespace kv32::test {
namespace {

// Offsets into the SPI register block as spiRegister() takes them. RPR/RCR and TPR/TCR are the DMA
// pointers and counters in use. The RNPR/RNCR and TNPR/TNCR pairs are taken over when a current
// counter reaches zero, which lets a data phase follow its command phase without software in
// between.
constexpr std::uint32_t RPR = 0x100, RCR = 0x104, TPR = 0x108, TCR = 0x10C, RNPR = 0x110, RNCR = 0x114,
                        TNPR = 0x118, TNCR = 0x11C, IMR = 0x1C, CSR0 = 0x30, PTSR = 0x124;
// A full address, not an offset: it is read with peripheralRead(), where bit 12 tells whether the
// SPI clock is on.
constexpr std::uint32_t PMC_PCSR = 0xFFFFFC18;

class SpiDriverTest : public SpiFlashBoardTest {
protected:
    void SetUp() override
    {
        // The image gets 20 ms to start up before the host calls into it. Its start-up output is
        // then dropped, because the halt checks expect the message at the very beginning of the
        // transcript.
        boot("test-spi-sram");
        runOk(ms(20));
        b().terminal().clearTranscript();
    }
    // Overwrites only as many bytes as are given; the rest of cmdBytes keeps what an earlier
    // transfer left there.
    void setCommand(std::vector<std::uint8_t> bytes) { b().writeBytes(sym("cmdBytes"), bytes.data(), bytes.size()); }
    std::vector<std::uint8_t> bytesAt(const std::string& symbol, std::size_t n) { return b().readBytes(sym(symbol), n); }
    // Starts a command and returns the driver's result without waiting for the end. The transfer
    // goes on using cmdBytes and dataBytes, so call waitIdle() before reading or refilling them.
    std::uint32_t send(std::uint32_t cmdSize, std::uint32_t dataSize, bool callback = false)
    {
        return b().call("t_SPID_Send", {cmdSize, dataSize, callback ? 1u : 0u});
    }
    void waitIdle() { b().call("t_SPID_Wait", {}); }
    // The find and identified calls return the guest address of a name, or 0 for no device. Zero
    // must be caught here, since address 0 is readable memory and would give a meaningless string.
    std::string name(std::uint32_t address) { return address ? b().readString(address) : std::string("(none)"); }
};

TEST_F(SpiDriverTest, DmaChannelsOfACommandWithAndWithoutADataPhase)
{
    struct Case {
        std::uint32_t cmdSize, dataSize;
    } cases[] = {{1, 0}, {4, 0}, {1, 3}, {4, 16}, {8, 300}};
    insert("M25P05");
    std::uint32_t cmd = sym("cmdBytes"), data = sym("dataBytes");
    // All cases run on one boot, so each command also shows that the one before it left the driver
    // free and the registers ready for reuse.
    for (const Case& c : cases) {
        flash().clearCommands();
        // Has to be set again for each case, as the bytes received during the previous transfer
        // replaced the command.
        setCommand({0x0B, 0, 0, 0, 0, 0, 0, 0});  // an op code the device ignores
        ASSERT_EQ(send(c.cmdSize, c.dataSize, true), 0u);
        EXPECT_EQ(b().call("t_SPID_IsBusy", {}), 1u);
        // Both directions over the same buffers: command bytes, then data.
        EXPECT_EQ(spiRegister(RPR), cmd);
        EXPECT_EQ(spiRegister(RCR), c.cmdSize);
        EXPECT_EQ(spiRegister(TPR), cmd);
        EXPECT_EQ(spiRegister(TCR), c.cmdSize);
        EXPECT_EQ(spiRegister(RNPR), data);
        EXPECT_EQ(spiRegister(RNCR), c.dataSize);
        EXPECT_EQ(spiRegister(TNPR), data);
        EXPECT_EQ(spiRegister(TNCR), c.dataSize);
        EXPECT_EQ(spiRegister(PTSR), 0x101u);
        // Bit 6 is the receive-buffer-full interrupt, raised when RCR and RNCR are both zero.
        // Waiting for reception rather than transmission means the last byte is in memory when the
        // command ends.
        EXPECT_EQ(spiRegister(IMR), 0x40u);
        EXPECT_TRUE(b().peripheralRead(PMC_PCSR) & (1u << 12)) << "clock on while in flight";

        waitIdle();
        // Ended when both receive counters were zero: after the command phase
        // when there is no data phase.
        ASSERT_EQ(flash().commands().size(), 1u) << c.cmdSize << "+" << c.dataSize;
        EXPECT_EQ(flash().commands()[0].length, c.cmdSize + c.dataSize);
        EXPECT_EQ(spiRegister(RCR), 0u);
        EXPECT_EQ(spiRegister(RNCR), 0u);
        // With a data phase the next pointer has moved into RPR and run to its end: for 4+16 that
        // is data + 16. Without one, RPR never leaves the command buffer: for 4+0 it stops at cmd
        // + 4.
        EXPECT_EQ(spiRegister(RPR), c.dataSize ? data + c.dataSize : cmd + c.cmdSize);
        EXPECT_EQ(spiRegister(PTSR), 0u) << "both DMA directions stopped";
        EXPECT_EQ(spiRegister(IMR), 0u);
        EXPECT_FALSE(b().peripheralRead(PMC_PCSR) & (1u << 12)) << "clock off when free";
        EXPECT_EQ(b().read32(sym("callbackStatus")), 0u);
        EXPECT_EQ(b().read32(sym("callbackArgument")), 0x1234u);
    }
    // The counter is not reset between cases, so a callback missing or called twice for a single
    // command shows up in this total.
    EXPECT_EQ(b().read32(sym("callbacks")), std::size(cases));
}

TEST_F(SpiDriverTest, ASecondCommandWhileBusyIsRefusedWithoutEffect)
{
    insert("M25P05");
    EXPECT_EQ(b().call("t_SPID_IsBusy", {}), 0u) << "free before the first command";
    setCommand({0x03, 0, 0, 0});
    // The length matters: the transfer must still be running when the second command and the
    // checks after it are made.
    ASSERT_EQ(send(4, 1000), 0u);  // about 8 ms
    std::uint32_t regs[] = {RPR, RCR, TPR, TCR, RNPR, RNCR, TNPR, TNCR};
    std::vector<std::uint32_t> before;
    // Counters and next pointers are recorded along with the current ones, so a refused command
    // that touched even its data phase set-up would be noticed.
    for (std::uint32_t r : regs) before.push_back(spiRegister(r));
    EXPECT_EQ(send(1, 0), 2u) << "SPID_RESULT_BUSY";
    for (std::size_t i = 0; i < std::size(regs); ++i) EXPECT_EQ(spiRegister(regs[i]), before[i]) << std::hex << regs[i];
    EXPECT_EQ(b().call("t_SPID_IsBusy", {}), 1u);
    waitIdle();
    ASSERT_EQ(flash().commands().size(), 1u);
    EXPECT_EQ(flash().commands()[0].length, 1004u);
}

// The host calls the interrupt handler itself in mid-transfer. The handler has to look at the
// status flag and leave busy state, interrupt mask and DMA alone; the callback then comes once,
// from the real end of the command.
TEST_F(SpiDriverTest, AnInterruptWithTheFlagClearChangesNothing)
{
    insert("M25P05");
    setCommand({0x03, 0, 0, 0});
    ASSERT_EQ(send(4, 100, true), 0u);
    b().call("t_SPID_Handler", {});
    EXPECT_EQ(b().call("t_SPID_IsBusy", {}), 1u);
    EXPECT_EQ(spiRegister(IMR), 0x40u);
    EXPECT_EQ(spiRegister(PTSR), 0x101u);
    EXPECT_EQ(b().read32(sym("callbacks")), 0u);
    waitIdle();
    EXPECT_EQ(b().read32(sym("callbacks")), 1u);
}

// SPI receives a byte for each byte it sends, and the driver points both DMA directions at the
// same buffers. A caller therefore loses its command and data, and must fill them again before
// repeating a command.
TEST_F(SpiDriverTest, TheBytesReceivedReplaceTheCommandAndTheData)
{
    insert("W25X40");
    setCommand({0x9F});
    ASSERT_EQ(send(1, 3), 0u);
    waitIdle();
    EXPECT_EQ(bytesAt("cmdBytes", 1), (std::vector<std::uint8_t>{0xFF})) << "the op code is gone";
    // The first byte received is the lowest of the identifier: EF 30 13 is 0x1330EF, the W25X40
    // row in the identification test below.
    EXPECT_EQ(bytesAt("dataBytes", 3), (std::vector<std::uint8_t>{0xEF, 0x30, 0x13}));

    // A page program: afterwards the data buffer holds what the device drove.
    setCommand({0x06});
    // The write enable has to be a command of its own, finished before the page program starts;
    // without it the flash ignores the program command.
    send(1, 0);
    waitIdle();
    std::vector<std::uint8_t> data = {0x12, 0x34, 0x56};
    // Filled just before the program command, because the identifier read above left its answer in
    // this buffer.
    b().writeBytes(sym("dataBytes"), data.data(), data.size());
    setCommand({0x02, 0x00, 0x10, 0x00});
    send(4, 3);
    waitIdle();
    EXPECT_EQ(bytesAt("dataBytes", 3), (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF}));
    // The address bytes 00 10 00 are sent high byte first, giving 0x1000.
    EXPECT_EQ(flash().store().data()[0x1000], 0x12) << "the data went out";
}

TEST_F(SpiDriverTest, AnEmptySocketReadsAllOnes)
{
    setCommand({0x9F});
    // Zeros go in first so that the 0xFF bytes found later must have been received, and cannot be
    // left over from before.
    std::vector<std::uint8_t> zeros(3, 0);
    b().writeBytes(sym("dataBytes"), zeros.data(), zeros.size());
    send(1, 3);
    waitIdle();
    EXPECT_EQ(bytesAt("dataBytes", 3), (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF}));
}

// ---------------------------------------------------------------------------
// Serial flash driver

TEST_F(SpiDriverTest, SerialFlashCommandBytesAndAddressPacking)
{
    // The address goes out high byte first behind the op code, and cmdSize decides how much of it
    // is sent: with cmdSize 1, 0x123456 is packed but stays off the bus.
    struct Case {
        std::uint32_t cmd, cmdSize, dataSize, address;
        std::vector<std::uint8_t> head;  // the command bytes sent
    } cases[] = {
        {0x03, 4, 2, 0x123456, {0x03, 0x12, 0x34, 0x56}},
        {0x03, 4, 0, 0xAB123456, {0x03, 0x12, 0x34, 0x56}},  // bits 24 to 31 dropped
        {0x02, 4, 1, 0x0000FF, {0x02, 0x00, 0x00, 0xFF}},
        {0x05, 1, 1, 0x123456, {0x05}},
        {0x06, 1, 0, 0x000000, {0x06}},
    };
    insert("M25P05");
    b().call("t_VR58_Configure", {0});
    EXPECT_EQ(spiRegister(CSR0), 0x01016302u);
    for (const Case& c : cases) {
        flash().clearCommands();
        ASSERT_EQ(b().call("t_VR58_Send", {c.cmd, c.cmdSize, c.dataSize, c.address}), 0u);
        waitIdle();
        ASSERT_EQ(flash().commands().size(), 1u);
        const SpiCommandRecord& r = flash().commands()[0];
        // Only cmdSize bytes are compared, since the recorded bytes after them belong to the data
        // phase.
        EXPECT_EQ(std::vector<std::uint8_t>(r.head.begin(), r.head.begin() + c.cmdSize), c.head) << std::hex << c.address;
        EXPECT_EQ(r.length, c.cmdSize + c.dataSize);
    }
    // A one-byte command still writes the address bytes behind its op code.
    b().call("t_VR58_Send", {0x06, 1, 0, 0x00ABCDEF});
    waitIdle();
    // Skips the op code at offset 0. The address bytes can still be read after the transfer
    // because a one-byte command has just its first byte replaced by reception.
    EXPECT_EQ(b().readBytes(b().call("t_VR58_CommandBytes", {}) + 1, 3), (std::vector<std::uint8_t>{0xAB, 0xCD, 0xEF}));
}

TEST_F(SpiDriverTest, SerialFlashRefusesWhileBusyAndSizesItCannotCarry)
{
    insert("M25P05");
    b().call("t_VR58_Configure", {0});
    // More command bytes than its 8-byte buffer holds, or more data than
    // 16 bits count: refused, nothing sent.
    struct Case {
        std::uint32_t cmdSize, dataSize;
    } refused[] = {{4, 65536}, {9, 0}, {12, 4}, {255, 0}};
    // The DMA counters hold 16 bits, so 65536 would be cut to 0 and the command would go out with
    // no data phase. The driver must refuse before it starts anything, which is why it is still
    // free afterwards.
    for (const Case& c : refused) {
        EXPECT_EQ(b().call("t_VR58_Send", {0x03, c.cmdSize, c.dataSize, 0}), 4u)
            << "VR58_RESULT_SPI_REFUSED for " << c.cmdSize << "+" << c.dataSize;
        EXPECT_EQ(b().call("t_SPID_IsBusy", {}), 0u);
        // Gives a command started by mistake time to reach the flash model; an immediate check
        // would find the list empty either way.
        runOk(ms(1));
        EXPECT_TRUE(flash().commands().empty()) << "nothing sent for " << c.cmdSize << "+" << c.dataSize;
    }
    // The whole buffer is fine.
    ASSERT_EQ(b().call("t_VR58_Send", {0x0B, 8, 0, 0}), 0u);
    waitIdle();
    ASSERT_EQ(flash().commands().size(), 1u);
    EXPECT_EQ(flash().commands()[0].length, 8u);
    flash().clearCommands();
    ASSERT_EQ(b().call("t_VR58_Send", {0x03, 4, 1000, 0}), 0u);
    // Busy has its own result, 2, apart from the 4 for sizes above, so a caller can tell a command
    // worth repeating from one that can never be sent.
    EXPECT_EQ(b().call("t_VR58_Send", {0x05, 1, 1, 0}), 2u) << "VR58_RESULT_BUSY";
    waitIdle();
    EXPECT_EQ(flash().commands().size(), 1u);
}

TEST_F(SpiDriverTest, SerialFlashConfigureChecksTheChipSelect)
{
    // Chip select registers are four bytes apart, so chip select 3 is at CSR0 + 12. It is the last
    // valid one; 4 below must halt.
    b().call("t_VR58_Configure", {3});
    EXPECT_EQ(spiRegister(CSR0 + 12), 0x01016302u);
    b().terminal().clearTranscript();
    // A halted guest does not return, so the call is limited to 50 ms and ends in an exception on
    // the host.
    EXPECT_THROW(b().call("t_VR58_Configure", {4}, ms(50)), std::runtime_error);
    // rfind() with position 0 tests for a prefix, which leaves the source line after the colon
    // free to change.
    EXPECT_EQ(b().terminal().transcript().rfind("Sanity check failed at ../kv32lib/components/spi-flash/vr58:", 0), 0u)
        << b().terminal().transcript();
}

// Puts an identifier together in the order its bytes arrive, lowest first: manufacturer, high
// device byte, low device byte. Device 0x1234 with manufacturer 0xNN gives 0x3412NN.
constexpr std::uint32_t maker(std::uint32_t device)
{
    return (KV32_JEDEC_MANUFACTURER_ID & 0xFF) | (((device >> 8) & 0xFF) << 8) | ((device & 0xFF) << 16);
}

TEST_F(SpiDriverTest, SerialFlashIdentifiesEveryRowAndForgetsOnAnUnknownIdentifier)
{
    struct Row {
        std::uint32_t id;
        const char* name;
    } rows[] = {
        {maker(KV32_VR58QB_DEVICE_ID), "VR58QB"}, {maker(KV32_VR58QA_DEVICE_ID), "VR58QA"},
        {maker(KV32_VR58QC_DEVICE_ID), "VR58QC"}, {maker(KV32_VR58QD_DEVICE_ID), "VR58QD"},
        {0x102020, "M25P05"}, {0x112020, "M25P10"}, {0x122020, "M25P20"}, {0x132020, "M25P40"},
        {0x142020, "M25P80"}, {0x152020, "M25P16"}, {0x162020, "M25P32"}, {0x172020, "M25P64"},
        {0x1130EF, "W25X10"}, {0x1230EF, "W25X20"}, {0x1330EF, "W25X40"}, {0x1430EF, "W25X80"},
        {0x1020C2, "MX25L512"}, {0x1620C2, "MX25L3205"}, {0x1720C2, "MX25L6405"}, {0x0048BF, "SST25VF512"},
    };
    b().call("t_VR58_Configure", {0});
    // The order within a round matters: the first lookup sets the identification, the second fails
    // through bit 24 alone, and the third line can then see that the failure cleared it.
    for (const Row& r : rows) {
        EXPECT_EQ(name(b().call("t_VR58_FindDevice", {r.id})), r.name);
        EXPECT_EQ(name(b().call("t_VR58_FindDevice", {r.id | 0x01000000})), "(none)") << "bits 24-31 count";
        EXPECT_EQ(name(b().call("t_VR58_Identified", {})), "(none)") << "an unknown identifier forgets";
    }
    // One bit away from the M25P80 row, so a lookup comparing only part of the identifier would be
    // caught. The next value is what an empty socket answers.
    EXPECT_EQ(name(b().call("t_VR58_FindDevice", {0x142021})), "(none)");
    EXPECT_EQ(name(b().call("t_VR58_FindDevice", {0xFFFFFF})), "(none)");
}

// ---------------------------------------------------------------------------
// Paged serial flash driver

TEST_F(SpiDriverTest, PagedFlashAddressPackingForEveryPageSize)
{
    // The address splits into page and offset, and the page is shifted by the bits an offset
    // needs: 9 for 264-byte pages, 10 for 528, 11 for 1056, 12 for 2112. Address 264 is page 1,
    // offset 0, so 1 << 9 = 0x200. Rows with four address bytes send one command byte more than
    // cmdSize asks for, hence the separate length.
    struct Case {
        std::uint32_t status;  // identifies the row
        std::uint32_t cmd, cmdSize, address;
        std::vector<std::uint8_t> head;
        std::size_t length;  // command bytes sent
    } cases[] = {
        {0x0C, 0x81, 4, 264, {0x81, 0x00, 0x02, 0x00}, 4},                      // 264-byte pages: page 1, offset 0
        {0x0C, 0x81, 4, 263, {0x81, 0x00, 0x01, 0x07}, 4},                      // page 0, offset 263
        {0x2C, 0x82, 4, 3 * 528 + 10, {0x82, 0x00, 0x0C, 0x0A}, 4},             // 528: (3 << 10) + 10
        {0x3C, 0x81, 4, 8191 * 1056 + 1055, {0x81, 0xFF, 0xFC, 0x1F}, 4},       // 1056: (8191 << 11) + 1055
        {0x10, 0x81, 4, 16383 * 1056 + 1, {0x81, 0x01, 0xFF, 0xF8, 0x01}, 5},   // four address bytes
        {0x18, 0x82, 4, 9 * 2112 + 2111, {0x82, 0x00, 0x00, 0x98, 0x3F}, 5},    // (9 << 12) + 2111
        {0x20, 0x81, 4, 20000 * 2112 + 5, {0x81, 0x04, 0xE2, 0x00, 0x05}, 5},   // (20000 << 12) + 5
        {0x20, 0xE8, 8, 0, {0xE8, 0, 0, 0, 0}, 9},                              // read: 8 grows to 9
        {0x20, 0xD2, 8, 0, {0xD2, 0, 0, 0, 0}, 8},                              // 0xD2 does not grow
        {0x20, 0x0B, 5, 0, {0x0B, 0, 0, 0, 0}, 5},                              // nor 0x0B
        {0x0C, 0xD7, 1, 264, {0xD7}, 1},                                         // one byte: no address
    };
    insert("KP63RA");
    for (const Case& c : cases) {
        b().call("t_KP63_Configure", {});
        // The driver takes page size and address width from this status value, not from the
        // socket. The same KP63RA model can thus record commands packed for each of the other
        // rows.
        b().call("t_KP63_FindDevice", {c.status});
        flash().clearCommands();
        ASSERT_EQ(b().call("t_KP63_Send", {c.cmd, c.cmdSize, 0, c.address}), 0u) << std::hex << c.cmd;
        waitIdle();
        ASSERT_EQ(flash().commands().size(), 1u);
        const SpiCommandRecord& r = flash().commands()[0];
        EXPECT_EQ(r.length, c.length) << std::hex << c.cmd << " " << c.address;
        // Compares as many bytes as the case lists, which can be fewer than were sent: the 0xE8
        // case sends 9 and checks the first 5.
        EXPECT_EQ(std::vector<std::uint8_t>(r.head.begin(), r.head.begin() + c.head.size()), c.head)
            << std::hex << c.cmd << " " << c.address;
        runOk(ms(2));  // the device may be busy with an erase: the next case waits it out
    }
}

TEST_F(SpiDriverTest, PagedFlashDontCareBytesAreZeroAfterConfiguration)
{
    insert("KP63RA");
    b().call("t_KP63_Configure", {});
    b().call("t_KP63_FindDevice", {0x8C});
    // This is the first command after configuration, the one the zeros are promised for. Reception
    // overwrites command bytes, so a later command need not carry zeros here.
    ASSERT_EQ(b().call("t_KP63_Send", {0xE8, 8, 4, 264}), 0u);
    waitIdle();
    const SpiCommandRecord& r = flash().commands().at(0);
    EXPECT_EQ(std::vector<std::uint8_t>(r.head.begin(), r.head.begin() + 8),
              (std::vector<std::uint8_t>{0xE8, 0x00, 0x02, 0x00, 0, 0, 0, 0}));
}

TEST_F(SpiDriverTest, PagedFlashIdentificationFromTheStatusByte)
{
    // The rows depend on their order: 0xFF expects the KP63RK of the row before it, and 0x00 then
    // clears that. 0x2C and 0xAC differ in bit 7 alone and find the same device, so that bit takes
    // no part in the lookup.
    struct Case {
        std::uint32_t status;
        const char* found;       // the result
        const char* afterwards;  // the identification kept
    } cases[] = {
        {0x8C, "KP63RA", "KP63RA"}, {0x14, "KP63RB", "KP63RB"}, {0x9C, "KP63RC", "KP63RC"},
        {0x24, "KP63RD", "KP63RD"}, {0x2C, "KP63RE", "KP63RE"}, {0xAC, "KP63RE", "KP63RE"},
        {0x34, "KP63RF", "KP63RF"}, {0x3C, "KP63RG", "KP63RG"}, {0x90, "KP63RH", "KP63RH"},
        {0x18, "KP63RJ", "KP63RJ"}, {0xA0, "KP63RK", "KP63RK"},
        {0xFF, "(none)", "KP63RK"},  // no device: the earlier identification stays
        {0x00, "(none)", "(none)"},  // no row: forgotten
    };
    b().call("t_KP63_Configure", {});
    for (const Case& c : cases) {
        EXPECT_EQ(name(b().call("t_KP63_FindDevice", {c.status})), c.found) << std::hex << c.status;
        EXPECT_EQ(name(b().call("t_KP63_Identified", {})), c.afterwards) << std::hex << c.status;
    }
    for (std::uint32_t unknown : {0x04u, 0x08u, 0x28u, 0x30u, 0x38u}) {
        // Identifies a device again before each unknown status; otherwise the "(none)" left by the
        // previous round would pass without anything being forgotten.
        b().call("t_KP63_FindDevice", {0x8C});
        EXPECT_EQ(name(b().call("t_KP63_FindDevice", {unknown})), "(none)") << std::hex << unknown;
        EXPECT_EQ(name(b().call("t_KP63_Identified", {})), "(none)") << std::hex << unknown;
    }
}

TEST_F(SpiDriverTest, PagedFlashRefusalsAndHalts)
{
    insert("KP63RA");
    b().call("t_KP63_Configure", {});
    EXPECT_EQ(b().call("t_KP63_Send", {0xD7, 1, 1, 0}), 0u) << "a status read before identification";
    waitIdle();
    // Without a descriptor the one-byte 0xD7 is let through, while another op code halts even
    // though it carries no address.
    expectHalt("t_KP63_Send", {0x9F, 1, 4, 0},
               "KP63_Command: Device has no descriptor, only STATUS_READ command allowed\n\r");

    // The guest is stuck after a halt, so each further case needs a new boot, start-up time, flash
    // and configuration.
    boot("test-spi-sram");
    runOk(ms(20));
    insert("KP63RA");
    b().call("t_KP63_Configure", {});
    // The permitted op code, but with address bytes this time: packing them needs the page size,
    // so this halts at a later check with another message.
    expectHalt("t_KP63_Send", {0xD7, 4, 0, 0}, "KP63_Command: No descriptor for pagestore.\n\r");

    boot("test-spi-sram");
    runOk(ms(20));
    insert("KP63RA");
    b().call("t_KP63_Configure", {});
    b().call("t_KP63_FindDevice", {0x90});  // four address bytes
    // 0xE8 grows by one byte on this device, and the size is judged after that: 9 becomes 10 and
    // is refused, while the 8 sent below becomes 9 and fits.
    EXPECT_EQ(b().call("t_KP63_Send", {0xE8, 9, 0, 0}), 2u) << "10 bytes would not fit";
    EXPECT_EQ(b().call("t_KP63_Send", {0xE8, 8, 65536, 0}), 2u) << "a data phase above 65535";
    EXPECT_TRUE(flash().commands().empty());
    ASSERT_EQ(b().call("t_KP63_Send", {0xE8, 8, 1000, 0}), 0u);
    // Busy is 1 and a refused size 2 in this driver, unlike the serial flash driver, where 2 means
    // busy; results of the two must not be mixed.
    EXPECT_EQ(b().call("t_KP63_Send", {0xD7, 1, 1, 0}), 1u) << "KP63_RESULT_BUSY";
    waitIdle();
    EXPECT_EQ(flash().commands().size(), 1u);
}

}  // namespace
}  // namespace kv32::test
