// The card interface driver and the SD/MMC card layer on the board, called
// from the host in the card stack check image, against the card models in
// slot A: identification of each card type, the capacity arithmetic, the
// clock divider, how failed commands are classified, which transfer calls
// send a command and which continue, the stop at the end, and the error
// paths shown with injected faults.
#include "../common/temp_files.hpp"
#include "board_fixture.hpp"

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace kv32::test {
namespace {

// These are 64-bit so that card sizes above 4 GiB, such as 5 * GiB below, don't wrap.
constexpr std::uint64_t KiB = 1024, MiB = KiB * KiB, GiB = KiB * MiB;
constexpr std::uint32_t MCI = 0xFFFA8000, MCI_MR = MCI + 0x04, MCI_SDCR = MCI + 0x0C;
constexpr std::uint32_t PMC_PCSR = 0xFFFFFC18;
// The bit for the card interface in PMC_PCSR; it reads 0 once the driver has switched the
// interface's clock off.
constexpr std::uint32_t kMciClock = 1u << 9;

// A sparse image file of `size` bytes, removed with the fixture.
struct SparseFile {
    std::string path;
    explicit SparseFile(std::uint64_t size)
        : path(tempPath("sdmmc-" + std::to_string(size) + ".img"))
    {
        // resize_file needs an existing file, so an empty one is created first. Growing it then
        // takes no real space where the file system supports holes, and the whole image reads as
        // zeros.
        std::ofstream(path, std::ios::binary).close();
        std::filesystem::resize_file(path, size);
    }
    ~SparseFile() { std::filesystem::remove(path); }
};

// Every insert() boots the image again, so a test can call it repeatedly and start each case with
// fresh driver variables and a fresh card. Faults and card settings therefore have to be applied
// after insert(), not before.
class CardStackTest : public BoardTest {
protected:
    // Takes ownership of the storage and passes it on to the card. The transcript is cleared last,
    // so console() afterwards holds only what the called functions print, not the boot output.
    void insert(CardType type, std::unique_ptr<CardStorage> storage)
    {
        boot("test-sdmmc-sram");
        b().cardSlot().insert(std::make_unique<MemoryCard>(b().scheduler(), type, std::move(storage)));
        runOk(ms(20));
        b().terminal().clearTranscript();
    }
    // Fills each 512-byte block with its own block number, modulo 256, so a test can tell from any
    // byte which block it got: byte 6663 is in block 13 and holds 13. Block 256 holds 0 again, so
    // content checks should stay below it.
    void insert(CardType type, std::uint64_t size = 256 * KiB)
    {
        auto storage = CardStorage::memory(size);
        std::vector<std::uint8_t> content(size);
        for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<std::uint8_t>(i / 512);
        storage->write(0, content);
        insert(type, std::move(storage));
    }
    // Needs a card in the slot. The reference belongs to the current card, so fetch it again after
    // another insert().
    MemoryCard& card() { return *b().cardSlot().card(); }
    std::uint32_t fn(const std::string& name, std::vector<std::uint32_t> args = {}, Picos timeout = seconds(2))
    {
        return b().call(name, args, timeout);
    }
    // Returns everything printed since the last clearTranscript(); reading it does not clear it.
    std::string console() { return b().terminal().transcript(); }
    // The indices of the commands the card received since the last look.
    std::vector<unsigned> sent()
    {
        std::vector<unsigned> v;
        for (const auto& r : card().received()) v.push_back(r.index);
        card().clearReceived();
        return v;
    }
    // The arguments of every recorded command with this index, in order of arrival; the result is
    // empty if the card received none. An application command counts under its plain index, so
    // ACMD6 is found as 6.
    std::vector<std::uint32_t> args(unsigned index)
    {
        std::vector<std::uint32_t> v;
        for (const auto& r : card().received())
            if (r.index == index) v.push_back(r.arg);
        return v;
    }
    // Brings the card to the point where transfers can start, then drops the identification
    // commands and trace, so sent() and console() begin with the first transfer call. ASSERT_EQ
    // leaves only this helper on failure, not the test that called it.
    void init()
    {
        ASSERT_EQ(fn("t_SD_Init"), 0u) << console();
        card().clearReceived();
        b().terminal().clearTranscript();
    }
};

TEST_F(CardStackTest, EachCardTypeIsIdentified)
{
    struct Case {
        CardType type;
        unsigned cardType, cardAddress;
        const char* trace;
        bool cmd16, acmd6, cmd1;
        std::uint32_t hostBus;  // SDCR bit 7 afterwards
    } cases[] = {
        {CardType::Sd1, 1, 0x4567,
         "-D- SD_Init()\n\r-D- Pon()\n\r-D- Cmd0()\n\r-D- Cmd8()\n\rMCI_IsTxComplete 3\n\rMCI_IsTxComplete 3\n\r"
         "MCI_IsTxComplete 3\n\r-D- No response to Cmd8\n\r-D- Acmd41()\n\r-D- Cmd2()\n\r-D- Cmd3()\n\r-D- Cmd9()\n\r"
         "-D- Cmd13()\n\r-D- Cmd7()\n\r-D- Acmd6()\n\r-D- Cmd16()\n\r",
         true, true, false, 0x80},
        {CardType::Sd2, 1, 0x4567,
         "-D- SD_Init()\n\r-D- Pon()\n\r-D- Cmd0()\n\r-D- Cmd8()\n\r-D- Acmd41()\n\r-D- Cmd2()\n\r-D- Cmd3()\n\r"
         "-D- Cmd9()\n\r-D- Cmd13()\n\r-D- Cmd7()\n\r-D- Acmd6()\n\r-D- Cmd16()\n\r",
         true, true, false, 0x80},
        {CardType::Sdhc, 2, 0x4567,
         "-D- SD_Init()\n\r-D- Pon()\n\r-D- Cmd0()\n\r-D- Cmd8()\n\r-D- Acmd41()\n\r-D- Cmd2()\n\r-D- Cmd3()\n\r"
         "-D- Cmd9()\n\r-D- Cmd13()\n\r-D- Cmd7()\n\r-D- Acmd6()\n\r",
         false, true, false, 0x80},
        {CardType::Mmc, 3, 1,
         "-D- SD_Init()\n\r-D- Pon()\n\r-D- Cmd0()\n\r-D- Cmd8()\n\rMCI_IsTxComplete 3\n\rMCI_IsTxComplete 3\n\r"
         "MCI_IsTxComplete 3\n\r-D- No response to Cmd8\n\r-D- Acmd41()\n\rMCI_IsTxComplete 3\n\r-D- Cmd2()\n\r"
         "-D- Cmd3()\n\r-D- Cmd9()\n\r-D- Cmd13()\n\r-D- Cmd7()\n\r",
         false, false, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(cardTypeName(c.type));
        // The CSD of a high-capacity card counts in steps of 512 KiB, so the default of 256 KiB
        // would not do for the SDHC case.
        insert(c.type, 512 * KiB);
        EXPECT_EQ(fn("t_SD_Init"), 0u);
        EXPECT_EQ(console(), c.trace);
        EXPECT_EQ(fn("t_cardType"), c.cardType);
        EXPECT_EQ(fn("t_cardAddress"), c.cardAddress);
        EXPECT_EQ(card().state(), MemoryCard::State::Tran);
        // CMD16 sets the block length to 512 on the two standard-capacity SD cards. An SDHC card
        // has fixed 512-byte blocks, and the MMC is not sent the command either.
        EXPECT_EQ(args(16), c.cmd16 ? std::vector<std::uint32_t>{512} : std::vector<std::uint32_t>{});
        EXPECT_EQ(args(6), c.acmd6 ? std::vector<std::uint32_t>{2} : std::vector<std::uint32_t>{}) << "4-bit bus";
        EXPECT_EQ(!args(1).empty(), c.cmd1);
        // A card that knows CMD8 answers the first one. The other two leave it unanswered, and the
        // driver gives up after three tries, matching the three status 3 lines in their traces.
        EXPECT_EQ(args(8).size(), c.type == CardType::Sd2 || c.type == CardType::Sdhc ? 1u : 3u);
        // An SD card chooses its own address and reports it in the CMD3 response, but an MMC is
        // given one by the host. Address 1 goes in the upper 16 bits of the argument, hence
        // 0x10000.
        if (c.type == CardType::Mmc) EXPECT_EQ(args(3), std::vector<std::uint32_t>{0x10000});
        EXPECT_EQ(b().peripheralRead(MCI_SDCR) & 0x80, c.hostBus);
        // Host and card have to agree on the width: SDCR bit 7 set goes with four lines on the
        // card, clear with one.
        EXPECT_EQ(card().busWidth(), c.hostBus ? 4u : 1u);
        // Divider 123 gives 99'328'000 / (2 * 124), about 400.5 kHz. Initialisation does not raise
        // the speed; that takes a separate call of the speed function.
        EXPECT_EQ(b().peripheralRead(MCI_MR) & 0xFF, 123u) << "still at the identification speed";
    }
}

// The block count is in the card's own block length, not always in units of 512 bytes. Both 1 GiB
// with 512-byte blocks and 2 GiB with 1024-byte blocks give 1 << 21 blocks. The byte count is 32
// bits wide, so 5 GiB comes out as 5 GiB - 4 GiB = 1 GiB while the block count is still right.
TEST_F(CardStackTest, CapacityFromTheCsd)
{
    struct Case {
        CardType type;
        std::uint64_t size;
        std::uint32_t blockNr, totalSize;
    } cases[] = {
        {CardType::Sd2, 256 * KiB, 512, 256 * KiB},
        {CardType::Mmc, 1 * GiB, 1u << 21, 1u << 30},
        {CardType::Sd2, 1 * GiB, 1u << 21, 1u << 30},
        {CardType::Sd1, 2 * GiB, 1u << 21, 1u << 31},  // READ_BL_LEN 10: blocks of 1024 bytes
        {CardType::Sdhc, 4 * MiB, 8 * 1024, 4 * MiB},
        {CardType::Sdhc, 5 * GiB, 10 * 1024 * 1024, 1 * GiB},  // the byte count modulo 2^32
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(cardTypeName(c.type)) + " " + std::to_string(c.size));
        // A file rather than memory, since filling gigabytes with the block pattern would be far
        // too costly. The content doesn't matter here: only the CSD is looked at.
        SparseFile file(c.size);
        insert(c.type, CardStorage::file(file.path));
        EXPECT_EQ(fn("t_SD_Init"), 0u) << console();
        EXPECT_EQ(fn("t_blockNr"), c.blockNr);
        EXPECT_EQ(fn("t_totalSize"), c.totalSize);
        // Takes the card out while its image still exists; the file is removed at the end of this
        // round of the loop.
        b().cardSlot().eject();
    }
}

// The divider is rounded down, so the clock is not slower than asked while the hardware can reach
// it: for 10 MHz, divider 4 would give 9.93 MHz, so 3 is taken, giving 12.4 MHz. Outside the range
// the result is clamped: above 49.664 MHz to divider 0, below 194 kHz to 255. A speed of 0 gives
// divider 0, the fastest clock, and not a division by zero.
TEST_F(CardStackTest, SetSpeedPicksTheDividerAtOrAboveTheSpeed)
{
    insert(CardType::Sd2);
    // The master clock is 99.328 MHz: divider d gives 99'328'000 / (2 (d + 1)) Hz.
    struct Case {
        std::uint32_t hz, divider;
    } cases[] = {
        {0, 0}, {10'000'000, 3}, {1'000'000, 48}, {400'000, 123},
        // The slowest clock, 194 kHz, and the speeds at and below it.
        {194'001, 254}, {194'000, 255}, {193'999, 255}, {100'000, 255}, {1, 255},
        // 49'664'000 / 758 fits in 16 bits, 49'664'000 / 757 does not: no
        // speed down there may come out fast.
        {758, 255}, {757, 255}, {756, 255}, {755, 255}, {754, 255},
        // Half and a quarter of the master clock, and above.
        {24'832'000, 1}, {24'832'001, 0}, {49'664'000, 0}, {49'664'001, 0}, {60'000'000, 0},
        // Where twice the speed no longer fits in 32 bits.
        {0x7FFF'FFFF, 0}, {0x8000'0000, 0}, {0x8000'0001, 0}, {0xFFFF'FFFF, 0},
    };
    for (const auto& c : cases) {
        fn("t_MCI_SetSpeed", {c.hz});
        std::uint32_t mr = b().peripheralRead(MCI_MR);
        EXPECT_EQ(mr & 0xFF, c.divider) << c.hz << " Hz";
        // MCI_MR holds both fields, so setting the speed must replace the low eight bits and keep
        // bits 8 to 10.
        EXPECT_EQ(mr & 0x700, 0x700u) << "the power-save divider stays";
    }
}

// SD_Init passes on the class of the failed command: 3 for no response, 2 for a damaged one. CMD8
// is the exception: the console shows status 2 for the damaged echo, but the result is 1.
TEST_F(CardStackTest, FailedCommandsEndInitialisationWithTheirClass)
{
    struct Case {
        const char* what;
        void (*fault)(MemoryCard&);
        std::uint32_t result;
        const char* tail;
    } cases[] = {
        {"CMD2 unanswered", [](MemoryCard& c) { c.dropCommand(2); }, 3,
         "-D- Cmd2()\n\rMCI_IsTxComplete 3\n\r-E- Error during initialization (3)\n\r"},
        {"CMD3 with a CRC error", [](MemoryCard& c) { c.corruptResponseCrc(3); }, 2,
         "-D- Cmd3()\n\rMCI_IsTxComplete 2\n\r-E- Error during initialization (2)\n\r"},
        {"CMD8 echo damaged", [](MemoryCard& c) { c.corruptResponseCrc(8); }, 1,
         "-D- Cmd8()\n\rMCI_IsTxComplete 2\n\r-E- Error during initialization (1)\n\r"},
        {"CMD9 unanswered", [](MemoryCard& c) { c.dropCommand(9); }, 3,
         "-D- Cmd9()\n\rMCI_IsTxComplete 3\n\r-E- Error during initialization (3)\n\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        insert(CardType::Sd2);
        // The fault is set on the card just inserted, before SD_Init sends the first command.
        c.fault(card());
        EXPECT_EQ(fn("t_SD_Init"), c.result);
        std::string out = console();
        // Only the end is compared, as the lines before it differ with the command that fails. The
        // min() keeps the start position from wrapping below zero when the output is shorter than
        // the expected tail.
        EXPECT_EQ(out.substr(out.size() - std::min(out.size(), std::strlen(c.tail))), c.tail);
        EXPECT_EQ(fn("t_semaphore"), 1u) << "the driver is free again";
    }
    // ACMD41's missing CRC is no error: every SD card gets through it (the
    // identification test above); CMD1's neither, for an MMC.
}

// The card answers every CMD1 but stays busy, so the result is the general error 1. With an empty
// slot the same 101 rounds go unanswered and the result is 3, as the next test shows.
TEST_F(CardStackTest, AnMmcThatNeverPowersUpIsGivenUpAfter101Rounds)
{
    insert(CardType::Mmc);
    card().setPowerUpTime(kNever);
    EXPECT_EQ(fn("t_SD_Init"), 1u);
    EXPECT_EQ(args(1).size(), 101u);
    EXPECT_NE(console().find("-E- Error during initialization (1)\n\r"), std::string::npos);
}

TEST_F(CardStackTest, NoCardInTheSlot)
{
    // Boots directly, because insert() would put a card in the slot.
    boot("test-sdmmc-sram");
    runOk(ms(20));
    b().terminal().clearTranscript();
    EXPECT_EQ(fn("t_SD_Init"), 3u);
    // Three CMD8, CMD55 of the first ACMD41, then 101 CMD1 unanswered.
    std::string expected = "-D- SD_Init()\n\r-D- Pon()\n\r-D- Cmd0()\n\r-D- Cmd8()\n\r";
    for (int i = 0; i < 3; ++i) expected += "MCI_IsTxComplete 3\n\r";
    expected += "-D- No response to Cmd8\n\r-D- Acmd41()\n\r";
    for (int i = 0; i < 1 + 101; ++i) expected += "MCI_IsTxComplete 3\n\r";
    expected += "-E- Error during initialization (3)\n\r";
    EXPECT_EQ(console(), expected);
}

// A call continues the open transfer only if it goes in the same direction and starts at the block
// after the last one moved; then no command is sent at all. Otherwise CMD12 stops the transfer,
// CMD13 asks for the card's status, and CMD18 or CMD25 opens a new one. The steps build on each
// other, so their order matters: reading 4 and 5 is what makes block 6 a continuation.
TEST_F(CardStackTest, ConsecutiveCallsContinueAndAnythingElseStopsAndReopens)
{
    // The unit is what one block adds to the command argument. Standard-capacity cards are
    // addressed in bytes, SDHC cards in blocks: block 8 is argument 4096 on the first and 8 on the
    // second.
    for (auto [type, unit] : {std::pair{CardType::Sd2, 512u}, std::pair{CardType::Sdhc, 1u}}) {
        SCOPED_TRACE(cardTypeName(type));
        insert(type, 512 * KiB);
        init();
        struct Step {
            const char* call;
            std::uint32_t block, n;
            std::vector<unsigned> commands;
            std::uint32_t address;  // of the opening command
        } steps[] = {
            {"t_SD_ReadBlock", 3, 1, {13, 18}, 3},
            {"t_SD_ReadBlock", 4, 2, {}, 0},
            {"t_SD_ReadBlock", 6, 1, {}, 0},
            {"t_SD_ReadBlock", 8, 1, {12, 13, 18}, 8},   // a jump
            {"t_SD_WriteBlock", 9, 1, {12, 13, 25}, 9},  // the next block, the other way
            {"t_SD_WriteBlock", 10, 3, {}, 0},
            {"t_SD_ReadBlock", 13, 1, {12, 13, 18}, 13},
            {"t_SD_ReadBlock", 13, 1, {12, 13, 18}, 13},  // the same block again
        };
        for (const auto& s : steps) {
            EXPECT_EQ(fn(s.call, {s.block, s.n}), 0u) << s.call << " " << s.block;
            // A copy, made before sent() empties the record. The opening command is the last one
            // received, so back() holds the address.
            auto opening = card().received();
            EXPECT_EQ(sent(), s.commands) << s.call << " " << s.block;
            if (!s.commands.empty()) EXPECT_EQ(opening.back().arg, s.address * unit) << "block " << s.block;
            if (std::string(s.call) == "t_SD_ReadBlock") {
                std::vector<std::uint8_t> data = b().readBytes(sym("buffer"), 512 * s.n);
                for (std::uint32_t k = 0; k < s.n; ++k)
                    EXPECT_EQ(data[512 * k + 7], s.block + k) << "block " << s.block + k;
            }
        }
        EXPECT_EQ(console(), "") << "no failure lines";
    }
}

// The second write carries on at block 22 where the first ended, so both go out under a single
// CMD25. The read that follows has to stop that transfer first.
TEST_F(CardStackTest, WrittenBlocksReachTheCardAndReadBack)
{
    insert(CardType::Sd2);
    init();
    std::vector<std::uint8_t> data(3 * 512);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 1);
    b().writeBytes(sym("buffer"), data.data(), data.size());
    EXPECT_EQ(fn("t_SD_WriteBlock", {20, 2}), 0u);
    // The driver takes data from the start of the buffer on each call, so the third block is moved
    // to the front.
    b().writeBytes(sym("buffer"), data.data() + 1024, 512);
    EXPECT_EQ(fn("t_SD_WriteBlock", {22, 1}), 0u);
    std::vector<std::uint8_t> zeros(3 * 512, 0);
    // Without this the comparison could pass on what the writes left in the buffer.
    b().writeBytes(sym("buffer"), zeros.data(), zeros.size());
    EXPECT_EQ(fn("t_SD_ReadBlock", {20, 3}), 0u);
    EXPECT_EQ(b().readBytes(sym("buffer"), 3 * 512), data);
    EXPECT_EQ(sent(), (std::vector<unsigned>{13, 25, 12, 13, 18}));
}

// The driver has to remember that a transfer is open even if nothing continued it, or the card
// would be left sending data. With none open, no CMD12 goes out, but the clock is still switched
// off.
TEST_F(CardStackTest, StopEndsAnOpenTransferAndClosesTheDriver)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> reads;  // block, count
        bool stops;
    } cases[] = {
        {"after a continuation", {{0, 1}, {1, 1}}, true},
        {"after an opening that was never continued", {{0, 1}}, true},
        {"with no transfer open", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        insert(CardType::Sd2);
        init();
        for (auto [block, n] : c.reads) ASSERT_EQ(fn("t_SD_ReadBlock", {block, n}), 0u);
        // Drops the commands that opened the transfer, so that only those of the stop are
        // compared.
        card().clearReceived();
        b().terminal().clearTranscript();
        EXPECT_EQ(fn("t_SD_Stop"), 0u);
        EXPECT_EQ(console(), c.stops ? "-D- SD_StopTransmission()\n\r" : "");
        EXPECT_EQ(sent(), c.stops ? std::vector<unsigned>{12} : std::vector<unsigned>{});
        EXPECT_EQ(card().state(), MemoryCard::State::Tran) << "the card back in its transfer state";
        EXPECT_EQ(b().peripheralRead(PMC_PCSR) & kMciClock, 0u) << "the interface's clock off";
        EXPECT_EQ(fn("t_semaphore"), 1u);
    }
}

TEST_F(CardStackTest, CardStatesMetOnTheWay)
{
    insert(CardType::Sd2);
    init();
    // Deselected behind the driver's back: a write selects it again, and so
    // does a read.
    card().command(7, 0);
    card().clearReceived();
    EXPECT_EQ(fn("t_SD_WriteBlock", {2, 1}), 0u);
    // CMD13 finds the card in standby and CMD7 selects it. The write then opens at once, whereas
    // the read below asks for the status a second time before CMD18.
    EXPECT_EQ(sent(), (std::vector<unsigned>{13, 7, 25}));
    fn("t_SD_Stop");
    insert(CardType::Sd2);
    init();
    card().command(7, 0);
    card().clearReceived();
    EXPECT_EQ(fn("t_SD_ReadBlock", {2, 1}), 0u);
    EXPECT_EQ(sent(), (std::vector<unsigned>{13, 7, 13, 18}));
    fn("t_SD_Stop");
    // Reset to idle: the card no longer answers to its address, and the
    // read gives up without a data command.
    insert(CardType::Sd2);
    init();
    // CMD0 makes the card forget its address, so the driver's CMD13 goes unanswered and the call
    // returns 3, the class for no response.
    card().command(0, 0);
    card().clearReceived();
    EXPECT_EQ(fn("t_SD_ReadBlock", {9, 1}), 3u);
    EXPECT_EQ(sent(), std::vector<unsigned>{13});
    EXPECT_EQ(console(), "MCI_IsTxComplete 3\n\r");
}

TEST_F(CardStackTest, BothDirectionsPollUntilTheCardIsReadyForData)
{
    // In the transfer state but not yet ready for data: the read goes on
    // polling as the write does, and opens its transfer only once ready.
    struct Case {
        const char* call;
        unsigned opening;
    } cases[] = {{"t_SD_ReadBlock", 18}, {"t_SD_WriteBlock", 25}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        insert(CardType::Sd2);
        init();
        // Three status answers say not ready and the fourth says ready, which makes the four CMD13
        // expected below.
        card().holdBackReadyForData(3);
        EXPECT_EQ(fn(c.call, {4, 1}), 0u);
        EXPECT_EQ(sent(), (std::vector<unsigned>{13, 13, 13, 13, c.opening}));
        EXPECT_EQ(console(), "");
        if (c.opening == 18) EXPECT_EQ(b().read8(sym("buffer")), 4);
    }
}

TEST_F(CardStackTest, AWriteFindsTheCardProgrammingAndWaits)
{
    insert(CardType::Sd2);
    init();
    EXPECT_EQ(fn("t_SD_WriteBlock", {0, 1}), 0u);
    card().stayBusy(30 * ms(1));
    Picos start = b().now();
    EXPECT_EQ(fn("t_SD_WriteBlock", {1, 1}), 0u) << "the continuation";
    // Changing direction ends the write, and the card is then busy programming. The driver has to
    // keep polling rather than take the busy state for an error, so at least 30 ms pass before the
    // read returns.
    EXPECT_EQ(fn("t_SD_ReadBlock", {1, 1}), 0u) << "CMD12, then the card programs for 30 ms";
    EXPECT_GE(b().now() - start, ms(30));
    EXPECT_EQ(console(), "");
}

TEST_F(CardStackTest, ADataTimeOutFailsTheReadWhichIsThenNotContinued)
{
    insert(CardType::Sd2);
    init();
    fn("t_MCI_SetSpeed", {10'000'000});
    card().injectDataTimeout();
    // Missing data is reported as class 2, unlike a missing response, which is 3.
    EXPECT_EQ(fn("t_SD_ReadBlock", {5, 1}, seconds(5)), 2u);
    EXPECT_EQ(console(), "MCI_IsTxComplete 2\n\r");
    EXPECT_EQ(fn("t_semaphore"), 1u) << "the driver is free";
    card().clearReceived();
    // Block 6 follows block 5, but after a failure the position of the card is not relied on: the
    // transfer is stopped and reopened instead of continued.
    EXPECT_EQ(fn("t_SD_ReadBlock", {6, 1}), 0u);
    EXPECT_EQ(sent(), (std::vector<unsigned>{12, 13, 18})) << "stopped and opened again";
    EXPECT_EQ(b().read8(sym("buffer")), 6);
}

TEST_F(CardStackTest, AResponseErrorOnADataCommandEndsItAtOnce)
{
    insert(CardType::Sd2);
    init();
    // The response to CMD25 is damaged, so the write has to report the error and release the
    // driver without waiting for its data to finish.
    card().corruptResponseCrc(25);
    EXPECT_EQ(fn("t_SD_WriteBlock", {5, 1}), 2u);
    EXPECT_EQ(fn("t_semaphore"), 1u) << "free for the next command";
    EXPECT_EQ(console(), "MCI_IsTxComplete 2\n\r");
}

TEST_F(CardStackTest, AContinuationRearmsTheChannelOnlyAndTheEndOfItsCountDisablesTheInterface)
{
    insert(CardType::Sd2);
    init();
    ASSERT_EQ(fn("t_SD_ReadBlock", {0, 1}), 0u);
    struct Write {
        std::uint32_t offset, value;
    };
    // Runs one call with access tracing on and returns its writes to the interface's registers, in
    // order. The subtraction is unsigned, so an address below MCI wraps to a huge value and the
    // single comparison rejects addresses on both sides. The window of 0x200 takes in the DMA
    // channel's registers from 0x100 as well.
    auto writesOf = [&](const std::string& call, std::vector<std::uint32_t> a) {
        b().clearAccesses();
        b().traceAccesses(true);
        EXPECT_EQ(fn(call, a), 0u);
        b().traceAccesses(false);
        std::vector<Write> v;
        for (const auto& x : b().accesses())
            if (x.write && x.address - MCI < 0x200) v.push_back({x.address - MCI, x.value});
        return v;
    };
    auto has = [](const std::vector<Write>& v, std::uint32_t offset) {
        return std::any_of(v.begin(), v.end(), [&](const Write& w) { return w.offset == offset; });
    };
    std::vector<Write> cont = writesOf("t_SD_ReadBlock", {1, 2});
    EXPECT_FALSE(has(cont, 0x10)) << "no argument";
    EXPECT_FALSE(has(cont, 0x14)) << "no command";
    EXPECT_FALSE(has(cont, 0x04)) << "the block length stays";
    auto rcr = std::find_if(cont.begin(), cont.end(), [](const Write& w) { return w.offset == 0x104; });
    ASSERT_NE(rcr, cont.end());
    // The channel counts 32-bit words: 2 * 512 / 4 = 256.
    EXPECT_EQ(rcr->value, 256u) << "two blocks: 256 words";
    ASSERT_FALSE(cont.empty());
    EXPECT_EQ(cont.back().offset, 0x48u) << "the handler masks last";
    // Searched from the end, because the last write to the control register decides whether the
    // interface is left enabled.
    auto lastCr = std::find_if(cont.rbegin(), cont.rend(), [](const Write& w) { return w.offset == 0x00; });
    EXPECT_EQ(lastCr->value, 2u) << "disabled at the end of the count";

    // A command without data clears the block length and the DMA mode.
    std::vector<Write> reopen = writesOf("t_SD_ReadBlock", {7, 1});
    // Searched from the front, so this is the mode written for CMD12, the first command of the
    // reopening. The mask covers the block length in the upper half and the DMA bit, 0x8000.
    auto mr = std::find_if(reopen.begin(), reopen.end(), [](const Write& w) { return w.offset == 0x04; });
    ASSERT_NE(mr, reopen.end());
    EXPECT_EQ(mr->value & 0xFFFF8000u, 0u) << "CMD12's mode";
    // 0x0200 in the upper half is the block length of 512, and 0x77B is the power-save divider
    // 0x700 with clock divider 123, both kept from before.
    EXPECT_EQ(b().peripheralRead(MCI_MR), 0x02008000u | 0x77B) << "then CMD18's: 512-byte blocks, DMA mode";
}

// The failed check does not return to the caller, so the host's call ends with an exception after
// its 20 ms. The check comes before any command, and the card receives nothing.
TEST_F(CardStackTest, ATransferOfNoBlocksFailsItsArgumentCheck)
{
    insert(CardType::Sd2);
    init();
    EXPECT_THROW(fn("t_SD_ReadBlock", {0, 0}, ms(20)), std::runtime_error);
    runOk(ms(20));
    EXPECT_TRUE(console().starts_with("Sanity check failed at ../kv32lib/components/sdmmc/sdmmc:")) << console();
    EXPECT_TRUE(console().ends_with("\n\r"));
    EXPECT_TRUE(sent().empty());
}

TEST_F(CardStackTest, ASecondCommandWhileOneIsInFlightIsRefused)
{
    insert(CardType::Sd2);
    init();
    // The image packs three values into one result: the first call's return value in the low byte,
    // the second's in the next, and from bit 16 up a marker that would differ if the refused
    // command had been touched.
    std::uint32_t r = fn("t_SendTwice");
    EXPECT_EQ(r & 0xFF, 0u) << "the first started";
    EXPECT_EQ((r >> 8) & 0xFF, 1u) << "the second refused";
    EXPECT_EQ(r >> 16, 0x55u) << "and left untouched";
    EXPECT_EQ(sent(), std::vector<unsigned>{13});
}

}  // namespace
}  // namespace kv32::test
