// Registers of the chip's blocks that have no register record and that more
// than one module touches (power manager, interrupt controller, periodic
// interval timer, bus matrix, watchdog, debug port), as addresses: the block's
// base from board.h plus the register's offset. Registers that only one
// driver uses (SDRAM and static memory controllers, USB device port, LCD
// controller) are declared in that driver.
//
// Every register access of the library and the programs goes through Reg().
// The interrupt entry stub in board_cstartup.S, being assembly, keeps its own
// offsets of the two interrupt controller registers it uses.

#ifndef BOARD_REGISTERS_H
#define BOARD_REGISTERS_H

#include "board.h"

// The 32-bit register at address.
inline volatile unsigned int &Reg(unsigned int address)
{
    return *reinterpret_cast<volatile unsigned int *>(address);
}

//------------------------------------------------------------------------------
// Power management controller
//------------------------------------------------------------------------------

#define PMC_SCER                (PMC_REGS + 0x00u)  // system clock enable
#define PMC_SCDR                (PMC_REGS + 0x04u)  // system clock disable
#define PMC_PCER                (PMC_REGS + 0x10u)  // peripheral clock enable (bit = identifier)
#define PMC_PCDR                (PMC_REGS + 0x14u)  // peripheral clock disable
#define PMC_MOR                 (PMC_REGS + 0x20u)  // main oscillator
#define PMC_PLLAR               (PMC_REGS + 0x28u)  // PLL A
#define PMC_PLLBR               (PMC_REGS + 0x2Cu)  // PLL B
#define PMC_MCKR                (PMC_REGS + 0x30u)  // master clock
#define PMC_SR                  (PMC_REGS + 0x68u)  // status

// System clocks (PMC_SCER, PMC_SCDR)
#define PMC_SC_UDP              (1u << 7)           // USB device port
#define PMC_SC_LCDC             (1u << 17)          // LCD controller

// Master clock register: clock source field and its values
#define PMC_MCKR_CSS            0x3u
#define PMC_MCKR_CSS_MAIN       0x1u                // main oscillator
#define PMC_MCKR_CSS_PLLA       0x2u                // PLL A

// Status bits
#define PMC_SR_MOSCS            (1u << 0)           // oscillator stable
#define PMC_SR_LOCKA            (1u << 1)           // PLL A locked
#define PMC_SR_LOCKB            (1u << 2)           // PLL B locked
#define PMC_SR_MCKRDY           (1u << 3)           // master clock ready

//------------------------------------------------------------------------------
// Interrupt controller
//------------------------------------------------------------------------------

#define AIC_SMR                 (AIC_REGS + 0x000u) // source mode n at +4n
#define AIC_SVR                 (AIC_REGS + 0x080u) // source vector n at +4n
#define AIC_IECR                (AIC_REGS + 0x120u) // enable command
#define AIC_IDCR                (AIC_REGS + 0x124u) // disable command
#define AIC_ICCR                (AIC_REGS + 0x128u) // clear command
#define AIC_EOICR               (AIC_REGS + 0x130u) // end of interrupt
#define AIC_SPU                 (AIC_REGS + 0x134u) // spurious vector

//------------------------------------------------------------------------------
// Periodic interval timer (its fields are in peripherals/pit/pit.h)
//------------------------------------------------------------------------------

#define PIT_MR                  (PIT_REGS + 0x00u)  // mode
#define PIT_SR                  (PIT_REGS + 0x04u)  // status
#define PIT_PIVR                (PIT_REGS + 0x08u)  // value (reading clears)

//------------------------------------------------------------------------------
// Watchdog
//------------------------------------------------------------------------------

#define WDT_MR                  (WDT_REGS + 0x04u)  // mode
#define WDT_MR_WDDIS            (1u << 15)          // watchdog disabled

//------------------------------------------------------------------------------
// Bus matrix
//------------------------------------------------------------------------------

#define MATRIX_MRCR             (MATRIX_REGS + 0x00u)   // remap control
#define MATRIX_EBI_CSA          (MATRIX_REGS + 0x30u)   // external bus chip-select assignment
#define MATRIX_USBPULLUP        (MATRIX_REGS + 0x34u)   // USB pull-up control

// Remap command for both bus masters of the processor (instruction, data)
#define MATRIX_MRCR_RCB01       0x3u

// Chip-select assignment
#define MATRIX_EBI_CSA_CS1_SDRAM    (1u << 1)       // chip select 1 to the SDRAM controller
#define MATRIX_EBI_CSA_CS3_NAND     (1u << 3)       // chip select 3 to the NAND flash logic

// USB pull-up control: pull-up on
#define MATRIX_USBPULLUP_ON     (1u << 30)

//------------------------------------------------------------------------------
// Debug serial port
//------------------------------------------------------------------------------

#define DBGU_CR                 (DBGU_REGS + 0x00u)     // control
#define DBGU_MR                 (DBGU_REGS + 0x04u)     // mode
#define DBGU_IDR                (DBGU_REGS + 0x0Cu)     // interrupt disable
#define DBGU_SR                 (DBGU_REGS + 0x14u)     // status
#define DBGU_RHR                (DBGU_REGS + 0x18u)     // receive holding
#define DBGU_THR                (DBGU_REGS + 0x1Cu)     // transmit holding
#define DBGU_BRGR               (DBGU_REGS + 0x20u)     // baud rate generator
#define DBGU_CIDR               (DBGU_REGS + 0x40u)     // chip identifier
#define DBGU_PTCR               (DBGU_REGS + 0x120u)    // DMA transfer control

// Control register
#define DBGU_CR_RSTRX           (1u << 2)
#define DBGU_CR_RSTTX           (1u << 3)
#define DBGU_CR_RXEN            (1u << 4)
#define DBGU_CR_TXEN            (1u << 6)

// Status register
#define DBGU_SR_RXRDY           (1u << 0)
#define DBGU_SR_TXEMPTY         (1u << 9)

// DMA transfer control: receive and transmit transfers off
#define DBGU_PTCR_RXTDIS        (1u << 1)
#define DBGU_PTCR_TXTDIS        (1u << 9)

#endif // BOARD_REGISTERS_H
