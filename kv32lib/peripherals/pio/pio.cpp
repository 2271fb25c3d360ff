// Parallel I/O driver.
//
// Every configuration starts by disabling the lines' change interrupts;
// output lines get their level before their drivers are enabled, so they
// never glitch to the other level.

#include "pio.h"
#include <board_registers.h>

namespace {

// Enable and disable are separate registers that act on the lines whose mask bit is 1, so no
// read-modify-write is needed and the controller's other lines keep their pull-ups.
void SetPullUp(KV32S_PIO *pio, unsigned int mask, bool enable)
{
    if (enable) {
        pio->PIO_PPUER = mask;
    }
    else {
        pio->PIO_PPUDR = mask;
    }
}

// Any kind other than A selects B here, so PIO_Configure must filter the kinds first.
void ConfigurePeripheral(const Pin &pin)
{
    KV32S_PIO *pio = pin.pio;

    pio->PIO_IDR = pin.mask;
    SetPullUp(pio, pin.mask, (pin.attribute & PIO_PINATTR_PULL_UP) != 0);
    if (pin.type == PIO_PINTYPE_PERIPH_A) {
        pio->PIO_ASR = pin.mask;
    }
    else {
        pio->PIO_BSR = pin.mask;
    }
    // Handing over comes last, so the peripheral never gets the line while the wrong function is
    // selected.
    pio->PIO_PDR = pin.mask;
}

void ConfigureInput(const Pin &pin)
{
    KV32S_PIO *pio = pin.pio;

    // The controller needs its clock for the lines to be read.
    Reg(PMC_PCER) = 1u << pin.id;

    pio->PIO_IDR = pin.mask;
    // Attributes are tested bit by bit: 3 (1 + 2) turns on both the pull-up and the filter below.
    SetPullUp(pio, pin.mask, (pin.attribute & PIO_PINATTR_PULL_UP) != 0);
    if ((pin.attribute & PIO_PINATTR_DEGLITCH) != 0) {
        pio->PIO_IFER = pin.mask;
    }
    else {
        pio->PIO_IFDR = pin.mask;
    }
    // The driver goes off before the controller takes the line, so a former output is not driven
    // again.
    pio->PIO_ODR = pin.mask;
    pio->PIO_PER = pin.mask;
}

void ConfigureOutput(const Pin &pin)
{
    KV32S_PIO *pio = pin.pio;

    pio->PIO_IDR = pin.mask;
    SetPullUp(pio, pin.mask, (pin.attribute & PIO_PINATTR_PULL_UP) != 0);
    // Chosen before the output is enabled, so an open-drain line is never actively driven high.
    if ((pin.attribute & PIO_PINATTR_OPEN_DRAIN) != 0) {
        pio->PIO_MDER = pin.mask;
    }
    else {
        pio->PIO_MDDR = pin.mask;
    }
    if (pin.type == PIO_PINTYPE_OUT_HIGH) {
        pio->PIO_SODR = pin.mask;
    }
    else {
        pio->PIO_CODR = pin.mask;
    }
    pio->PIO_OER = pin.mask;
    pio->PIO_PER = pin.mask;
}

} // namespace

// An empty list returns 1 without reading list.
unsigned char PIO_Configure(const Pin *list, unsigned int size)
{
    for (unsigned int i = 0; i < size; i++) {
        const Pin &pin = list[i];

        switch (pin.type) {
        case PIO_PINTYPE_PERIPH_A:
        case PIO_PINTYPE_PERIPH_B:
            ConfigurePeripheral(pin);
            break;
        case PIO_PINTYPE_INPUT:
            ConfigureInput(pin);
            break;
        case PIO_PINTYPE_OUT_LOW:
        case PIO_PINTYPE_OUT_HIGH:
            ConfigureOutput(pin);
            break;
        default:
            return 0;
        }
    }
    return 1;
}

void PIO_Set(const Pin *pin)
{
    pin->pio->PIO_SODR = pin->mask;
}

void PIO_Clear(const Pin *pin)
{
    pin->pio->PIO_CODR = pin->mask;
}

unsigned char PIO_Get(const Pin *pin)
{
    unsigned int levels;

    // An open-drain output reports its own driven level, even if another device holds the line
    // low.
    if ((pin->type == PIO_PINTYPE_OUT_LOW) || (pin->type == PIO_PINTYPE_OUT_HIGH)) {
        levels = pin->pio->PIO_ODSR;
    }
    else {
        levels = pin->pio->PIO_PDSR;
    }
    // With mask 0x6 and levels 0x4, the AND leaves 0x4, giving 1.
    return ((levels & pin->mask) != 0) ? 1 : 0;
}

unsigned char PIO_GetOutputDataStatus(const Pin *pin)
{
    return ((pin->pio->PIO_ODSR & pin->mask) != 0) ? 1 : 0;
}
