// Line coding record of the CDC abstract control model.

#include "CDCLineCoding.h"

#include <utility/stdio.h>

namespace {

// Being noreturn, it keeps a failed check from ever reaching the writes to the record.
[[noreturn]] void Halt()
{
    while (1) {
    }
}

} // namespace

void CDCLineCoding_Initialize(CDCLineCoding *lineCoding, unsigned int bitrate, unsigned char stopbits,
                              unsigned char parity, unsigned char databits)
{
    // The arguments are unsigned, so an upper bound is enough here and for the parity.
    if (stopbits > CDCLineCoding_TWOSTOPBITS) {
        printf("CDCLineCoding_Initialize: Invalid stopbits value (%d)\n\r", stopbits);
        Halt();
    }
    if (parity > CDCLineCoding_SPACEPARITY) {
        printf("CDCLineCoding_Initialize: Invalid parity value (%d)\n\r", parity);
        Halt();
    }
    // 16 is the one accepted value outside 5 to 8: 9 is refused, 16 passes.
    if (((databits < 5) || (databits > 8)) && (databits != 16)) {
        printf("CDCLineCoding_Initialize: Invalid databits value (%d)\n\r", databits);
        Halt();
    }

    // The record is packed and may be unaligned: byte by byte.
    uint8_t *bytes = reinterpret_cast<uint8_t *>(lineCoding);
    // The shifts fix the bus order whatever the CPU's own: 115200 is 0x0001C200 and is stored as
    // 00 C2 01 00.
    bytes[0] = static_cast<uint8_t>(bitrate);
    bytes[1] = static_cast<uint8_t>(bitrate >> 8);
    bytes[2] = static_cast<uint8_t>(bitrate >> 16);
    bytes[3] = static_cast<uint8_t>(bitrate >> 24);
    bytes[4] = stopbits;
    bytes[5] = parity;
    bytes[6] = databits;
}
