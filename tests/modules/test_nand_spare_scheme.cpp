// Spare-area layouts: for each layout the exact bytes the marker and code
// routines touch, the round trip of a code through a spare buffer, and the
// free bytes clear of the marker and the code.

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include <memories/nandflash/NandSpareScheme.h>

namespace {

// Expected facts of one layout, written out independently of the scheme's own tables; all
// positions are offsets into the spare area.
struct Layout {
    const char* name;
    const NandSpareScheme* scheme;
    unsigned spareSize;
    unsigned marker;
    std::vector<unsigned> code;   // spare offset of code byte 0, 1, ...
    // Listed in the order of extraBytesPositions, because the two are compared index by index.
    std::vector<unsigned> free;
};

void PrintTo(const Layout& l, std::ostream* os) { *os << "scheme " << l.name << ", " << l.spareSize << "-byte spare area"; }

// Both ends are included: Range(8, 15) gives eight offsets.
std::vector<unsigned> Range(unsigned first, unsigned last)
{
    std::vector<unsigned> r;
    for (unsigned i = first; i <= last; ++i) r.push_back(i);
    return r;
}

// The 256 layout uses all 8 spare bytes: 3 code, 1 marker, 4 free. The others leave one byte out
// of every list, offset 4 for 512 and offset 1 for 2048, so the lists need not add up to the spare
// size.
const Layout layouts[] = {
    {"256", &nandSpareScheme256, 8, 5, {0, 1, 2}, {3, 4, 6, 7}},
    {"512", &nandSpareScheme512, 16, 5, {0, 1, 2, 3, 6, 7}, Range(8, 15)},
    {"2048", &nandSpareScheme2048, 64, 0, Range(40, 63), Range(2, 39)},
};

// A spare buffer of exactly the layout's size (a stray access is caught),
// filled with a pattern that differs byte by byte.
std::vector<uint8_t> Spare(const Layout& layout)
{
    std::vector<uint8_t> spare(layout.spareSize);
    // The largest buffer runs from 0x30 to 0x6F, which stays clear of the code bytes (0xC0 to
    // 0xD7) and the marker values (0xBA, 0x17) the tests use, so a misplaced write can't blend in.
    for (unsigned i = 0; i < spare.size(); ++i) spare[i] = static_cast<uint8_t>(0x30 + i);
    return spare;
}

class NandSpareSchemeLayouts : public ::testing::TestWithParam<Layout> {};

TEST_P(NandSpareSchemeLayouts, WriteEccScattersTheCodeToItsPositionsOnly)
{
    const Layout& layout = GetParam();
    std::vector<uint8_t> spare = Spare(layout);
    std::vector<uint8_t> expected = spare;
    // 24 bytes is the longest code, that of the 2048 layout; the shorter layouts must take only
    // their first 3 or 6.
    std::vector<uint8_t> code(24);
    for (unsigned k = 0; k < code.size(); ++k) code[k] = static_cast<uint8_t>(0xC0 + k);
    // For the 512 layout, code byte 4 (0xC4) lands at spare offset 6, skipping offset 4 and the
    // marker at 5.
    for (unsigned k = 0; k < layout.code.size(); ++k) expected[layout.code[k]] = code[k];

    NandSpareScheme_WriteEcc(layout.scheme, spare.data(), code.data());
    EXPECT_EQ(spare, expected);

    // 0xEE is no code value, so the bytes past the layout's code length show whether the read
    // wrote more than it should.
    std::vector<uint8_t> gathered(24, 0xEE);
    NandSpareScheme_ReadEcc(layout.scheme, spare.data(), gathered.data());
    for (unsigned k = 0; k < 24; ++k)
        EXPECT_EQ(gathered[k], k < layout.code.size() ? code[k] : 0xEE) << "code byte " << k;
}

TEST_P(NandSpareSchemeLayouts, MarkerIsOneByteAtItsPosition)
{
    const Layout& layout = GetParam();
    std::vector<uint8_t> spare = Spare(layout);
    std::vector<uint8_t> expected = spare;
    expected[layout.marker] = 0xBA;

    NandSpareScheme_WriteBadBlockMarker(layout.scheme, spare.data(), 0xBA);
    EXPECT_EQ(spare, expected);

    uint8_t marker = 0;
    // A value other than the 0xBA just written and the 0 in marker, so the result can only come
    // from this byte of the buffer.
    spare[layout.marker] = 0x17;
    NandSpareScheme_ReadBadBlockMarker(layout.scheme, spare.data(), &marker);
    EXPECT_EQ(marker, 0x17);
}

TEST_P(NandSpareSchemeLayouts, FreeBytesAreListedAndClearOfMarkerAndCode)
{
    const Layout& layout = GetParam();
    const NandSpareScheme& s = *layout.scheme;
    // Asserted because the loop below uses numExtraBytes to index layout.free.
    ASSERT_EQ(s.numExtraBytes, layout.free.size());
    std::set<unsigned> used(layout.code.begin(), layout.code.end());
    used.insert(layout.marker);
    for (unsigned i = 0; i < s.numExtraBytes; ++i) {
        EXPECT_EQ(s.extraBytesPositions[i], layout.free[i]) << "free byte " << i;
        EXPECT_EQ(used.count(s.extraBytesPositions[i]), 0u) << "free byte " << i;
    }
    // Unused entries must be 0, but 0 is also a real offset (code byte 0 in the 256 layout), so
    // only the counts tell where a list ends.
    for (unsigned i = s.numExtraBytes; i < NANDSPARESCHEME_MAXEXTRABYTES; ++i) EXPECT_EQ(s.extraBytesPositions[i], 0);
    for (unsigned i = s.numEccBytes; i < NANDSPARESCHEME_MAXECCBYTES; ++i) EXPECT_EQ(s.eccBytesPositions[i], 0);
}

// With the empty prefix, test names start at the suite name and end in the layout, such as
// /Scheme256.
INSTANTIATE_TEST_SUITE_P(, NandSpareSchemeLayouts, ::testing::ValuesIn(layouts),
                         [](const ::testing::TestParamInfo<Layout>& info) {
                             return std::string("Scheme") + info.param.name;
                         });

}  // namespace
