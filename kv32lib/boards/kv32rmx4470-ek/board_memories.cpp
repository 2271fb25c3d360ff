// Board memories: remap of internal SRAM at address 0.

#include "board_memories.h"
#include "board.h"

namespace {

// Remap control register of the bus matrix
const unsigned int MATRIX_MRCR = MATRIX_REGS + 0x00;
// Remap command for both bus masters of the processor (instruction, data)
const unsigned int MATRIX_MRCR_RCB01 = 0x3;

} // namespace

// Address 0 is ordinary memory here: the library is built with
// -fno-delete-null-pointer-checks so that the read of it is kept.
unsigned char BOARD_GetRemap(void)
{
    volatile unsigned int *pSram = reinterpret_cast<volatile unsigned int *>(INT_SRAM_BASE);
    volatile unsigned int *pZero = reinterpret_cast<volatile unsigned int *>(0);
    unsigned int temp = *pSram;

    *pSram = temp + 1;
    unsigned int atZero = *pZero;
    unsigned int atSram = *pSram;
    *pSram = temp;
    return (atZero == atSram) ? 1 : 0;
}

void BOARD_RemapRam(void)
{
    if (BOARD_GetRemap() != 1) {
        *reinterpret_cast<volatile unsigned int *>(MATRIX_MRCR) = MATRIX_MRCR_RCB01;
    }
}
