// Board memories: the external SDRAM and the NAND flash's chip select, and
// the remap of internal SRAM at address 0.

#include "board_memories.h"
#include "board.h"
#include "board_registers.h"
#include <peripherals/pio/pio.h>

namespace {

inline volatile unsigned int &SdramWord(unsigned int index)
{
    return Reg(EXT_SDRAM_BASE + 4 * index);
}

// SDRAM controller
const unsigned int SDRAMC_MR = SDRAMC_REGS + 0x0;   // mode
const unsigned int SDRAMC_TR = SDRAMC_REGS + 0x4;   // refresh timer
const unsigned int SDRAMC_CR = SDRAMC_REGS + 0x8;   // configuration
const unsigned int SDRAMC_MODE_NORMAL = 0;
const unsigned int SDRAMC_MODE_NOP = 1;
const unsigned int SDRAMC_MODE_PRECHARGE = 2;       // all banks
const unsigned int SDRAMC_MODE_LOAD_MODE = 3;       // the chip's mode register
const unsigned int SDRAMC_MODE_AUTO_REFRESH = 4;
// 9 column bits, 13 row bits, 4 banks, CAS latency 2, 32-bit data bus; write
// recovery 2, row cycle 7, row precharge 2, row to column 2, active to
// precharge 5, exit self-refresh to active 8 (master-clock cycles).
const unsigned int SDRAMC_CR_VALUE = 0x85227259;
// 7 us at BOARD_MASTER_CLOCK.
const unsigned int SDRAMC_TR_VALUE = 695;
const unsigned int SDRAM_AUTO_REFRESHES = 8;
// Any value: the write only triggers the load mode command.
const unsigned int SDRAM_LOAD_MODE_WORD = 0xCAFEDEDE;

// Static memory controller, chip select 3
const unsigned int SMC_SETUP3 = SMC_REGS + 0x30;
const unsigned int SMC_PULSE3 = SMC_REGS + 0x34;
const unsigned int SMC_CYCLE3 = SMC_REGS + 0x38;
const unsigned int SMC_MODE3 = SMC_REGS + 0x3C;
// Write-strobe set-up 1, read-strobe set-up 1, chip-select set-ups 0.
const unsigned int NAND_SETUP = 0x00010001;
// Write strobe 2, chip select on write 3, read strobe 3, chip select on read 4.
const unsigned int NAND_PULSE = 0x04030302;
// Write cycle 4, read cycle 7.
const unsigned int NAND_CYCLE = 0x00070004;
// Reads by the read strobe, writes by the write strobe, 8-bit data bus, one
// data-float cycle.
const unsigned int NAND_MODE = 0x00010003;
const unsigned int SMC_MODE_DBW_16 = 0x1000;      // 16-bit data bus

// A fixed wait: `passes` rounds of a volatile counter.
void BusyDelay(unsigned int passes)
{
    for (volatile unsigned int i = 0; i <= passes - 1; i = i + 1) {
    }
}

// Sets the SDRAM controller's mode and triggers the command with a write
// to the SDRAM word at `index`.
void SdramCommand(unsigned int mode, unsigned int index, unsigned int value)
{
    Reg(SDRAMC_MR) = mode;
    SdramWord(index) = value;
}

} // namespace

void BOARD_ConfigureSdram(void)
{
    static const Pin pinsSdram[] = {PINS_SDRAM};

    PIO_Configure(pinsSdram, 1);
    Reg(MATRIX_EBI_CSA) = MATRIX_EBI_CSA_CS1_SDRAM;
    Reg(SDRAMC_CR) = SDRAMC_CR_VALUE;
    BusyDelay(1000);
    SdramCommand(SDRAMC_MODE_NOP, 0, 0);
    SdramCommand(SDRAMC_MODE_PRECHARGE, 0, 0);
    BusyDelay(10000);
    for (unsigned int i = 1; i <= SDRAM_AUTO_REFRESHES; i++) {
        SdramCommand(SDRAMC_MODE_AUTO_REFRESH, i, i);
    }
    SdramCommand(SDRAMC_MODE_LOAD_MODE, 9, SDRAM_LOAD_MODE_WORD);
    Reg(SDRAMC_TR) = SDRAMC_TR_VALUE;
    SdramCommand(SDRAMC_MODE_NORMAL, 0, 0);
}

void BOARD_ConfigureNandFlash48MHz(unsigned char busWidth)
{
    Reg(MATRIX_EBI_CSA) = Reg(MATRIX_EBI_CSA) | MATRIX_EBI_CSA_CS3_NAND;
    Reg(SMC_SETUP3) = NAND_SETUP;
    Reg(SMC_PULSE3) = NAND_PULSE;
    Reg(SMC_CYCLE3) = NAND_CYCLE;
    Reg(SMC_MODE3) = NAND_MODE;
    if (busWidth == 8) {
        Reg(SMC_MODE3) = Reg(SMC_MODE3);
    } else if (busWidth == 16) {
        Reg(SMC_MODE3) = Reg(SMC_MODE3) | SMC_MODE_DBW_16;
    }
}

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
        Reg(MATRIX_MRCR) = MATRIX_MRCR_RCB01;
    }
}
