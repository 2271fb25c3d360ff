// The NAND chip models the stack recognises, searched in order by
// NandFlashModel_Find: the first row with the chip's device code wins.
//
// Four device codes occur twice (0x39, 0x49, 0x59 and 0xD5); their later
// rows are never selected, so a chip reporting 0xD5 is taken as the 4 MiB
// small-page model. The rows of the large-page chips carry no block and
// page size: those come from the chip's fourth ID byte.

#ifndef KV32_MEMORIES_NANDFLASH_NANDFLASHMODELLIST_H
#define KV32_MEMORIES_NANDFLASH_NANDFLASHMODELLIST_H

#include "NandFlashModel.h"

// Number of rows of nandFlashModelList.
#define NAND_NUMFLASHMODELS 58

extern const NandFlashModel nandFlashModelList[NAND_NUMFLASHMODELS];

#endif // KV32_MEMORIES_NANDFLASH_NANDFLASHMODELLIST_H
