// Board definitions of the KV32RMX4470-EK evaluation board: clocks, memory
// map, register block addresses, interrupt source numbers and the pin map.
//
// Everything here is fixed when an image is built. The pin definitions are
// brace initialisers for `Pin` (peripherals/pio/pio.h): a module that uses
// one includes pio.h and writes, for example,
//     static const Pin pinsDbgu[] = {PINS_DEBUG_PORT};

#ifndef BOARD_H
#define BOARD_H

//------------------------------------------------------------------------------
// Clocks and console
//------------------------------------------------------------------------------

// Main oscillator of the board.
#define BOARD_MAIN_OSC_HZ       18432000u

// Master clock set up by LowLevelInit: 18.432 MHz x 97 / 9 in PLL A
// (198.656 MHz processor clock), divided by 2.
#define BOARD_MASTER_CLOCK      99328000u

// Bit rate of the debug serial console.
#define CONSOLE_BITRATE         115200u

//------------------------------------------------------------------------------
// Memory map
//------------------------------------------------------------------------------

// Internal SRAM, 160 KiB; after the remap it is also shown at address 0.
#define INT_SRAM_BASE           0x00300000u
#define INT_SRAM_SIZE           0x00028000u

// External NOR flash; the board also shows it at address 0 when booting
// from it.
#define EXT_NORFLASH_BASE       0x10000000u

// External SDRAM on chip select 1, 32 MiB.
#define EXT_SDRAM_BASE          0x20000000u
#define EXT_SDRAM_SIZE          0x02000000u

//------------------------------------------------------------------------------
// Register blocks
//------------------------------------------------------------------------------

// Blocks without a register record: base addresses, used as base + offset.
#define AIC_REGS                0xFFFFF000u
#define DBGU_REGS               0xFFFFF200u
#define PMC_REGS                0xFFFFFC00u
#define PIT_REGS                0xFFFFFD30u
#define WDT_REGS                0xFFFFFD40u
#define MATRIX_REGS             0xFFFFEE00u
#define SMC_REGS                0xFFFFEC00u
#define SDRAMC_REGS             0xFFFFEA00u
#define UDP_REGS                0xFFFA4000u
#define LCD_REGS                0x00600000u

// Blocks with a register record: pointers to the record. The records are
// defined by their drivers (struct KV32S_PIO in peripherals/pio/pio.h, and so
// on); include the driver's header where one of these is used.
struct KV32S_PIO;
struct KV32S_TC;
struct KV32S_RTTC;
struct KV32S_SPI;
struct KV32S_MCI;
#define PIOA_REGS               ((KV32S_PIO *) 0xFFFFF400u)
#define PIOB_REGS               ((KV32S_PIO *) 0xFFFFF600u)
#define PIOC_REGS               ((KV32S_PIO *) 0xFFFFF800u)
#define RTT_REGS                ((KV32S_RTTC *) 0xFFFFFD20u)
#define TC0_REGS                ((KV32S_TC *) 0xFFFA0000u)
#define MCI_REGS                ((KV32S_MCI *) 0xFFFA8000u)
#define SPI0_REGS               ((KV32S_SPI *) 0xFFFC8000u)

//------------------------------------------------------------------------------
// Interrupt sources, also the peripheral identifiers for clock enabling
//------------------------------------------------------------------------------

#define AIC_SRC_FIQ             0u
#define AIC_SRC_SYSTEM          1u
#define AIC_SRC_PIOA            2u
#define AIC_SRC_PIOB            3u
#define AIC_SRC_PIOC            4u
#define AIC_SRC_MCI             9u
#define AIC_SRC_UDP             10u
#define AIC_SRC_SPI0            12u
#define AIC_SRC_TC0             17u
#define AIC_SRC_LCDC            21u

//------------------------------------------------------------------------------
// Pin map (brace initialisers of Pin: mask, controller, id, kind, attribute)
//------------------------------------------------------------------------------

// Debug serial port: PIOA 9 (receive) and 10 (transmit), peripheral A.
#define PINS_DEBUG_PORT \
    {(1u << 9) | (1u << 10), PIOA_REGS, AIC_SRC_PIOA, PIO_PINTYPE_PERIPH_A, PIO_PINATTR_NONE}

// LEDs. LED 0 is lit by a high level, LEDs 1 and 2 by a low level; each is
// configured off.
#define PIN_LED0 \
    {1u << 23, PIOA_REGS, AIC_SRC_PIOA, PIO_PINTYPE_OUT_LOW, PIO_PINATTR_NONE}
#define PIN_LED1 \
    {1u << 13, PIOA_REGS, AIC_SRC_PIOA, PIO_PINTYPE_OUT_HIGH, PIO_PINATTR_NONE}
#define PIN_LED2 \
    {1u << 14, PIOA_REGS, AIC_SRC_PIOA, PIO_PINTYPE_OUT_HIGH, PIO_PINATTR_NONE}
#define PINS_LEDS               PIN_LED0, PIN_LED1, PIN_LED2

// Push buttons 1 to 4 on PIOA 27, 26, 25, 24; low while pressed.
#define PIN_BUTTON_1 \
    {1u << 27, PIOA_REGS, AIC_SRC_PIOA, PIO_PINTYPE_INPUT, PIO_PINATTR_PULL_UP}
#define PIN_BUTTON_2 \
    {1u << 26, PIOA_REGS, AIC_SRC_PIOA, PIO_PINTYPE_INPUT, PIO_PINATTR_PULL_UP}
#define PIN_BUTTON_3 \
    {1u << 25, PIOA_REGS, AIC_SRC_PIOA, PIO_PINTYPE_INPUT, PIO_PINATTR_PULL_UP}
#define PIN_BUTTON_4 \
    {1u << 24, PIOA_REGS, AIC_SRC_PIOA, PIO_PINTYPE_INPUT, PIO_PINATTR_PULL_UP}
#define PINS_BUTTONS \
    PIN_BUTTON_1, PIN_BUTTON_2, PIN_BUTTON_3, PIN_BUTTON_4

// USB VBus sense on PB29.
#define PIN_VBUS \
    {1u << 29, PIOB_REGS, AIC_SRC_PIOB, PIO_PINTYPE_INPUT, PIO_PINATTR_NONE}

// SPI controller 0 lines: PIOA 0 to 3, peripheral A, one line per entry,
// line 0 with the pull-up.
#define PINS_SPI0 \
    {1u << 0, PIOA_REGS, AIC_SRC_PIOA, PIO_PINTYPE_PERIPH_A, PIO_PINATTR_PULL_UP}, \
    {1u << 1, PIOA_REGS, AIC_SRC_PIOA, PIO_PINTYPE_PERIPH_A, PIO_PINATTR_NONE}, \
    {1u << 2, PIOA_REGS, AIC_SRC_PIOA, PIO_PINTYPE_PERIPH_A, PIO_PINATTR_NONE}, \
    {1u << 3, PIOA_REGS, AIC_SRC_PIOA, PIO_PINTYPE_PERIPH_A, PIO_PINATTR_NONE}

// Card interface lines: PIOA 0, 1, 2, 4, 5, 6, peripheral B.
#define PINS_CARD \
    {0x77u, PIOA_REGS, AIC_SRC_PIOA, PIO_PINTYPE_PERIPH_B, PIO_PINATTR_NONE}

// SDRAM upper data lines: PIOC 16 to 31, peripheral A.
#define PINS_SDRAM \
    {0xFFFF0000u, PIOC_REGS, AIC_SRC_PIOC, PIO_PINTYPE_PERIPH_A, PIO_PINATTR_NONE}

// NAND flash: control lines PIOC 0 and 1, chip enable PIOC 14 (active low),
// ready/busy PIOC 15.
#define PIN_NAND_CE \
    {1u << 14, PIOC_REGS, AIC_SRC_PIOC, PIO_PINTYPE_OUT_HIGH, PIO_PINATTR_NONE}
#define PIN_NAND_RB \
    {1u << 15, PIOC_REGS, AIC_SRC_PIOC, PIO_PINTYPE_INPUT, PIO_PINATTR_PULL_UP}
#define PINS_NAND \
    {1u << 0, PIOC_REGS, AIC_SRC_PIOC, PIO_PINTYPE_PERIPH_A, PIO_PINATTR_NONE}, \
    {1u << 1, PIOC_REGS, AIC_SRC_PIOC, PIO_PINTYPE_PERIPH_A, PIO_PINATTR_NONE}, \
    PIN_NAND_CE, \
    PIN_NAND_RB

// LCD controller lines (PIOB 1-4, 7-12, 15-20 on peripheral A, PIOB 23-28 on
// peripheral B) and the panel control line PIOA 12, driven high.
#define PINS_LCD \
    {0x001F9F9Eu, PIOB_REGS, AIC_SRC_PIOB, PIO_PINTYPE_PERIPH_A, PIO_PINATTR_NONE}, \
    {0x1F800000u, PIOB_REGS, AIC_SRC_PIOB, PIO_PINTYPE_PERIPH_B, PIO_PINATTR_NONE}, \
    {1u << 12, PIOA_REGS, AIC_SRC_PIOA, PIO_PINTYPE_OUT_HIGH, PIO_PINATTR_NONE}

#endif // BOARD_H
