// Parallel I/O driver: configures lines of the three pin controllers from
// constant Pin descriptors and drives and reads them.

#ifndef PIO_H
#define PIO_H

#include <stddef.h>
#include <board.h>

// Register block of one parallel I/O controller (PIOA_REGS, PIOB_REGS,
// PIOC_REGS in board.h).
struct KV32S_PIO {
    volatile unsigned int PIO_PER;      // 0x00 enable I/O control
    volatile unsigned int PIO_PDR;      // 0x04 disable I/O control (to peripheral)
    volatile unsigned int PIO_PSR;      // 0x08 status
    volatile unsigned int Reserved0;
    volatile unsigned int PIO_OER;      // 0x10 output enable
    volatile unsigned int PIO_ODR;      // 0x14 output disable
    volatile unsigned int PIO_OSR;      // 0x18 output status
    volatile unsigned int Reserved1;
    volatile unsigned int PIO_IFER;     // 0x20 glitch filter enable
    volatile unsigned int PIO_IFDR;     // 0x24 glitch filter disable
    volatile unsigned int PIO_IFSR;     // 0x28 glitch filter status
    volatile unsigned int Reserved2;
    volatile unsigned int PIO_SODR;     // 0x30 set output data
    volatile unsigned int PIO_CODR;     // 0x34 clear output data
    volatile unsigned int PIO_ODSR;     // 0x38 output data status
    volatile unsigned int PIO_PDSR;     // 0x3C pin data status
    volatile unsigned int PIO_IER;      // 0x40 change interrupt enable
    volatile unsigned int PIO_IDR;      // 0x44 change interrupt disable
    volatile unsigned int PIO_IMR;      // 0x48 change interrupt mask
    volatile unsigned int PIO_ISR;      // 0x4C change status (reading clears it)
    volatile unsigned int PIO_MDER;     // 0x50 multi-drive enable
    volatile unsigned int PIO_MDDR;     // 0x54 multi-drive disable
    volatile unsigned int PIO_MDSR;     // 0x58 multi-drive status
    volatile unsigned int Reserved3;
    volatile unsigned int PIO_PPUDR;    // 0x60 pull-up disable
    volatile unsigned int PIO_PPUER;    // 0x64 pull-up enable
    volatile unsigned int PIO_PPUSR;    // 0x68 pull-up status
    volatile unsigned int Reserved4;
    volatile unsigned int PIO_ASR;      // 0x70 select peripheral A
    volatile unsigned int PIO_BSR;      // 0x74 select peripheral B
    volatile unsigned int PIO_ABSR;     // 0x78 peripheral selection status
    volatile unsigned int Reserved5[9];
    volatile unsigned int PIO_OWER;     // 0xA0 output write enable
    volatile unsigned int PIO_OWDR;     // 0xA4 output write disable
    volatile unsigned int PIO_OWSR;     // 0xA8 output write status
};

static_assert(offsetof(KV32S_PIO, PIO_PER) == 0x00, "PIO_PER");
static_assert(offsetof(KV32S_PIO, PIO_PDR) == 0x04, "PIO_PDR");
static_assert(offsetof(KV32S_PIO, PIO_PSR) == 0x08, "PIO_PSR");
static_assert(offsetof(KV32S_PIO, Reserved0) == 0x0C, "Reserved0");
static_assert(offsetof(KV32S_PIO, PIO_OER) == 0x10, "PIO_OER");
static_assert(offsetof(KV32S_PIO, PIO_ODR) == 0x14, "PIO_ODR");
static_assert(offsetof(KV32S_PIO, PIO_OSR) == 0x18, "PIO_OSR");
static_assert(offsetof(KV32S_PIO, Reserved1) == 0x1C, "Reserved1");
static_assert(offsetof(KV32S_PIO, PIO_IFER) == 0x20, "PIO_IFER");
static_assert(offsetof(KV32S_PIO, PIO_IFDR) == 0x24, "PIO_IFDR");
static_assert(offsetof(KV32S_PIO, PIO_IFSR) == 0x28, "PIO_IFSR");
static_assert(offsetof(KV32S_PIO, Reserved2) == 0x2C, "Reserved2");
static_assert(offsetof(KV32S_PIO, PIO_SODR) == 0x30, "PIO_SODR");
static_assert(offsetof(KV32S_PIO, PIO_CODR) == 0x34, "PIO_CODR");
static_assert(offsetof(KV32S_PIO, PIO_ODSR) == 0x38, "PIO_ODSR");
static_assert(offsetof(KV32S_PIO, PIO_PDSR) == 0x3C, "PIO_PDSR");
static_assert(offsetof(KV32S_PIO, PIO_IER) == 0x40, "PIO_IER");
static_assert(offsetof(KV32S_PIO, PIO_IDR) == 0x44, "PIO_IDR");
static_assert(offsetof(KV32S_PIO, PIO_IMR) == 0x48, "PIO_IMR");
static_assert(offsetof(KV32S_PIO, PIO_ISR) == 0x4C, "PIO_ISR");
static_assert(offsetof(KV32S_PIO, PIO_MDER) == 0x50, "PIO_MDER");
static_assert(offsetof(KV32S_PIO, PIO_MDDR) == 0x54, "PIO_MDDR");
static_assert(offsetof(KV32S_PIO, PIO_MDSR) == 0x58, "PIO_MDSR");
static_assert(offsetof(KV32S_PIO, Reserved3) == 0x5C, "Reserved3");
static_assert(offsetof(KV32S_PIO, PIO_PPUDR) == 0x60, "PIO_PPUDR");
static_assert(offsetof(KV32S_PIO, PIO_PPUER) == 0x64, "PIO_PPUER");
static_assert(offsetof(KV32S_PIO, PIO_PPUSR) == 0x68, "PIO_PPUSR");
static_assert(offsetof(KV32S_PIO, Reserved4) == 0x6C, "Reserved4");
static_assert(offsetof(KV32S_PIO, PIO_ASR) == 0x70, "PIO_ASR");
static_assert(offsetof(KV32S_PIO, PIO_BSR) == 0x74, "PIO_BSR");
static_assert(offsetof(KV32S_PIO, PIO_ABSR) == 0x78, "PIO_ABSR");
static_assert(offsetof(KV32S_PIO, Reserved5) == 0x7C, "Reserved5");
static_assert(offsetof(KV32S_PIO, PIO_OWER) == 0xA0, "PIO_OWER");
static_assert(offsetof(KV32S_PIO, PIO_OWDR) == 0xA4, "PIO_OWDR");
static_assert(offsetof(KV32S_PIO, PIO_OWSR) == 0xA8, "PIO_OWSR");

// Kinds of a Pin
#define PIO_PINTYPE_PERIPH_A    0   // handed to peripheral function A
#define PIO_PINTYPE_PERIPH_B    1   // handed to peripheral function B
#define PIO_PINTYPE_INPUT       2   // input (controller clock enabled)
#define PIO_PINTYPE_OUT_LOW     3   // output, driven low when configured
#define PIO_PINTYPE_OUT_HIGH    4   // output, driven high when configured

// Attribute bits of a Pin; a bit that does not apply to the kind is ignored.
#define PIO_PINATTR_NONE        0
#define PIO_PINATTR_PULL_UP     1   // internal pull-up (all kinds)
#define PIO_PINATTR_DEGLITCH    2   // input glitch filter (inputs only)
#define PIO_PINATTR_OPEN_DRAIN  4   // multi-drive (outputs only)

// A set of lines of one controller with one function. Pin lists are
// constant data that must outlive every call that uses them.
struct Pin {
    unsigned int mask;          // bit n = line n of the controller
    KV32S_PIO *pio;             // the controller's registers
    unsigned char id;           // peripheral identifier (AIC_SRC_PIOx)
    unsigned char type;         // PIO_PINTYPE_*
    unsigned char attribute;    // PIO_PINATTR_* bits
};

// Configures the size entries of list in order. Returns 1 when all are
// configured, 0 when it stops at an entry whose kind is unknown (the
// entries before it stay configured).
unsigned char PIO_Configure(const Pin *list, unsigned int size);

// Drives all lines of pin high (a single write, safe anywhere).
void PIO_Set(const Pin *pin);

// Drives all lines of pin low (a single write, safe anywhere).
void PIO_Clear(const Pin *pin);

// Returns 1 when any line of pin reads high, else 0: the driven level for
// output kinds, the level on the pin for the others.
unsigned char PIO_Get(const Pin *pin);

// Returns 1 when any line of pin is being driven high, whatever its kind.
unsigned char PIO_GetOutputDataStatus(const Pin *pin);

#endif // PIO_H
