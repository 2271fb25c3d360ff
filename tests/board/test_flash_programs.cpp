// The spirom-tester and pagestore-tester programs on the board as an operator
// runs them: a device in the socket, the dialogue on the console up to the
// verdict, and the device's contents afterwards; in the three layouts on a
// small device and in one layout on a large device of each table; and what
// they print for an empty socket, a device that will not erase or program, a
// protection that will not clear and a device that stays busy.
#include "spi_flash_fixture.hpp"

namespace kv32::test {
namespace {

// One row of the device tables for both testers. The layout is appended to the program's name to
// pick the image to boot, and the model is both the device put in the socket and the name expected
// in the transcript.
struct FlashRun {
    const char* layout;
    const char* model;
    double bound;  // virtual seconds the whole test may take
    bool fast;     // short busy times (large devices: fewer status polls)
};

void PrintTo(const FlashRun& r, std::ostream* os) { *os << r.model << " in the " << r.layout << " layout"; }

// Gives suffixes such as sram_VR58QD. GoogleTest wants parameter names unique within a suite, so a
// pair of layout and model can stand only once in each list below, even with another bound.
std::string runName(const ::testing::TestParamInfo<FlashRun>& info)
{
    return std::string(info.param.layout) + "_" + info.param.model;
}

constexpr FlashTimes kFastTimes{picosFromSeconds(20e-6), picosFromSeconds(20e-6), picosFromSeconds(20e-6),
                                picosFromSeconds(1e-3)};

// ---------------------------------------------------------------------------
// Spirom tester

const std::string kSpiromHead =
    "-- Spirom Tester Project 1.4 --\n\r"
    "-I- SPI and VR58 drivers initialized\n\r";

class SpiromTesterTest : public SpiFlashBoardTest, public ::testing::WithParamInterface<FlashRun> {};

TEST_P(SpiromTesterTest, ErasesChecksAndProgramsAWalkingOneIntoEveryPage)
{
    const FlashRun& r = GetParam();
    boot(std::string("spirom-tester-") + r.layout);
    SpiFlashDevice& d = insert(r.model);
    // The run goes over the whole device and this test judges it by transcript and contents alone,
    // so no command log is kept.
    d.recordCommands(false);
    if (r.fast) d.setTimes(kFastTimes);
    // A device that held something before.
    std::memset(d.store().data(), 0x5A, d.store().size());
    // The tester's progress lines count pages of 256 bytes from 0. A store of 65536 bytes gives
    // 256 pages, so the last number expected is 255.
    std::uint32_t pages = static_cast<std::uint32_t>(d.store().size() / 256);

    expectText("\n-I- Walking 1 test successful.\n\r", seconds(r.bound));
    const std::string& t = b().terminal().transcript();
    // The greeting has to stand at the very start; the later pieces are searched for, because the
    // progress lines of the pages in between are not spelled out.
    EXPECT_EQ(t.substr(0, kSpiromHead.size()), kSpiromHead);
    std::string middle = "-I- " + std::string(r.model) + " serial flash detected\n\r-I- Flash unprotected\n\r"
                         "-I- Chip is being erased...\n\r-I- Checking erase ...\n\r-I- Checking page #0\r";
    EXPECT_NE(t.find(middle), std::string::npos);
    std::string last = std::to_string(pages - 1);
    // A progress line ends in a bare carriage return, so the next one overwrites it on the
    // console. Only after the last page does a line feed follow, which is why the last number is
    // checked together with "\r\n" and the next message.
    EXPECT_NE(t.find("-I- Checking page #" + last + "\r\n-I- Erase successful.\n\r"
                     "-I- Programming a walking 1 on all pages ...\n\r-I- Programming page #0\r"),
              std::string::npos);
    EXPECT_NE(t.find("-I- Programming page #" + last + "\r\n-I- Walking 1 test successful.\n\r"), std::string::npos);
    EXPECT_EQ(t.find("-E-"), std::string::npos);

    // Byte j must hold the single bit j & 7: 0x01 at 0, 0x80 at 7, 0x01 again at 8. A page of 256
    // bytes is a multiple of 8, so the offset in the device gives the same bit as the offset in
    // the page. Mismatches are counted to get one failure instead of one for each byte.
    const std::uint8_t* mem = d.store().data();
    std::size_t wrong = 0;
    for (std::size_t j = 0; j < d.store().size(); ++j)
        if (mem[j] != (1u << (j & 7))) ++wrong;
    EXPECT_EQ(wrong, 0u) << "bytes without the walking one";
}

INSTANTIATE_TEST_SUITE_P(Devices, SpiromTesterTest,
                         ::testing::Values(FlashRun{"sdram", "M25P05", 60, false}, FlashRun{"norflash", "M25P05", 60, false},
                                           FlashRun{"sram", "M25P05", 60, false}, FlashRun{"sram", "VR58QD", 900, true}),
                         runName);

// SetUp boots with no device inserted, so each test chooses the device and sets its faults before
// it lets the program run on to the expected text.
class SpiromTesterFailures : public SpiFlashBoardTest {
protected:
    void SetUp() override { boot("spirom-tester-sram"); }
};

TEST_F(SpiromTesterFailures, AnEmptySocketIsNotRecognised)
{
    expectText("-E- Failed to recognize the device (JEDEC ID is 0x00FFFFFF).\n\r", seconds(1));
    runOk(seconds(1));
    EXPECT_EQ(b().terminal().transcript(), kSpiromHead + "-E- Failed to recognize the device (JEDEC ID is 0x00FFFFFF).\n\r");
}

TEST_F(SpiromTesterFailures, AnUnlistedDeviceIsNotRecognisedAndNothingIsWritten)
{
    // A serial flash whose identifier is in no row of the driver's table,
    // holding data that an erase or a program would change.
    const SerialFlashModel unlisted{"unlisted", {0x20, 0x20, 0x19}, 64 * 1024, 32 * 1024};
    b().spiFlashSocket().insert(std::make_unique<SerialFlash>(unlisted, FlashStore::memory(64 * 1024)));
    SpiFlashDevice& d = flash();
    d.recordCommands(true);
    for (std::size_t i = 0; i < d.store().size(); ++i) d.store().data()[i] = static_cast<std::uint8_t>(i * 13 + 7);
    std::vector<std::uint8_t> before(d.store().data(), d.store().data() + d.store().size());

    expectText("-E- Failed to recognize the device (JEDEC ID is 0x00192020).\n\r", seconds(1));
    runOk(seconds(1));
    EXPECT_EQ(b().terminal().transcript(), kSpiromHead + "-E- Failed to recognize the device (JEDEC ID is 0x00192020).\n\r");
    EXPECT_EQ(opcodes(), std::vector<std::uint8_t>{0x9F}) << "the identifier read, nothing else";
    EXPECT_TRUE(std::equal(before.begin(), before.end(), d.store().data())) << "the contents untouched";
}

TEST_F(SpiromTesterFailures, AByteThatWillNotEraseStopsTheTestBeforeProgramming)
{
    SpiFlashDevice& d = insert("M25P05");
    // Offset 785 is byte 17 of page 3. With bit 2 stuck at zero the erased byte reads 0xFF without
    // 0x04, which is 0xFB, and pages 0 to 2 still pass the check.
    d.faults().stuckAtZero[3 * 256 + 17] = 0x04;
    expectText("-E- Expected 0xFF, read 0xFB\n\r", seconds(30));
    runOk(seconds(1));
    const std::string& t = b().terminal().transcript();
    EXPECT_NE(t.find("-I- Checking page #3\r\n-E- Failed erase on page3:byte17\n\r-E- Expected 0xFF, read 0xFB\n\r"),
              std::string::npos)
        << t;
    // The error line is 30 characters long with its "\n\r", so this compares the very end of the
    // transcript after a second more of running.
    EXPECT_EQ(t.substr(t.size() - 30), "-E- Expected 0xFF, read 0xFB\n\r") << "nothing after it";
    std::vector<std::uint8_t> ops = opcodes();
    // 0x02 is the page program command. Its absence from the log shows that the tester gave up
    // after the erase check and did not go on to the next phase.
    EXPECT_EQ(std::count(ops.begin(), ops.end(), 0x02), 0) << "no programming";
}

TEST_F(SpiromTesterFailures, AProgramErrorBitIsLeftToTheReadBack)
{
    SpiFlashDevice& d = insert("M25P05");
    // The tester does not stop at the error the device reports; it reads the page back. Nothing
    // was stored, so byte 0 still reads 0xFF where the walking one starts with 0x01.
    d.faults().programError = true;
    expectText("-E- Expected 0x01, read 0xFF\n\r", seconds(30));
    runOk(seconds(1));
    const std::string& t = b().terminal().transcript();
    EXPECT_NE(t.find("-I- Programming page #0\r-E- Failed program on page0:byte0\n\r-E- Expected 0x01, read 0xFF\n\r"),
              std::string::npos)
        << t;
    EXPECT_EQ(t.substr(t.size() - 30), "-E- Expected 0x01, read 0xFF\n\r") << "nothing after it";
    std::vector<std::uint8_t> ops = opcodes();
    EXPECT_EQ(std::count(ops.begin(), ops.end(), 0x02), 1) << "later pages are not programmed";
}

TEST_F(SpiromTesterFailures, ProtectionThatWillNotClearLeavesTheChipUnerased)
{
    // The protection calls are made through SerialFlash. The cast is not checked at run time, so
    // it holds only while the model named here is a serial one and not a paged one.
    SerialFlash& d = static_cast<SerialFlash&>(insert("M25P05"));
    // Zeros make a skipped erase visible. On a device that was already blank the erase check would
    // find 0xFF and pass, although nothing had been erased.
    std::memset(d.store().data(), 0x00, d.store().size());
    d.setProtection(0x8C);
    d.faults().protectionStuck = true;
    expectText("-E- Expected 0xFF, read 0x00\n\r", seconds(30));
    const std::string& t = b().terminal().transcript();
    // The line "Flash unprotected" is expected here although the protection stayed. The refusal
    // shows first as the warning from the erase, and the test fails only when page 0 is read and
    // still holds 0x00.
    EXPECT_NE(t.find("-I- Flash unprotected\n\r-I- Chip is being erased...\n\r-W- VR58_EraseBlock: Device is protected.\n\r"
                     "-I- Checking erase ...\n\r-I- Checking page #0\r\n-E- Failed erase on page0:byte0\n\r"),
              std::string::npos)
        << t;
}

TEST_F(SpiromTesterFailures, AProtectedAndLockedDeviceIsUnprotectedAndTested)
{
    SerialFlash& d = static_cast<SerialFlash&>(insert("M25P05"));
    // The lock bit 7 is set along with protection bits 2 and 3, so clearing takes two status
    // writes: one for the lock and one for the protection.
    d.setProtection(0x8C);
    expectText("\n-I- Walking 1 test successful.\n\r", seconds(60));
    // A status of zero after the run means that neither the lock nor a protection bit came back,
    // and that the device is no longer busy.
    EXPECT_EQ(d.status(b().now()), 0x00);
}

TEST_F(SpiromTesterFailures, ADeviceThatStaysBusyKeepsTheEraseWaiting)
{
    SpiFlashDevice& d = insert("M25P05");
    d.faults().staysBusy = true;
    expectText("-I- Chip is being erased...\n\r", seconds(1));
    // The expected text is printed before the wait begins, so the program gets 50 ms more in which
    // it could wrongly go on to the check.
    runOk(ms(50));
    EXPECT_EQ(b().terminal().transcript().find("Checking erase"), std::string::npos);
    EXPECT_TRUE(d.busyAt(b().now()));
}

// ---------------------------------------------------------------------------
// Pagestore tester

const std::string kPagestoreHead =
    "-- Pagestore Tester Project 1.4 --\n\r"
    "-I- Initializing the SPI and KP63 drivers\n\r"
    "-I- Kp63 enabled\n\r"
    "-I- SPI interrupt enabled\n\r"
    "-I- Waiting for a pagestore to be connected ...\n\r";

// The identification line of the paged models: the maker's manufacturer code
// first, then 0x20 + the row.
std::string identifierLine(unsigned row)
{
    char s[64];
    // Row 2, for example, puts 0x22 in bits 8 to 15 above the manufacturer code in the low byte.
    // The text takes 35 characters and the terminating zero, so it fits the buffer.
    std::snprintf(s, sizeof s, "-I- Device identifier: 0x%08X\n\r",
                  static_cast<unsigned>((KV32_JEDEC_MANUFACTURER_ID & 0xFF) | ((0x20 + row) << 8)));
    return s;
}

class PagestoreTesterTest : public SpiFlashBoardTest, public ::testing::WithParamInterface<FlashRun> {};

TEST_P(PagestoreTesterTest, TestsEveryPageAndLeavesTheCountingPattern)
{
    const FlashRun& r = GetParam();
    boot(std::string("pagestore-tester-") + r.layout);
    SpiFlashDevice& d = insert(r.model);
    d.recordCommands(false);
    if (r.fast) d.setTimes(kFastTimes);
    // With zeros in the store, a page the program left alone is counted as wrong at the end: only
    // its bytes at offsets 0, 256, 512 and so on would match the pattern.
    std::memset(d.store().data(), 0x00, d.store().size());
    const PagedFlash& p = static_cast<const PagedFlash&>(d);
    std::uint32_t pages = p.model().pages, pageSize = p.model().pageSize;
    // The row is the model's position in the table and feeds the identifier line. The search has
    // no end check and relies on the name being in the table. Comparing with a std::string
    // compares the text and not the pointers.
    unsigned row = 0;
    while (pagedFlashModels()[row].name != std::string(r.model)) ++row;

    expectText("\n\r-I- Test passed.\n\r", seconds(r.bound));
    const std::string& t = b().terminal().transcript();
    char last[64];
    // The page number is padded to six places, so page 0 is written as five blanks and a 0, just
    // as in the literal lines of the head below.
    std::snprintf(last, sizeof last, "-I- Test in progress on page: %6u\r", pages - 1);
    std::string head = kPagestoreHead + "-I- " + r.model + " detected\n\r" + identifierLine(row) +
                       "-I- Test in progress on page:      0\r-I- Test in progress on page:      1\r";
    // The lines of pages 0 and 1 belong to the prefix, which shows that nothing is printed between
    // the identification and the test or between two pages that pass.
    EXPECT_EQ(t.substr(0, head.size()), head);
    EXPECT_NE(t.find(std::string(last) + "\n\r-I- Test passed.\n\r"), std::string::npos);
    EXPECT_EQ(t.find("-E-"), std::string::npos);

    const std::uint8_t* mem = d.store().data();
    std::size_t wrong = 0;
    // The pattern starts again at each page, hence the two loops. In a page of 264 bytes, byte 256
    // holds 0 and byte 263 holds 7, and the next page begins at 0 again.
    for (std::uint32_t page = 0; page < pages; ++page)
        for (std::uint32_t i = 0; i < pageSize; ++i)
            if (mem[std::size_t(page) * pageSize + i] != (i & 0xFF)) ++wrong;
    EXPECT_EQ(wrong, 0u) << "bytes without the counting pattern";
}

INSTANTIATE_TEST_SUITE_P(Devices, PagestoreTesterTest,
                         ::testing::Values(FlashRun{"sdram", "KP63RA", 60, false}, FlashRun{"norflash", "KP63RA", 60, false},
                                           FlashRun{"sram", "KP63RA", 60, false}, FlashRun{"sram", "KP63RH", 900, true}),
                         runName);

class PagestoreTesterFailures : public SpiFlashBoardTest {
protected:
    void SetUp() override { boot("pagestore-tester-sram"); }
};

TEST_F(PagestoreTesterFailures, WaitsForADeviceAndFindsOnePutInLater)
{
    expectText(kPagestoreHead, seconds(1));
    runOk(ms(200));
    EXPECT_EQ(b().terminal().transcript(), kPagestoreHead) << "nothing more while waiting";
    // Put in busy, with an erase that never ends: not ready, and detected
    // all the same; it then ignores the identification read.
    SpiFlashDevice& d = insert("KP63RA");
    d.faults().staysBusy = true;
    d.select(b().now());
    for (std::uint8_t byte : {0x81, 0x00, 0x00, 0x00}) d.exchange(byte);
    d.deselect(b().now());
    // The search starts at the present end of the transcript, so only output printed after the
    // device was put in can satisfy it.
    std::size_t from = b().terminal().transcript().size();
    expectText("-I- KP63RA detected\n\r-I- Device identifier: 0xFFFFFFFF\n\r", ms(10), from);
}

TEST_F(PagestoreTesterFailures, APageThatWillNotEraseIsStillWrittenThenTheTestFails)
{
    SpiFlashDevice& d = insert("KP63RA");
    // Offset 1420 is byte 100 of page 5. The erased byte reads 0xFE, so the erase check fails, but
    // 100 is 0x64 with bit 0 clear, so the written pattern reads back right and only the erase
    // message appears.
    d.faults().stuckAtZero[5 * 264 + 100] = 0x01;  // the pattern holds 100 there: bit 0 clear
    expectText("-E- Test failed.\n\r", seconds(30));
    const std::string& t = b().terminal().transcript();
    EXPECT_NE(t.find("-I- Test in progress on page:      5\r\n-E- Could not erase page 5\n\r-E- Test failed.\n\r"),
              std::string::npos)
        << t;
    EXPECT_EQ(d.store().data()[5 * 264 + 7], 7) << "the page was written";
    // The pattern would have put 0 in the first byte of page 6, so 0xFF there shows that the test
    // ended with page 5.
    EXPECT_EQ(d.store().data()[6 * 264], 0xFF) << "no page after it";
}

TEST_F(PagestoreTesterFailures, APageThatFailsBothChecksPrintsBoth)
{
    SpiFlashDevice& d = insert("KP63RA");
    // Offset 531 is byte 3 of page 2. Bit 1 is set both in the erased 0xFF and in the pattern's 3,
    // so the byte reads 0xFD after the erase and 1 after the write, and both checks fail.
    d.faults().stuckAtZero[2 * 264 + 3] = 0x02;  // the pattern holds 3 there
    expectText("-E- Test failed.\n\r", seconds(30));
    EXPECT_NE(b().terminal().transcript().find("-I- Test in progress on page:      2\r\n-E- Could not erase page 2\n\r"
                                               "\n-E- Could not write page 2\n\r-E- Test failed.\n\r"),
              std::string::npos)
        << b().terminal().transcript();
}

TEST_F(PagestoreTesterFailures, ADeviceThatStaysBusyKeepsTheFirstEraseWaiting)
{
    SpiFlashDevice& d = insert("KP63RA");
    d.faults().staysBusy = true;
    expectText("-I- Test in progress on page:      0\r", seconds(1));
    runOk(ms(50));
    // The padding is part of the search text, so the line of page 0 cannot match it.
    EXPECT_EQ(b().terminal().transcript().find("page:      1"), std::string::npos);
}

}  // namespace
}  // namespace kv32::test
