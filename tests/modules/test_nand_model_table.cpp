// The NAND model table row by row: device code, size, block and page size,
// options and spare layout of each of the 58 rows in search order.

#include <gtest/gtest.h>

#include <cstdint>

#include <memories/nandflash/NandFlashModelList.h>

namespace {

// One expected row. A blockBytes and pageBytes of 0 mark a row whose geometry comes from the
// chip's ID instead of the table; scheme holds a plain page size that schemeOf turns into a layout
// address.
struct Row {
    std::uint8_t deviceId;
    std::uint32_t megaBytes, blockBytes, pageBytes, options;
    int scheme;  // 256, 512 or 2048
};

// Order is part of what is checked, because rows are compared by index and the model search
// returns the first match. Code 0xD5, for example, stands in row 7 with 4 MiB and again in row 56
// with 2048 MiB. In options, bit 1 goes with the zero sizes and bit 0 with a 16-bit data bus, so 3
// means both.
const Row expectedRows[] = {
    {0x6E, 1, 4096, 256, 0, 256},      {0x64, 2, 4096, 256, 0, 256},      {0x6B, 4, 8192, 512, 0, 512},
    {0xE8, 1, 4096, 256, 0, 256},      {0xEC, 1, 4096, 256, 0, 256},      {0xEA, 2, 4096, 256, 0, 256},
    {0xD5, 4, 8192, 512, 0, 512},      {0xE3, 4, 8192, 512, 0, 512},      {0xE5, 4, 8192, 512, 0, 512},
    {0xD6, 8, 8192, 512, 0, 512},      {0x39, 8, 8192, 512, 0, 512},      {0xE6, 8, 8192, 512, 0, 512},
    {0x49, 8, 8192, 512, 1, 512},      {0x59, 8, 8192, 512, 1, 512},
    {0x33, 16, 16384, 512, 0, 512},    {0x73, 16, 16384, 512, 0, 512},
    {0x43, 16, 16384, 512, 1, 512},    {0x53, 16, 16384, 512, 1, 512},
    {0x35, 32, 16384, 512, 0, 512},    {0x75, 32, 16384, 512, 0, 512},
    {0x45, 32, 16384, 512, 1, 512},    {0x55, 32, 16384, 512, 1, 512},
    {0x36, 64, 16384, 512, 0, 512},    {0x76, 64, 16384, 512, 0, 512},
    {0x46, 64, 16384, 512, 1, 512},    {0x56, 64, 16384, 512, 1, 512},
    {0x78, 128, 16384, 512, 0, 512},   {0x39, 128, 16384, 512, 0, 512},   {0x79, 128, 16384, 512, 0, 512},
    {0x72, 128, 16384, 512, 1, 512},   {0x49, 128, 16384, 512, 1, 512},   {0x74, 128, 16384, 512, 1, 512},
    {0x59, 128, 16384, 512, 1, 512},
    {0x71, 256, 16384, 512, 0, 512},
    {0xA2, 64, 0, 0, 2, 2048},   {0xF2, 64, 0, 0, 2, 2048},   {0xB2, 64, 0, 0, 3, 2048},   {0xC2, 64, 0, 0, 3, 2048},
    {0xA1, 128, 0, 0, 2, 2048},  {0xF1, 128, 0, 0, 2, 2048},  {0xB1, 128, 0, 0, 3, 2048},  {0xC1, 128, 0, 0, 3, 2048},
    {0xAA, 256, 0, 0, 2, 2048},  {0xDA, 256, 0, 0, 2, 2048},  {0xBA, 256, 0, 0, 3, 2048},  {0xCA, 256, 0, 0, 3, 2048},
    {0xAC, 512, 0, 0, 2, 2048},  {0xDC, 512, 0, 0, 2, 2048},  {0xBC, 512, 0, 0, 3, 2048},  {0xCC, 512, 0, 0, 3, 2048},
    {0xA3, 1024, 0, 0, 2, 2048}, {0xD3, 1024, 0, 0, 2, 2048}, {0xB3, 1024, 0, 0, 3, 2048}, {0xC3, 1024, 0, 0, 3, 2048},
    {0xA5, 2048, 0, 0, 2, 2048}, {0xD5, 2048, 0, 0, 2, 2048}, {0xB5, 2048, 0, 0, 3, 2048}, {0xC5, 2048, 0, 0, 3, 2048},
};

// Any size other than 256 and 512 selects the 2048 layout, so a new layout needs its own branch
// here.
const NandSpareScheme* schemeOf(int size)
{
    return size == 256 ? &nandSpareScheme256 : size == 512 ? &nandSpareScheme512 : &nandSpareScheme2048;
}

TEST(NandFlashModelList, EveryRowHoldsTheTablesValuesInSearchOrder)
{
    // Both counts are asserted before the loop, since it indexes the two arrays with the same i up
    // to 57 and must not run past either.
    ASSERT_EQ(sizeof(expectedRows) / sizeof(expectedRows[0]), 58u);
    ASSERT_EQ(NAND_NUMFLASHMODELS, 58);
    for (int i = 0; i < 58; ++i) {
        const NandFlashModel& m = nandFlashModelList[i];
        const Row& r = expectedRows[i];
        // Rows are numbered from 1 in failure messages, so index 6 is reported as row 7.
        SCOPED_TRACE(testing::Message() << "row " << i + 1);
        EXPECT_EQ(m.deviceId, r.deviceId);
        EXPECT_EQ(m.deviceSizeInMegaBytes, r.megaBytes);
        EXPECT_EQ(m.blockSizeInBytes, r.blockBytes);
        EXPECT_EQ(m.pageSizeInBytes, r.pageBytes);
        EXPECT_EQ(m.options, r.options);
        // Compares addresses: the row must point to the shared layout object itself, and a copy
        // with equal contents would fail.
        EXPECT_EQ(m.scheme, schemeOf(r.scheme));
    }
}

}  // namespace
