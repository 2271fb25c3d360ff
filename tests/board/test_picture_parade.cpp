// The picture-parade program as an operator meets it: a host opens the
// board's virtual serial port and writes BMP files to it, one write per
// file; the console tells what arrives, the files lie packed in the SDRAM
// picture store from 0x20200000, and the panel shows the pictures in turn,
// one every 2 seconds, pixel for pixel as the files hold them.
#include "../modules/bmp_files.hpp"
#include "board_fixture.hpp"
#include "usb/usb_classes.hpp"
#include "usb/usb_host.hpp"

namespace kv32::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kStore = 0x20200000;
constexpr std::uint32_t kBufferA = 0x20010000, kBufferB = 0x20100000;
constexpr std::uint32_t kLcdBaseAddress = 0x00600000;
constexpr std::size_t kPictureFile = 230454;

const std::string kBanner = "-- Picture Parade Project 1.4 --\n\r";

std::string ready(unsigned n) { return "Ready to receive BMP file #" + std::to_string(n) + ".\n\r"; }
const std::string kHeader = "BMP header received.\n\r";

// One whole file as the program reports it: header, file, next slot ready.
std::string stored(unsigned n)
{
    return kHeader + "BMP image #" + std::to_string(n) + " received.\n\r" + (n < 9 ? ready(n + 1) : "");
}

// A file of any size that starts with the signature and gives its size.
Bytes smallFile(std::uint32_t size, unsigned seed)
{
    Bytes f(size);
    for (std::size_t i = 0; i < size; i++) f[i] = static_cast<std::uint8_t>(seed * 37 + i * 11);
    f[0] = 'B', f[1] = 'M';
    bmpfile::Put32(f, bmpfile::kFileSize, size);
    return f;
}

Bytes picture24(unsigned seed) { return bmpfile::Make(240, 320, 24, 0, seed); }
Bytes decoded(const Bytes& file) { return bmpfile::Expected(file, 240, 320); }
const Bytes kBlack(240 * 320 * 3, 0);

class PictureParadeTest : public BoardTest {
protected:
    // Boots the image with the cable in, enumerates it as a host does and
    // opens its serial port; the program then asks for its first file.
    void start(const std::string& layout)
    {
        boot("picture-parade-" + layout);
        b().setVbus(true);
        host = std::make_unique<UsbHost>(b());
        RunResult r = b().runUntil([this] { return b().udp().attached(); }, seconds(1));
        ASSERT_EQ(r.reason, StopReason::Condition) << "the pull-up never went on: " << r.message;
        Enumeration e = host->enumerateSync();
        ASSERT_TRUE(e.configured) << e.report() << "console: " << console();
        serial = std::make_unique<CdcSerialHost>(*host, e.configuration);
        expectText(ready(0), ms(50));
        ASSERT_EQ(console(), kBanner + ready(0));
        b().terminal().clearTranscript();
    }

    // One write of the host's serial driver: the file's bytes down the bulk
    // OUT endpoint, ending with its last (short or full) packet.
    DataResult send(const Bytes& file, Picos timeout = seconds(1)) { return serial->write(file, false, timeout); }

    void sendAll(const Bytes& file)
    {
        DataResult r = send(file);
        ASSERT_EQ(r.status, UsbStatus::Ok) << usbStatusName(r.status) << ", console: " << console();
        ASSERT_EQ(r.transferred, file.size());
    }

    // The console holds exactly `text` once the messages under way are out.
    void expectConsole(const std::string& text)
    {
        expectText(text, ms(100));
        runOk(ms(10));
        EXPECT_EQ(console(), text);
    }

    // The panel at virtual time t (seconds from the start).
    Bytes panelAt(double t)
    {
        runOk(seconds(t) - b().now());
        return b().panelPicture();
    }

    const std::string& console() { return b().terminal().transcript(); }
    std::uint32_t slot(unsigned n) { return word("images", n); }
    std::uint32_t fill(unsigned n) { return word("imageSizes", n); }
    unsigned count() { return b().read8(sym("numImages")); }

    std::unique_ptr<UsbHost> host;
    std::unique_ptr<CdcSerialHost> serial;
};

// Compares pictures without printing 230 400 bytes: where they first differ.
::testing::AssertionResult samePicture(const Bytes& shown, const Bytes& expected)
{
    if (shown.size() != expected.size()) return ::testing::AssertionFailure() << "size " << shown.size();
    for (std::size_t i = 0; i < shown.size(); i++)
        if (shown[i] != expected[i])
            return ::testing::AssertionFailure()
                   << "pixel " << (i / 3) % 240 << "," << (i / 3) / 240 << " byte " << i % 3 << " is "
                   << int(shown[i]) << ", not " << int(expected[i]);
    return ::testing::AssertionSuccess();
}

class PictureParadeLayouts : public PictureParadeTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(PictureParadeLayouts, StoresThreeFilesBackToBackAndShowsThemInTurnFromPictureOne)
{
    ASSERT_NO_FATAL_FAILURE(start(GetParam()));
    const Bytes a = picture24(1), b1 = picture24(2), c = picture24(3);

    ASSERT_NO_FATAL_FAILURE(sendAll(a));
    expectConsole(stored(0));
    EXPECT_EQ(b().readBytes(kStore, a.size()), a);
    EXPECT_EQ(slot(0), kStore);
    EXPECT_EQ(slot(1), kStore + kPictureFile);
    EXPECT_EQ(fill(0), kPictureFile);

    ASSERT_NO_FATAL_FAILURE(sendAll(b1));
    ASSERT_NO_FATAL_FAILURE(sendAll(c));
    expectConsole(stored(0) + stored(1) + stored(2));
    EXPECT_EQ(b().readBytes(kStore + 2 * kPictureFile, c.size()), c);
    EXPECT_EQ(count(), 3u);
    ASSERT_LT(b().now(), seconds(2)) << "all three files are in before the first increment";

    // First increment: the black back buffer goes on display and picture 1
    // is decoded; then one picture every 2 s: 1, 2, 0, 1.
    EXPECT_TRUE(samePicture(panelAt(3), kBlack));
    EXPECT_TRUE(samePicture(panelAt(5), decoded(b1)));
    EXPECT_TRUE(samePicture(panelAt(7), decoded(c)));
    EXPECT_TRUE(samePicture(panelAt(9), decoded(a)));
    EXPECT_TRUE(samePicture(panelAt(11), decoded(b1)));
    EXPECT_EQ(console(), stored(0) + stored(1) + stored(2)) << "the decoder refused nothing";
}

INSTANTIATE_TEST_SUITE_P(Layouts, PictureParadeLayouts, ::testing::Values("sdram", "norflash", "sram"));

TEST_F(PictureParadeTest, SdramImageEndsBelowTheFirstFrameBuffer)
{
    boot("picture-parade-sdram");
    EXPECT_LT(sym("_ezero"), kBufferA);
}

TEST_F(PictureParadeTest, OneFileIsDecodedIntoTheOtherBufferAndShownAtEveryIncrement)
{
    ASSERT_NO_FATAL_FAILURE(start("sram"));
    const Bytes a = picture24(4);
    ASSERT_NO_FATAL_FAILURE(sendAll(a));

    EXPECT_TRUE(samePicture(panelAt(1.9), kBlack)) << "black until the first increment";
    std::uint32_t shownBefore = b().peripheralRead(kLcdBaseAddress);
    EXPECT_EQ(shownBefore, kBufferA);
    EXPECT_TRUE(samePicture(panelAt(3), kBlack)) << "the first increment shows the black back buffer";
    EXPECT_EQ(b().peripheralRead(kLcdBaseAddress), kBufferB);
    shownBefore = kBufferB;
    for (double t : {5.0, 7.0, 9.0}) {
        EXPECT_TRUE(samePicture(panelAt(t), decoded(a))) << "at " << t << " s";
        std::uint32_t shown = b().peripheralRead(kLcdBaseAddress);
        EXPECT_NE(shown, shownBefore) << "the buffers take turns, at " << t << " s";
        EXPECT_TRUE(shown == kBufferA || shown == kBufferB);
        shownBefore = shown;
    }
}

TEST_F(PictureParadeTest, ShortFirstPacketIsKeptAndTheNextPacketAppended)
{
    ASSERT_NO_FATAL_FAILURE(start("sram"));
    const Bytes a = picture24(5);
    ASSERT_NO_FATAL_FAILURE(sendAll(Bytes(a.begin(), a.begin() + 30)));
    expectConsole(ready(0));  // asked again: no header yet
    EXPECT_EQ(fill(0), 30u);

    ASSERT_NO_FATAL_FAILURE(sendAll(Bytes(a.begin() + 30, a.end())));
    expectConsole(ready(0) + stored(0));
    EXPECT_EQ(b().readBytes(kStore, a.size()), a);
    EXPECT_TRUE(samePicture(panelAt(5), decoded(a)));
}

TEST_F(PictureParadeTest, FileWithoutTheSignatureIsDroppedAndTheSlotStartsAgain)
{
    ASSERT_NO_FATAL_FAILURE(start("sram"));
    Bytes junk = smallFile(64, 6);
    junk[0] = 'M', junk[1] = 'B';
    ASSERT_NO_FATAL_FAILURE(sendAll(junk));
    expectConsole(kHeader + "BMP image is not valid\n\r" + ready(0));
    EXPECT_EQ(fill(0), 0u);

    const Bytes a = smallFile(300, 7);
    ASSERT_NO_FATAL_FAILURE(sendAll(a));
    expectConsole(kHeader + "BMP image is not valid\n\r" + ready(0) + stored(0));
    EXPECT_EQ(b().readBytes(kStore, a.size()), a);
}

TEST_F(PictureParadeTest, TenthFileFillsTheStoreAndNothingIsReadAfterIt)
{
    ASSERT_NO_FATAL_FAILURE(start("sram"));
    // Files of any size are stored: small ones, among them files that end
    // with their first packet (64 bytes) and a header-only one.
    const std::uint32_t sizes[10] = {100, 64, 300, 54, 64, 129, 200, 64, 1000, 77};
    std::vector<Bytes> files;
    std::string expected;
    for (unsigned n = 0; n < 10; n++) {
        files.push_back(smallFile(sizes[n], n + 10));
        ASSERT_NO_FATAL_FAILURE(sendAll(files.back()));
        expected += stored(n);
        ASSERT_NO_FATAL_FAILURE(expectConsole(expected)) << "file " << n;
    }
    EXPECT_EQ(count(), 10u);
    std::uint32_t at = kStore;
    for (unsigned n = 0; n < 10; n++) {
        EXPECT_EQ(slot(n), at) << "slot " << n;
        EXPECT_EQ(b().readBytes(at, sizes[n]), files[n]) << "file " << n;
        at += sizes[n];
    }

    // The device takes no more: the write gets no further than what the
    // port's two banks hold, and none of it reaches the store.
    const Bytes after = b().readBytes(at, 256);
    DataResult r = send(smallFile(1000, 99), ms(300));
    EXPECT_EQ(r.status, UsbStatus::Timeout);
    EXPECT_LE(r.transferred, 128u);
    runOk(ms(10));
    expectConsole(expected);
    EXPECT_EQ(b().readBytes(at, 256), after);
}

TEST_F(PictureParadeTest, BusResetInTheMiddleOfAFileKeepsTheSlotAndWhatItCounts)
{
    ASSERT_NO_FATAL_FAILURE(start("sram"));
    const Bytes a = picture24(8);
    ASSERT_NO_FATAL_FAILURE(sendAll(Bytes(a.begin(), a.begin() + 64 * 100)));
    expectConsole(kHeader);

    // The reset ends the pending read of the rest without its callback: the
    // slot keeps the bytes its completed reads counted (the header read's).
    host->resetSync();
    runOk(ms(50));
    EXPECT_EQ(console(), kHeader) << "a bus reset is not reported";
    Enumeration e = host->enumerateSync();
    ASSERT_TRUE(e.configured) << e.report();
    expectConsole(kHeader + ready(0));
    EXPECT_EQ(count(), 0u);
    EXPECT_EQ(fill(0), 64u);

    // What the host sends next is appended at that fill level.
    ASSERT_NO_FATAL_FAILURE(sendAll(Bytes(a.begin() + 64, a.end())));
    expectConsole(kHeader + ready(0) + stored(0));
    EXPECT_EQ(b().readBytes(kStore, a.size()), a);
}

TEST_F(PictureParadeTest, EightBitFileShowsInItsColoursAndAWrongSizeIsRefusedAtEachTurn)
{
    ASSERT_NO_FATAL_FAILURE(start("sram"));
    const Bytes indexed = bmpfile::Make(240, 320, 8, 256, 9);
    const Bytes small = bmpfile::Make(200, 200, 24, 0, 10);
    ASSERT_NO_FATAL_FAILURE(sendAll(indexed));
    ASSERT_NO_FATAL_FAILURE(sendAll(small));
    expectConsole(stored(0) + stored(1));
    b().terminal().clearTranscript();

    // Two files: 1 (refused: the back buffer keeps its black), 0, 1, ...
    const std::string refusal = "BMP_Decode: File format not supported\n\r -> .compression = 0\n\r"
                                " -> .width = 200\n\r -> .height = 200\n\r -> .bits = 24\n\r";
    EXPECT_TRUE(samePicture(panelAt(3), kBlack));
    expectConsole(refusal);
    EXPECT_TRUE(samePicture(panelAt(5), kBlack));
    expectConsole(refusal);
    EXPECT_TRUE(samePicture(panelAt(7), decoded(indexed)));
    expectConsole(refusal + refusal);
    EXPECT_TRUE(samePicture(panelAt(9), kBlack)) << "the refused turn shows the buffer it left alone";
    EXPECT_TRUE(samePicture(panelAt(11), decoded(indexed)));
    expectConsole(refusal + refusal + refusal);
}

// A header whose size is smaller than the bytes already in the slot, or that
// would carry the file past the end of the picture store, is refused as a
// file without the signature is; the next file then starts the slot again at
// its first byte. The store ends below the stacks in the SDRAM layout.
struct SizeCase {
    const char* name;
    const char* layout;
    std::uint32_t fileSize;
    const char* refusal;  // null: the file is taken
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name << " in the " << c.layout << " image"; }

const SizeCase kSizeCases[] = {
    {"SmallerThanItsFirstPacket", "sram", 40, "BMP image size is not valid\n\r"},
    {"HeaderOnlyButSentWithMore", "sdram", 54, "BMP image size is not valid\n\r"},
    {"LargestSizeWouldWrap", "sram", 0xFFFFFFFF, "BMP image is too large for the picture store\n\r"},
    {"OneBytePastTheSdram", "norflash", 0x22000000 - kStore + 1, "BMP image is too large for the picture store\n\r"},
    {"UpToTheEndOfTheSdram", "sram", 0x22000000 - kStore, nullptr},
    {"IntoTheStackRoom", "sdram", 0x22000000 - 2048 - kStore + 1, "BMP image is too large for the picture store\n\r"},
    {"UpToTheStackRoom", "sdram", 0x22000000 - 2048 - kStore, nullptr},
};

class PictureParadeSizes : public PictureParadeTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(PictureParadeSizes, UnsafeSizesAreRefusedAndNothingIsWrittenOutsideTheStore)
{
    const SizeCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(c.layout));
    const Bytes after = b().readBytes(kStore + 64, 4096);
    Bytes header = smallFile(64, 11);
    bmpfile::Put32(header, bmpfile::kFileSize, c.fileSize);
    ASSERT_NO_FATAL_FAILURE(sendAll(header));

    if (!c.refusal) {
        expectConsole(kHeader);  // and the rest of the file is awaited
        EXPECT_EQ(fill(0), 64u);
        return;
    }
    expectConsole(kHeader + c.refusal + ready(0));
    EXPECT_EQ(fill(0), 0u);

    // The packet after the refused header lands at the slot's first byte
    // (and, without the signature, is dropped in turn), not behind the header.
    Bytes junk = smallFile(64, 13);
    junk[0] = 'M';
    ASSERT_NO_FATAL_FAILURE(sendAll(junk));
    const std::string refused = kHeader + c.refusal + ready(0) + kHeader + "BMP image is not valid\n\r" + ready(0);
    expectConsole(refused);
    EXPECT_EQ(b().readBytes(kStore, junk.size()), junk);
    EXPECT_EQ(b().readBytes(kStore + 64, after.size()), after) << "no read beyond the refused header";

    const Bytes a = smallFile(500, 12);
    ASSERT_NO_FATAL_FAILURE(sendAll(a));
    expectConsole(refused + stored(0));
    EXPECT_EQ(b().readBytes(kStore, a.size()), a);
    EXPECT_EQ(slot(1), kStore + a.size());
}

INSTANTIATE_TEST_SUITE_P(Sizes, PictureParadeSizes, ::testing::ValuesIn(kSizeCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kv32::test
