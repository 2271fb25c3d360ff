// NAND chip identification and geometry: ID words through the model table
// and every accessor on the model found, the search's own rules (first
// match, unknown codes, null output, the row count given), the geometry
// decoded from the fourth ID byte, and the table's rows against the rules
// that tie their sizes, options and spare layouts together.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

#include "console.hpp"

#include <memories/nandflash/NandFlashModel.h>
#include <memories/nandflash/NandFlashModelList.h>

namespace {

// ID word from its four bytes in read order.
uint32_t IdWord(uint8_t maker, uint8_t device, uint8_t third, uint8_t fourth)
{
    // The first three bytes fit in an int after their shifts, but a fourth byte of 0x80 or more
    // would reach the sign bit, hence the cast. Bytes 0xEC, 0xDA, 0x10, 0x95 give 0x9510DAEC.
    return maker | (device << 8) | (third << 16) | (static_cast<uint32_t>(fourth) << 24);
}

std::string IdLine(uint32_t id)
{
    // The line needs 29 bytes with its terminator: 18 of text, 8 hex digits, line feed and
    // carriage return.
    char line[40];
    std::snprintf(line, sizeof line, "Nandflash ID is 0x%08X\n\r", id);
    return line;
}

// An ID word with the result expected from each accessor. The values are written out rather than
// computed from one another, so an error in one accessor can't hide in another.
struct FoundCase {
    const char* name;
    uint32_t chipId;
    // Expected model and accessor results.
    uint32_t megaBytes, blockBytes, pageBytes;
    const NandSpareScheme* scheme;
    uint16_t blocks, pagesPerBlock;
    uint32_t pages;
    uint8_t spare, busWidth, smallBlocks;
    // 64 bits wide, because device sizes in bytes can pass the 32-bit range.
    uint64_t bytes;
};

// For rows without fixed geometry, bits 0-1 of the fourth byte give the page size as 1 KiB shifted
// left, and bits 4-5 the block size as 64 KiB shifted left. 0x95 has 1 in both fields: 2 KiB pages
// and 128 KiB blocks, so 256 MiB makes 2048 blocks of 64 pages, 131072 pages in all. Bus width
// follows the row's options, not the ID: 0xCD has bit 6 set, yet the 0xF1 chip stays at 8 bits.
const FoundCase foundCases[] = {
    {"0xDA large page, fourth byte 0x95", IdWord(0xEC, 0xDA, 0x10, 0x95),
     256, 128 * 1024, 2048, &nandSpareScheme2048, 2048, 64, 131072, 64, 8, 0, 256ull << 20},
    {"0x76 small page, fourth byte ignored", IdWord(0x20, 0x76, 0xAB, 0xFF),
     64, 16384, 512, &nandSpareScheme512, 4096, 32, 131072, 16, 8, 1, 64ull << 20},
    {"0xD5 is the 4 MiB row, not the 2 GiB one", IdWord(0xEC, 0xD5, 0x00, 0x15),
     4, 8192, 512, &nandSpareScheme512, 512, 16, 8192, 16, 8, 1, 4ull << 20},
    {"0x39 is the 8 MiB row", IdWord(0x98, 0x39, 0, 0), 8, 8192, 512, &nandSpareScheme512,
     1024, 16, 16384, 16, 8, 1, 8ull << 20},
    {"0x59 is the 8 MiB 16-bit row", IdWord(0x98, 0x59, 0, 0), 8, 8192, 512, &nandSpareScheme512,
     1024, 16, 16384, 16, 16, 1, 8ull << 20},
    {"0x6E 256-byte pages", IdWord(0x98, 0x6E, 0, 0), 1, 4096, 256, &nandSpareScheme256,
     256, 16, 4096, 8, 8, 1, 1ull << 20},
    {"0xA2 fourth byte 0x00: 1 KiB pages, 64 KiB blocks", IdWord(0x2C, 0xA2, 0, 0x00),
     64, 64 * 1024, 1024, &nandSpareScheme2048, 1024, 64, 65536, 32, 8, 0, 64ull << 20},
    {"0xC5 fourth byte 0x3F: 8 KiB pages, 512 KiB blocks, 16-bit", IdWord(0x2C, 0xC5, 0, 0x3F),
     2048, 512 * 1024, 8192, &nandSpareScheme2048, 4096, 64, 262144, 0, 16, 0, 1ull << 31},
    {"0xB1 fourth byte 0x30: 512 KiB blocks of 1 KiB pages", IdWord(0xAD, 0xB1, 0, 0x30),
     128, 512 * 1024, 1024, &nandSpareScheme2048, 256, 512, 131072, 32, 16, 0, 128ull << 20},
    {"0xF1 other bits of the fourth byte ignored", IdWord(0xAD, 0xF1, 0xFF, 0xCD),
     128, 64 * 1024, 2048, &nandSpareScheme2048, 2048, 32, 65536, 64, 8, 0, 128ull << 20},
};

class NandFlashModelFind : public ::testing::Test {
protected:
    // The captured console text is shared between tests, and each search adds its ID line to it.
    void SetUp() override { console::Clear(); }
};

TEST_F(NandFlashModelFind, KnownChipsGiveTheirModelAndGeometry)
{
    for (const auto& c : foundCases) {
        // Cleared for each case as well, so the comparison below sees one line and would catch a
        // second print.
        console::Clear();
        NandFlashModel model{};
        ASSERT_EQ(NandFlashModel_Find(nandFlashModelList, NAND_NUMFLASHMODELS, c.chipId, &model),
                  NAND_RESULT_SUCCESS) << c.name;
        EXPECT_EQ(console::Text(), IdLine(c.chipId)) << c.name;

        // The device code is the second byte of the ID word: 0x9510DAEC gives 0xDA.
        EXPECT_EQ(model.deviceId, (c.chipId >> 8) & 0xFF) << c.name;
        EXPECT_EQ(model.deviceSizeInMegaBytes, c.megaBytes) << c.name;
        // The model keeps no ID word, so for rows with zero sizes the search itself must have
        // stored the decoded block and page size in the model.
        EXPECT_EQ(NandFlashModel_GetBlockSizeInBytes(&model), c.blockBytes) << c.name;
        EXPECT_EQ(NandFlashModel_GetPageDataSize(&model), c.pageBytes) << c.name;
        EXPECT_EQ(NandFlashModel_GetScheme(&model), c.scheme) << c.name;
        EXPECT_EQ(NandFlashModel_GetDeviceSizeInBlocks(&model), c.blocks) << c.name;
        EXPECT_EQ(NandFlashModel_GetBlockSizeInPages(&model), c.pagesPerBlock) << c.name;
        EXPECT_EQ(NandFlashModel_GetDeviceSizeInPages(&model), c.pages) << c.name;
        EXPECT_EQ(NandFlashModel_GetPageSpareSize(&model), c.spare) << c.name;
        EXPECT_EQ(NandFlashModel_GetDataBusWidth(&model), c.busWidth) << c.name;
        EXPECT_EQ(NandFlashModel_HasSmallBlocks(&model), c.smallBlocks) << c.name;
        EXPECT_EQ(NandFlashModel_GetDeviceSizeInBytes(&model), c.bytes) << c.name;
    }
}

TEST_F(NandFlashModelFind, UnknownCodeLeavesTheModelAndStillPrintsTheId)
{
    // Neither 0x00 nor 0xFF is a device code in the table. The first ID has an otherwise plausible
    // fourth byte, so the device code alone decides.
    for (uint32_t id : {IdWord(0xEC, 0x00, 0, 0x95), IdWord(0xFF, 0xFF, 0xFF, 0xFF)}) {
        console::Clear();
        // Filled with values no search would produce, so that even a write of zeros to the numeric
        // fields would show.
        NandFlashModel model{0x42, 7, 7, 7, 7, nullptr};
        EXPECT_EQ(NandFlashModel_Find(nandFlashModelList, NAND_NUMFLASHMODELS, id, &model),
                  NAND_RESULT_UNKNOWN_CHIP);
        EXPECT_EQ(console::Text(), IdLine(id));
        EXPECT_EQ(model.deviceId, 0x42);
        EXPECT_EQ(model.deviceSizeInMegaBytes, 7u);
        EXPECT_EQ(model.blockSizeInBytes, 7u);
        EXPECT_EQ(model.pageSizeInBytes, 7u);
        EXPECT_EQ(model.options, 7u);
        EXPECT_EQ(model.scheme, nullptr);
    }
}

TEST_F(NandFlashModelFind, NullModelOnlyAnswersWhetherTheChipIsKnown)
{
    EXPECT_EQ(NandFlashModel_Find(nandFlashModelList, NAND_NUMFLASHMODELS, IdWord(0xEC, 0xDA, 0, 0x95), nullptr),
              NAND_RESULT_SUCCESS);
    EXPECT_EQ(NandFlashModel_Find(nandFlashModelList, NAND_NUMFLASHMODELS, IdWord(0xEC, 0x01, 0, 0x95), nullptr),
              NAND_RESULT_UNKNOWN_CHIP);
    // Nothing is cleared between the two calls, so this checks that each prints its line once, in
    // call order, with a null model too.
    EXPECT_EQ(console::Text(), IdLine(IdWord(0xEC, 0xDA, 0, 0x95)) + IdLine(IdWord(0xEC, 0x01, 0, 0x95)));
}

TEST_F(NandFlashModelFind, OnlyTheRowsGivenAreSearched)
{
    // 0xD5 is row 7: not among the first 6 rows, found with 7.
    NandFlashModel model{};
    // The fourth byte 0x15 plays no part in row 7, whose geometry is fixed, but supplies the sizes
    // for the 2 GiB row searched at the end.
    const uint32_t id = IdWord(0xEC, 0xD5, 0, 0x15);
    EXPECT_EQ(NandFlashModel_Find(nandFlashModelList, 6, id, &model), NAND_RESULT_UNKNOWN_CHIP);
    EXPECT_EQ(NandFlashModel_Find(nandFlashModelList, 7, id, &model), NAND_RESULT_SUCCESS);
    EXPECT_EQ(model.deviceSizeInMegaBytes, 4u);
    // A list of the last row alone finds the 2 GiB model with that code.
    EXPECT_EQ(NandFlashModel_Find(&nandFlashModelList[55], 1, id, &model), NAND_RESULT_SUCCESS);
    EXPECT_EQ(model.deviceSizeInMegaBytes, 2048u);
    // That row stores a page size of 0; the 2048 comes from the low bits of 0x15, 1 KiB shifted
    // left by 1.
    EXPECT_EQ(model.pageSizeInBytes, 2048u);
}

TEST(NandFlashModelAccessors, DeviceSizeInBytesKeepsItsUpperBits)
{
    // 4096 MiB is exactly 2 to the power 32, so a product cut to 32 bits would give 0.
    const NandFlashModel big{0x00, 4096, 128 * 1024, 2048, 0, &nandSpareScheme2048};
    EXPECT_EQ(NandFlashModel_GetDeviceSizeInBytes(&big), 1ull << 32);
    // One MiB above 8 GiB: cut to 32 bits this would leave just 1 MiB, so both the upper and the
    // lower part of the result are checked.
    const NandFlashModel bigger{0x00, 8192 + 1, 128 * 1024, 2048, 0, &nandSpareScheme2048};
    EXPECT_EQ(NandFlashModel_GetDeviceSizeInBytes(&bigger), 8193ull << 20);
}

// Each row's sizes, options and layout agree: fixed geometry rows carry the
// layout of their page size and no ID flag; rows without geometry carry the
// flag and the 2048-byte layout; and each fixed row's block holds a whole
// number of pages.
TEST(NandFlashModelList, RowsAgreeWithTheirLayouts)
{
    for (int i = 0; i < NAND_NUMFLASHMODELS; ++i) {
        const NandFlashModel& row = nandFlashModelList[i];
        SCOPED_TRACE("row " + std::to_string(i + 1));
        EXPECT_NE(row.deviceSizeInMegaBytes, 0u);
        // Only the two low option bits are in use; a new option flag has to be added to this mask.
        EXPECT_EQ(row.options & ~3u, 0u);
        // A page size of 0 is what sets the two kinds of row apart, and the block size must then
        // be 0 too.
        if (row.pageSizeInBytes == 0) {
            EXPECT_EQ(row.blockSizeInBytes, 0u);
            EXPECT_NE(row.options & NAND_OPTION_GEOMETRY_FROM_ID, 0u);
            EXPECT_EQ(row.scheme, &nandSpareScheme2048);
        }
        else {
            EXPECT_EQ(row.options & NAND_OPTION_GEOMETRY_FROM_ID, 0u);
            // Fixed rows have pages of 256 or 512 bytes; any size but 256 is expected to carry the
            // 512 layout.
            EXPECT_EQ(row.scheme, row.pageSizeInBytes == 256 ? &nandSpareScheme256 : &nandSpareScheme512);
            // For example, 16384-byte blocks hold 32 pages of 512 bytes, and 4096-byte blocks hold
            // 16 pages of 256.
            EXPECT_EQ(row.blockSizeInBytes % row.pageSizeInBytes, 0u);
        }
    }
}

TEST(NandFlashModelList, FourCodesRepeatAndTheirLaterRowsAreShadowed)
{
    std::set<uint8_t> seen, repeated;
    for (const auto& row : nandFlashModelList)
        if (!seen.insert(row.deviceId).second) repeated.insert(row.deviceId);
    // Compared as a whole set, so a newly repeated code fails just as a lost one does. A row added
    // with a code already in the table can't be reached by a search of the full list.
    EXPECT_EQ(repeated, (std::set<uint8_t>{0x39, 0x49, 0x59, 0xD5}));

    // Every first occurrence is what the search returns for its code.
    std::set<uint8_t> first;
    for (const auto& row : nandFlashModelList) {
        // Later rows with a code already seen are skipped, since the search stops at the earlier
        // one.
        if (!first.insert(row.deviceId).second) continue;
        NandFlashModel model{};
        // Maker byte 0 shows that the match rests on the device code alone. 0x15 gives rows
        // without fixed geometry 2 KiB pages and 128 KiB blocks.
        ASSERT_EQ(NandFlashModel_Find(nandFlashModelList, NAND_NUMFLASHMODELS,
                                      IdWord(0, row.deviceId, 0, 0x15), &model), NAND_RESULT_SUCCESS);
        // The size tells repeated rows apart: 0x39 must give 8 MiB, not the 128 MiB of its later
        // row. The cast to int prints the code as a hex number instead of a character.
        EXPECT_EQ(model.deviceSizeInMegaBytes, row.deviceSizeInMegaBytes) << std::hex << int(row.deviceId);
    }
}

}  // namespace
