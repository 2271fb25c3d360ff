// BMP decoder: the signature and size readers, 24-bit and 8-bit pictures
// into the frame buffer (from any byte address), the colour table's edges,
// and every refusal with its message and an untouched buffer, including the
// files whose header promises more than the file holds.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bmp_files.hpp"
#include "console.hpp"

#include <utility/bmp.h>

namespace {

using bmpfile::Make;
using bmpfile::Put16;
using bmpfile::Put32;

// Fixture for the tests that call BMP_Decode. It starts each test with an empty console, so text
// compared later comes from that test's own calls.
class BmpDecode : public ::testing::Test {
protected:
    // The collected text is one global string that outlives a test, hence the clearing before each
    // one.
    void SetUp() override { console::Clear(); }
};

TEST(BmpHeaderReaders, SignatureAndFileSize)
{
    // The size is stored low byte first at offset 2: 0x36, 0x84, 0x03, 0x00 reads as 0x00038436 =
    // 230454, which is 54 header bytes plus 240 * 320 * 3. Six bytes are enough for both readers.
    uint8_t bm[6] = {'B', 'M', 0x36, 0x84, 0x03, 0x00};
    uint8_t mb[6] = {'M', 'B', 0x36, 0x84, 0x03, 0x00};
    uint8_t ba[6] = {'B', 'A', 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(BMP_IsValid(bm), 1);
    EXPECT_EQ(BMP_IsValid(mb), 0);
    EXPECT_EQ(BMP_IsValid(ba), 0);
    EXPECT_EQ(BMP_GetFileSize(bm), 230454u);
    // The size reader works independently of the signature, and its result is unsigned: four 0xFF
    // bytes give 4294967295, not -1.
    EXPECT_EQ(BMP_GetFileSize(ba), 0xFFFFFFFFu);
}

TEST_F(BmpDecode, PanelSized24BitPictureIsTurnedUpsideDownAndIntoRedGreenBlue)
{
    const std::vector<uint8_t> file = Make(240, 320, 24);
    ASSERT_EQ(file.size(), 230454u);
    std::vector<uint8_t> frame(230400, 0xA5);

    EXPECT_EQ(BMP_Decode(const_cast<uint8_t*>(file.data()), frame.data(), 240, 320, 24), BMP_RESULT_OK);

    // The first pixel of the last file row, reordered.
    const std::size_t lastRow = 54 + 319 * 720;
    // Checked by index first, so the flip and the colour order don't rest on the Expected helper
    // alone. Output row 0 is file row 319, at 54 + 319 * 720 = 229734, and red is the third byte
    // of a stored pixel.
    EXPECT_EQ(frame[0], file[lastRow + 2]);
    EXPECT_EQ(frame[1], file[lastRow + 1]);
    EXPECT_EQ(frame[2], file[lastRow + 0]);
    EXPECT_EQ(frame, bmpfile::Expected(file, 240, 320));
    // A successful decode prints nothing.
    EXPECT_EQ(console::Text(), "");
}

TEST_F(BmpDecode, SmallPictureByHand)
{
    // 2 x 2: bottom row stored first; rows of 6 bytes are not padded.
    std::vector<uint8_t> file = Make(2, 2, 24);
    // The twelve values all differ, so a swapped row, column or colour shows up as a wrong byte.
    const uint8_t pixels[12] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06,   // bottom: blue, green, red
                                0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C};  // top
    std::copy(pixels, pixels + 12, file.begin() + 54);
    std::vector<uint8_t> frame(12);

    EXPECT_EQ(BMP_Decode(file.data(), frame.data(), 2, 2, 24), BMP_RESULT_OK);
    // The stored top pixel 07 08 09 (blue, green, red) must come out first, as 09 08 07.
    EXPECT_EQ(frame, (std::vector<uint8_t>{0x09, 0x08, 0x07, 0x0C, 0x0B, 0x0A,
                                           0x03, 0x02, 0x01, 0x06, 0x05, 0x04}));
}

TEST_F(BmpDecode, FilesAtOddAddressesDecodeAlike)
{
    // The depth doubles as the seed, so the two files also differ in content. Rows of 7 or 21
    // bytes are not multiples of four, so a decoder that assumed row padding would fail here.
    for (uint16_t bits : {24, 8}) {
        const std::vector<uint8_t> file = Make(7, 5, bits, 256, bits);
        // Shifts 1 to 3 change the alignment of the 32-bit header fields. The width at offset 18,
        // for example, lands on 19, 20 and 21 from the start of the store.
        for (std::size_t shift = 1; shift < 4; ++shift) {
            std::vector<uint8_t> store(shift);
            store.insert(store.end(), file.begin(), file.end());
            std::vector<uint8_t> frame(7 * 5 * 3);
            EXPECT_EQ(BMP_Decode(store.data() + shift, frame.data(), 7, 5, 24), BMP_RESULT_OK);
            EXPECT_EQ(frame, bmpfile::Expected(file, 7, 5)) << bits << "-bit at +" << shift;
        }
    }
}

TEST_F(BmpDecode, EightBitPictureMapsEveryIndexThroughItsEntry)
{
    // 16 x 16 with a full table (offset 1078), each index used once.
    std::vector<uint8_t> file = Make(16, 16, 8, 256);
    ASSERT_EQ(bmpfile::Get32(file, bmpfile::kOffset), 1078u);
    // Stored pixel i holds index i, so the picture walks through the table in order.
    for (int i = 0; i < 256; ++i) file[1078 + i] = static_cast<uint8_t>(i);
    std::vector<uint8_t> frame(16 * 16 * 3);

    EXPECT_EQ(BMP_Decode(file.data(), frame.data(), 16, 16, 24), BMP_RESULT_OK);
    EXPECT_EQ(frame, bmpfile::Expected(file, 16, 16));
    // Index 0 is the first stored pixel: bottom file row, so output row 15.
    const std::size_t first = 15 * 16 * 3;
    // Table entries are stored blue, green, red and a fourth byte that is not output, so red comes
    // from byte 2 of the entry.
    EXPECT_EQ(frame[first + 0], file[54 + 2]);
    EXPECT_EQ(frame[first + 1], file[54 + 1]);
    EXPECT_EQ(frame[first + 2], file[54 + 0]);
    // Index 255 is the last stored pixel: top row, last column.
    const std::size_t last = 15 * 3;
    // Entry 255 occupies bytes 1074 to 1077, the last four before the pixel data at 1078.
    EXPECT_EQ(frame[last + 0], file[54 + 4 * 255 + 2]);
    EXPECT_EQ(frame[last + 1], file[54 + 4 * 255 + 1]);
    EXPECT_EQ(frame[last + 2], file[54 + 4 * 255 + 0]);
}

TEST_F(BmpDecode, ColourTableEdges)
{
    struct Case {
        const char* name;
        uint32_t offset;   // where the pixel data start
    };
    // With the offset at 60 the table region has 6 bytes: entry 1 gets its blue and green from the
    // file, while its red stays 0. An offset of 54 or less leaves no table bytes, so the whole
    // picture is black.
    const Case cases[] = {
        {"two entries: higher indexes are black", 54 + 8},
        {"an entry and a half", 54 + 6},
        {"no table", 54},
        {"pixel data inside the header: no table", 30},
        {"a table longer than 256 entries: the rest is unused", 54 + 1024 + 40},
    };
    for (const auto& c : cases) {
        // 16 x 16 indexes 0..255 behind a region of offset bytes.
        std::vector<uint8_t> file = Make(16, 16, 8, 256 + 10);
        // Make's 266 entries give 54 + 1064 + 256 = 1374 bytes, exactly the longest case (1118 +
        // 256). The other cases cut the file down.
        file.resize(c.offset + 256);
        for (int i = 0; i < 256; ++i) file[c.offset + i] = static_cast<uint8_t>(255 - i);
        file[0] = 'B';
        file[1] = 'M';
        Put32(file, bmpfile::kFileSize, static_cast<uint32_t>(file.size()));
        Put32(file, bmpfile::kOffset, c.offset);
        Put32(file, bmpfile::kWidth, 16);
        Put32(file, bmpfile::kHeight, 16);
        Put16(file, bmpfile::kBits, 8);
        // Must come after the pixel loop. With the offset at 30 the pixels overlap the compression
        // field, and the loop would leave it nonzero. Clearing it turns the first four pixels into
        // index 0, which Expected sees too because it reads the finished file.
        Put32(file, bmpfile::kCompression, 0);
        // The nonzero fill proves that black pixels are really written, not just left over.
        std::vector<uint8_t> frame(16 * 16 * 3, 0xA5);

        EXPECT_EQ(BMP_Decode(file.data(), frame.data(), 16, 16, 24), BMP_RESULT_OK) << c.name;
        EXPECT_EQ(frame, bmpfile::Expected(file, 16, 16)) << c.name;
    }
}

TEST_F(BmpDecode, TrailingBytesBehindThePictureAreIgnored)
{
    std::vector<uint8_t> file = Make(4, 3, 24);
    const std::vector<uint8_t> expected = bmpfile::Expected(file, 4, 3);
    file.resize(file.size() + 13, 0xEE);
    // The announced size grows with the file, from 90 to 103 bytes, so the extra 13 count as part
    // of it.
    Put32(file, bmpfile::kFileSize, static_cast<uint32_t>(file.size()));
    std::vector<uint8_t> frame(36);
    EXPECT_EQ(BMP_Decode(file.data(), frame.data(), 4, 3, 24), BMP_RESULT_OK);
    EXPECT_EQ(frame, expected);
}

// Refusals: a 4 x 3 file damaged one way, the size requested, the code and
// the console text. The file is held in exactly the fileSize bytes it
// announces (at least 6), so reading past them is caught; the frame buffer
// must come back untouched.
struct Refusal {
    const char* name;
    uint16_t bits;
    // Applied to a fresh, valid file of the given depth, so one row's damage doesn't carry over to
    // the next.
    std::function<void(std::vector<uint8_t>&)> damage;
    // The size passed to BMP_Decode. It has to equal the header's size for a row to get past the
    // format check.
    uint32_t width, height;
    unsigned char bpp;
    unsigned char result;
    std::string text;
};

// The numbers are those of the file's header, not of the request: asking for width 5 of a 4-wide
// file prints 4. They are unsigned, so a height of -3 prints as 4294967293.
std::string FormatLines(uint32_t compression, uint32_t width, uint32_t height, int bits)
{
    return "BMP_Decode: File format not supported\n\r -> .compression = " + std::to_string(compression) +
           "\n\r -> .width = " + std::to_string(width) + "\n\r -> .height = " + std::to_string(height) +
           "\n\r -> .bits = " + std::to_string(bits) + "\n\r";
}

void Resize(std::vector<uint8_t>& file, uint32_t fileSize)
{
    Put32(file, bmpfile::kFileSize, fileSize);
    // Six bytes keep the signature and the size field readable even when the announced size is 0.
    file.resize(fileSize < 6 ? 6 : fileSize);
}

// The number that follows is the announced fileSize, not the size needed. This must stay above the
// table, whose initialisers use it.
const std::string kTooShort = "BMP_Decode: File too short (";

// Undamaged files are 90 bytes (54 + 36) at 24 bits and 1090 (54 + 1024 + 12) at 8 bits. The last
// rows aim at 32-bit overflow: 0x55555556 * 3 wraps to 2, 0x10000 * 0x10000 wraps to 0, and offset
// 0xFFFFFFF0 + 36 wraps to 20, each of which would seem to fit the file.
const Refusal refusals[] = {
    {"signature BA", 24, [](auto& f) { f[1] = 'A'; }, 4, 3, 24, BMP_RESULT_NOT_BMP,
     "BMP_Decode: File type is not 'BM' (0x4142).\n\r"},
    {"signature MB", 24, [](auto& f) { f[0] = 'M'; f[1] = 'B'; }, 4, 3, 24, BMP_RESULT_NOT_BMP,
     "BMP_Decode: File type is not 'BM' (0x424D).\n\r"},
    {"compressed", 24, [](auto& f) { Put32(f, bmpfile::kCompression, 1); }, 4, 3, 24, BMP_RESULT_FORMAT,
     FormatLines(1, 4, 3, 24)},
    {"top-down (negative height)", 24, [](auto& f) { Put32(f, bmpfile::kHeight, static_cast<uint32_t>(-3)); },
     4, 3, 24, BMP_RESULT_FORMAT, FormatLines(0, 4, 4294967293u, 24)},
    {"other width", 24, [](auto&) {}, 5, 3, 24, BMP_RESULT_FORMAT, FormatLines(0, 4, 3, 24)},
    {"other height", 8, [](auto&) {}, 4, 2, 24, BMP_RESULT_FORMAT, FormatLines(0, 4, 3, 8)},
    {"output depth 16", 24, [](auto&) {}, 4, 3, 16, BMP_RESULT_OUTPUT_DEPTH,
     "BMP_Decode: Output resolution not supported\n\r"},
    {"compressed, output depth 16: the format comes first", 24,
     [](auto& f) { Put32(f, bmpfile::kCompression, 2); }, 4, 3, 16, BMP_RESULT_FORMAT, FormatLines(2, 4, 3, 24)},
    {"32-bit file", 24, [](auto& f) { Put16(f, bmpfile::kBits, 32); }, 4, 3, 24, BMP_RESULT_INPUT_DEPTH,
     "BMP_Decode: Input resolution not supported\n\r"},
    {"4-bit file", 8, [](auto& f) { Put16(f, bmpfile::kBits, 4); }, 4, 3, 24, BMP_RESULT_INPUT_DEPTH,
     "BMP_Decode: Input resolution not supported\n\r"},
    {"fileSize shorter than the header", 24, [](auto& f) { Resize(f, 53); }, 4, 3, 24, BMP_RESULT_TRUNCATED,
     kTooShort + "53 bytes)\n\r"},
    {"fileSize 0", 24, [](auto& f) { Resize(f, 0); }, 4, 3, 24, BMP_RESULT_TRUNCATED, kTooShort + "0 bytes)\n\r"},
    {"offset beyond the file", 24, [](auto& f) { Put32(f, bmpfile::kOffset, 0xFFFFFFF0u); }, 4, 3, 24,
     BMP_RESULT_TRUNCATED, kTooShort + "90 bytes)\n\r"},
    {"24-bit pixel data one byte short", 24, [](auto& f) { Resize(f, 89); }, 4, 3, 24, BMP_RESULT_TRUNCATED,
     kTooShort + "89 bytes)\n\r"},
    {"8-bit pixel data one byte short", 8, [](auto& f) { Resize(f, 54 + 1024 + 11); }, 4, 3, 24,
     BMP_RESULT_TRUNCATED, kTooShort + "1089 bytes)\n\r"},
    {"8-bit offset moved up one byte", 8, [](auto& f) { Put32(f, bmpfile::kOffset, 1079); }, 4, 3, 24,
     BMP_RESULT_TRUNCATED, kTooShort + "1090 bytes)\n\r"},
    {"huge picture requested and announced", 24,
     [](auto& f) { Put32(f, bmpfile::kWidth, 0x80000000u); Put32(f, bmpfile::kHeight, 0x80000000u); },
     0x80000000u, 0x80000000u, 24, BMP_RESULT_TRUNCATED, kTooShort + "90 bytes)\n\r"},
    {"24-bit row length wrapping 32 bits to 2 bytes", 24,
     [](auto& f) { Put32(f, bmpfile::kWidth, 0x55555556u); Put32(f, bmpfile::kHeight, 1); },
     0x55555556u, 1, 24, BMP_RESULT_TRUNCATED, kTooShort + "90 bytes)\n\r"},
    {"8-bit picture of 2^32 pixels", 8,
     [](auto& f) { Put32(f, bmpfile::kWidth, 0x10000u); Put32(f, bmpfile::kHeight, 0x10000u); },
     0x10000u, 0x10000u, 24, BMP_RESULT_TRUNCATED, kTooShort + "1090 bytes)\n\r"},
};

TEST_F(BmpDecode, RefusalsPrintTheirMessageAndLeaveTheBufferAlone)
{
    for (const auto& r : refusals) {
        // SetUp runs once for the whole loop, so each row clears the text of the row before.
        console::Clear();
        std::vector<uint8_t> built = Make(4, 3, r.bits, 256);
        r.damage(built);
        // A fresh allocation of exactly the bytes kept (a shrunk vector
        // keeps its old room, where a stray read would go unnoticed).
        std::vector<uint8_t> file(built.begin(), built.end());
        // Larger than the 36 bytes of a 4 x 3 picture, so a write just past the picture is noticed
        // as well.
        std::vector<uint8_t> frame(64, 0xA5);

        EXPECT_EQ(BMP_Decode(file.data(), frame.data(), r.width, r.height, r.bpp), r.result) << r.name;
        EXPECT_EQ(console::Text(), r.text) << r.name;
        EXPECT_EQ(frame, std::vector<uint8_t>(64, 0xA5)) << r.name;
    }
}

}  // namespace
