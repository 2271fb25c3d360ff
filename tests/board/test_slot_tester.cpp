// The slot-tester program in its three layouts with a card of each type in
// slot A: the set-up and initialisation lines, the size report, both passes
// to the end, the stop and main's return, and the card afterwards holding
// the second pass's pattern; then what an operator sees when there is no
// card, or when the card fails during a pass.
#include "board_fixture.hpp"

#include <tuple>

namespace kv32::test {
namespace {

constexpr std::uint64_t KiB = 1024, MiB = KiB * KiB;

const char* kHeader =
    "-- Slot Tester Project 1.3 --\n\r"
    "-I- SD card detection not available, assuming card is present\n\r"
    "-I- Cannot check if SD card is write-protected\n\r";

class SlotTester : public BoardTest {
protected:
    // Boots the program with a card of `type` holding `size` bytes of 0xA5
    // (kept here, so that the test can look into it afterwards).
    void start(const std::string& layout, std::optional<CardType> type, std::uint64_t size = 0)
    {
        boot("slot-tester-" + layout);
        if (type) {
            auto storage = std::make_unique<Shared>(size);
            image_ = storage.get();
            b().cardSlot().insert(std::make_unique<MemoryCard>(b().scheduler(), *type, std::move(storage)));
        }
    }
    std::string console() { return b().terminal().transcript(); }
    // Runs until the console's last characters are `text`: looked at as each
    // character arrives, so the check stays short however long the run.
    void expectEnding(const std::string& text, Picos timeout)
    {
        RunResult r = b().runUntil([&] { return b().terminal().transcript().ends_with(text); }, timeout);
        EXPECT_EQ(r.reason, StopReason::Condition) << "waiting for \"" << text << "\": " << r.message;
    }
    MemoryCard& card() { return *b().cardSlot().card(); }

    // Memory the test can read after the run.
    struct Shared : CardStorage {
        explicit Shared(std::uint64_t size) : data(size, 0xA5) {}
        std::uint64_t size() const override { return data.size(); }
        void read(std::uint64_t offset, std::span<std::uint8_t> out) override
        {
            std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
        }
        void write(std::uint64_t offset, std::span<const std::uint8_t> in) override
        {
            std::copy(in.begin(), in.end(), data.begin() + static_cast<std::ptrdiff_t>(offset));
        }
        std::vector<std::uint8_t> data;
    };
    Shared* image_ = nullptr;
};

struct SlotCase {
    const char* layout;
    CardType type;
    std::uint64_t size;
};

void PrintTo(const SlotCase& c, std::ostream* os)
{
    *os << cardTypeName(c.type) << " card of " << c.size / MiB << " MiB in the " << c.layout << " layout";
}

class SlotTesterRun : public SlotTester, public ::testing::WithParamInterface<SlotCase> {};

TEST_P(SlotTesterRun, InitialisesTheCardAndRunsBothPassesToTheEnd)
{
    auto [layout, type, size] = GetParam();
    start(layout, type, size);
    const std::uint64_t blocks = size / 512;
    const std::string sizeLine = "-I- Card size: " + std::to_string(size / MiB) + " MB\n\r";
    expectText("-I- SD/MMC card initialization successful\n\r" + sizeLine + "-I- Block size: 512 Bytes\n\r", seconds(2));
    EXPECT_EQ(console().find(kHeader), 0u);
    EXPECT_EQ(console().find("-E-"), std::string::npos);

    // Pass 1: groups of 1 to 5 blocks, each line overwriting the last.
    expectText("\r-I- Testing block [     0 -      0] ...\r-I- Testing block [     1 -      2] ..."
               "\r-I- Testing block [     3 -      5] ...\r-I- Testing block [     6 -      9] ..."
               "\r-I- Testing block [    10 -     14] ...\r-I- Testing block [    15 -     15] ...",
               seconds(2));
    // Pass 2: five writes, then five reads, each five separated by "\n\r";
    // its last group ends below blockNr - 5.
    std::uint64_t last = (blocks - 6) / 5 * 5;
    char group[200];
    std::snprintf(group, sizeof group,
                  "\r-I- Writing block [%6u] ...             \r-I- Writing block [%6u] ...             "
                  "\r-I- Writing block [%6u] ...             \r-I- Writing block [%6u] ...             "
                  "\r-I- Writing block [%6u] ...             \n\r",
                  unsigned(last), unsigned(last + 1), unsigned(last + 2), unsigned(last + 3), unsigned(last + 4));
    expectEnding(group, seconds(60));
    expectEnding("\r-I- Reading block [" + std::string(6 - std::to_string(last + 4).size(), ' ') +
                   std::to_string(last + 4) + "] ... \n\r-D- SD_StopTransmission()\n\r",
               seconds(10));
    runOk(ms(100));
    EXPECT_EQ(console().find("-F- "), std::string::npos);
    EXPECT_TRUE(console().ends_with("-D- SD_StopTransmission()\n\r")) << "nothing after the stop";
    std::uint32_t pc = b().reg(UC_ARM_REG_PC);
    EXPECT_EQ(b().read32(pc), 0xEAFFFFFEu) << "main returned to the start-up loop";
    EXPECT_LT(pc - sym("resetHandler"), 0x100u);
    EXPECT_EQ(card().state(), MemoryCard::State::Tran);

    // The card: block b holds b AND 0xFF wherever pass 2 reached, pass 1's
    // pattern in the group it wrote last, and its old content beyond.
    const std::vector<std::uint8_t>& data = image_->data;
    for (std::uint64_t blk = 0; blk < last + 5; ++blk)
        ASSERT_EQ(std::count(data.begin() + blk * 512, data.begin() + blk * 512 + 512, std::uint8_t(blk)), 512)
            << "block " << blk;
    EXPECT_EQ(data[(blocks - 1) * 512], 0xA5) << "the last block is never written";
}

INSTANTIATE_TEST_SUITE_P(
    LayoutsAndCards, SlotTesterRun,
    ::testing::ValuesIn([] {
        std::vector<SlotCase> cases;
        for (const char* layout : {"sdram", "norflash", "sram"})
            for (CardType type : {CardType::Sd1, CardType::Sd2, CardType::Sdhc, CardType::Mmc})
                cases.push_back({layout, type, 1 * MiB});
        return cases;
    }()),
    [](const auto& info) { return std::string(info.param.layout) + "_" + cardTypeName(info.param.type); });

TEST_F(SlotTester, PassOneWritesItsPatternOverTheWholeGroup)
{
    // Pass 1's last write of a group is its pattern: byte i of the group is
    // i AND 0x55 for even i, i AND 0xAA for odd i, counted over the group.
    start("sram", CardType::Sd2, 64 * KiB);
    expectText("\r-I- Testing block [    10 -     14] ...", seconds(2));
    expectText("\r-I- Testing block [    15 -     15] ...", seconds(2));
    const std::vector<std::uint8_t>& data = image_->data;
    for (unsigned i : {0u, 300u, 301u, 511u, 512u, 513u, 2559u}) {
        std::uint8_t expected = (i % 2 == 0) ? (i & 0x55) : (i & 0xAA);
        EXPECT_EQ(data[10 * 512 + i], expected) << "group [10 - 14], index " << i;
    }
    EXPECT_EQ(data[10 * 512 + 300], 0x04);
    EXPECT_EQ(data[10 * 512 + 301], 0x28);
    EXPECT_EQ(data[10 * 512 + 511], 0xAA);
    EXPECT_EQ(data[10 * 512 + 512], 0x00) << "the second block starts again from index 512";
}

TEST_F(SlotTester, ACardOfFewerBlocksThanAGroupEndsWithoutGoingPastItsEnd)
{
    // Four blocks: pass 1 fits [0 - 0] and [1 - 2]; pass 2 fits no group
    // (block + 5 would pass the end, where a bound computed as blockNr - 5
    // would wrap round and run on past it).
    start("sram", CardType::Sd2, 2 * KiB);
    expectText("-D- SD_StopTransmission()\n\r", seconds(2));
    runOk(ms(100));
    std::string out = console();
    EXPECT_NE(out.find("-I- Block size: 512 Bytes\n\r\r-I- Testing block [     0 -      0] ..."
                       "\r-I- Testing block [     1 -      2] ...-D- SD_StopTransmission()\n\r"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Writing"), std::string::npos);
    EXPECT_EQ(out.find("-F- "), std::string::npos);
    EXPECT_EQ(b().read32(b().reg(UC_ARM_REG_PC)), 0xEAFFFFFEu) << "main returned";
}

TEST_F(SlotTester, PassOneStopsBeforeAGroupThatWouldReachTheLastBlock)
{
    // Sixteen blocks: the groups [0 - 0] to [10 - 14] end below block 15;
    // the next, [15 - 15], would end on it and is not tested. Pass 2 ends
    // with [10 - 14] too, so block 15 keeps what the card held.
    start("sram", CardType::Sd2, 16 * 512);
    expectText("-D- SD_StopTransmission()\n\r", seconds(5));
    runOk(ms(100));
    std::string out = console();
    EXPECT_NE(out.find("\r-I- Testing block [    10 -     14] ...\r-I- Writing block [     0] ..."), std::string::npos)
        << out;
    EXPECT_EQ(out.find("[    15 -     15]"), std::string::npos);
    EXPECT_NE(out.find("\r-I- Reading block [    14] ... \n\r-D- SD_StopTransmission()\n\r"), std::string::npos);
    EXPECT_EQ(out.find("-F- "), std::string::npos);
    const std::vector<std::uint8_t>& data = image_->data;
    EXPECT_EQ(std::count(data.begin() + 15 * 512, data.end(), std::uint8_t(0xA5)), 512) << "block 15 never written";
    EXPECT_EQ(data[14 * 512], 14) << "block 14 written by pass 2";
}

TEST_F(SlotTester, WithoutACardTheInitialisationFailsAndThePassesAreSkipped)
{
    start("sram", std::nullopt);
    expectText("-E- Error during initialization (3)\n\r-E- SD/MMC card initialization failed\n\r", seconds(2));
    runOk(ms(200));
    std::string out = console();
    EXPECT_TRUE(out.ends_with("-E- SD/MMC card initialization failed\n\r")) << "no size lines, no passes";
    EXPECT_NE(out.find("-D- No response to Cmd8\n\r"), std::string::npos);
    EXPECT_EQ(out.find("Testing"), std::string::npos);
    EXPECT_EQ(b().read32(b().reg(UC_ARM_REG_PC)), 0xEAFFFFFEu) << "main returned";
}

TEST_F(SlotTester, ACardThatFailsDuringAPassStopsTheProgram)
{
    struct Case {
        const char* what;
        void (*fault)(MemoryCard&);
        const char* failure;
    } cases[] = {
        {"a read's data never come", [](MemoryCard& c) { c.injectDataTimeout(); },
         "\r-I- Testing block [     0 -      0] ...MCI_IsTxComplete 2\n\r\n\r-F- Failed to read block (2) #0\n\r"},
        {"a write's response is damaged", [](MemoryCard& c) { c.corruptResponseCrc(25); },
         "\r-I- Testing block [     0 -      0] ...MCI_IsTxComplete 2\n\r\n\r-F- Failed to write block (2) #0\n\r"},
        {"the status is never answered", [](MemoryCard& c) { c.dropCommand(13, 1000); },
         "\r-I- Testing block [     0 -      0] ...MCI_IsTxComplete 3\n\r\n\r-F- Failed to write block (3) #0\n\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        start("sram", CardType::Sd2, 64 * KiB);
        expectText("-I- Block size: 512 Bytes\n\r", seconds(2));
        c.fault(card());
        expectText(c.failure, seconds(5));
        runOk(ms(500));
        EXPECT_TRUE(console().ends_with(c.failure)) << "halted after the failure";
    }
}

TEST_F(SlotTester, ACardThatStaysBusyKeepsTheProgramWaiting)
{
    start("sram", CardType::Sd2, 64 * KiB);
    expectText("-I- Block size: 512 Bytes\n\r", seconds(2));
    card().stayBusy(kNever);
    runOk(ms(300));  // the stop after a write costs the card 200 us
    EXPECT_TRUE(console().ends_with("\r-I- Testing block [     0 -      0] ...")) << "no time-out on the busy line";
    EXPECT_EQ(card().state(), MemoryCard::State::Prg);
}

}  // namespace
}  // namespace kv32::test
