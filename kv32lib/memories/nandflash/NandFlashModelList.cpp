// The constant table of NAND chip models.

#include "NandFlashModelList.h"

namespace {

// Options of the rows whose geometry is decoded from the ID.
const uint32_t BUS8_FROM_ID = NAND_OPTION_GEOMETRY_FROM_ID;
// Both bits are set (value 3) because the ID supplies only the page and block size; the bus width
// is fixed by the row that the device code selects. The raw layer depends on the bus bit for its
// column addresses and its data cycles: with a 2048-byte page, the spare area starts at column
// 2048 / 2 = 1024, sent as 0x00 then 0x04, and the data area moves in 1024 accesses of 16 bits. A
// 16-bit chip listed without this bit would be addressed in bytes, at column 2048, and its data
// port accessed 8 bits at a time.
const uint32_t BUS16_FROM_ID = NAND_OPTION_GEOMETRY_FROM_ID | NAND_OPTION_BUS16;

} // namespace

// deviceId, MiB, block bytes, page bytes, options, spare layout
const NandFlashModel nandFlashModelList[NAND_NUMFLASHMODELS] = {
    // Small-page chips, 8-bit bus unless NAND_OPTION_BUS16.
    {0x6E,    1,  4096, 256, 0, &nandSpareScheme256},
    {0x64,    2,  4096, 256, 0, &nandSpareScheme256},
    {0x6B,    4,  8192, 512, 0, &nandSpareScheme512},
    {0xE8,    1,  4096, 256, 0, &nandSpareScheme256},
    {0xEC,    1,  4096, 256, 0, &nandSpareScheme256},
    {0xEA,    2,  4096, 256, 0, &nandSpareScheme256},
    {0xD5,    4,  8192, 512, 0, &nandSpareScheme512},
    {0xE3,    4,  8192, 512, 0, &nandSpareScheme512},
    {0xE5,    4,  8192, 512, 0, &nandSpareScheme512},
    {0xD6,    8,  8192, 512, 0, &nandSpareScheme512},
    {0x39,    8,  8192, 512, 0, &nandSpareScheme512},
    {0xE6,    8,  8192, 512, 0, &nandSpareScheme512},
    {0x49,    8,  8192, 512, NAND_OPTION_BUS16, &nandSpareScheme512},
    {0x59,    8,  8192, 512, NAND_OPTION_BUS16, &nandSpareScheme512},
    {0x33,   16, 16384, 512, 0, &nandSpareScheme512},
    {0x73,   16, 16384, 512, 0, &nandSpareScheme512},
    {0x43,   16, 16384, 512, NAND_OPTION_BUS16, &nandSpareScheme512},
    {0x53,   16, 16384, 512, NAND_OPTION_BUS16, &nandSpareScheme512},
    {0x35,   32, 16384, 512, 0, &nandSpareScheme512},
    {0x75,   32, 16384, 512, 0, &nandSpareScheme512},
    {0x45,   32, 16384, 512, NAND_OPTION_BUS16, &nandSpareScheme512},
    {0x55,   32, 16384, 512, NAND_OPTION_BUS16, &nandSpareScheme512},
    {0x36,   64, 16384, 512, 0, &nandSpareScheme512},
    {0x76,   64, 16384, 512, 0, &nandSpareScheme512},
    {0x46,   64, 16384, 512, NAND_OPTION_BUS16, &nandSpareScheme512},
    {0x56,   64, 16384, 512, NAND_OPTION_BUS16, &nandSpareScheme512},
    {0x78,  128, 16384, 512, 0, &nandSpareScheme512},
    {0x39,  128, 16384, 512, 0, &nandSpareScheme512},
    {0x79,  128, 16384, 512, 0, &nandSpareScheme512},
    {0x72,  128, 16384, 512, NAND_OPTION_BUS16, &nandSpareScheme512},
    {0x49,  128, 16384, 512, NAND_OPTION_BUS16, &nandSpareScheme512},
    {0x74,  128, 16384, 512, NAND_OPTION_BUS16, &nandSpareScheme512},
    {0x59,  128, 16384, 512, NAND_OPTION_BUS16, &nandSpareScheme512},
    {0x71,  256, 16384, 512, 0, &nandSpareScheme512},
    // Large-page chips: block and page size from the fourth ID byte.
    {0xA2,   64, 0, 0, BUS8_FROM_ID,  &nandSpareScheme2048},
    {0xF2,   64, 0, 0, BUS8_FROM_ID,  &nandSpareScheme2048},
    {0xB2,   64, 0, 0, BUS16_FROM_ID, &nandSpareScheme2048},
    {0xC2,   64, 0, 0, BUS16_FROM_ID, &nandSpareScheme2048},
    {0xA1,  128, 0, 0, BUS8_FROM_ID,  &nandSpareScheme2048},
    {0xF1,  128, 0, 0, BUS8_FROM_ID,  &nandSpareScheme2048},
    {0xB1,  128, 0, 0, BUS16_FROM_ID, &nandSpareScheme2048},
    {0xC1,  128, 0, 0, BUS16_FROM_ID, &nandSpareScheme2048},
    {0xAA,  256, 0, 0, BUS8_FROM_ID,  &nandSpareScheme2048},
    {0xDA,  256, 0, 0, BUS8_FROM_ID,  &nandSpareScheme2048},
    {0xBA,  256, 0, 0, BUS16_FROM_ID, &nandSpareScheme2048},
    {0xCA,  256, 0, 0, BUS16_FROM_ID, &nandSpareScheme2048},
    {0xAC,  512, 0, 0, BUS8_FROM_ID,  &nandSpareScheme2048},
    {0xDC,  512, 0, 0, BUS8_FROM_ID,  &nandSpareScheme2048},
    {0xBC,  512, 0, 0, BUS16_FROM_ID, &nandSpareScheme2048},
    {0xCC,  512, 0, 0, BUS16_FROM_ID, &nandSpareScheme2048},
    {0xA3, 1024, 0, 0, BUS8_FROM_ID,  &nandSpareScheme2048},
    {0xD3, 1024, 0, 0, BUS8_FROM_ID,  &nandSpareScheme2048},
    {0xB3, 1024, 0, 0, BUS16_FROM_ID, &nandSpareScheme2048},
    {0xC3, 1024, 0, 0, BUS16_FROM_ID, &nandSpareScheme2048},
    {0xA5, 2048, 0, 0, BUS8_FROM_ID,  &nandSpareScheme2048},
    {0xD5, 2048, 0, 0, BUS8_FROM_ID,  &nandSpareScheme2048},
    {0xB5, 2048, 0, 0, BUS16_FROM_ID, &nandSpareScheme2048},
    {0xC5, 2048, 0, 0, BUS16_FROM_ID, &nandSpareScheme2048},
};
