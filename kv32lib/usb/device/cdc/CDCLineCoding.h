// The line coding of the CDC abstract control model: the 7-byte data stage
// of SET_LINE_CODING and GET_LINE_CODING, held in memory in the same packed
// layout as on the bus (little-endian rate). The serial driver only stores
// and reports it: no serial hardware is driven by it.

#ifndef KV32_USB_DEVICE_CDC_CDCLINECODING_H
#define KV32_USB_DEVICE_CDC_CDCLINECODING_H

#include <stddef.h>
#include <stdint.h>

// Stop bits (bCharFormat)
#define CDCLineCoding_ONESTOPBIT            0
#define CDCLineCoding_ONE5STOPBIT           1
#define CDCLineCoding_TWOSTOPBITS           2

// Parity (bParityType)
#define CDCLineCoding_NOPARITY              0
#define CDCLineCoding_ODDPARITY             1
#define CDCLineCoding_EVENPARITY            2
#define CDCLineCoding_MARKPARITY            3
#define CDCLineCoding_SPACEPARITY           4

struct __attribute__((packed)) CDCLineCoding {
    uint32_t dwDTERate;     // data rate in bit/s
    uint8_t bCharFormat;    // stop bits: 0 one, 1 one and a half, 2 two
    uint8_t bParityType;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
    uint8_t bDataBits;      // 5, 6, 7, 8 or 16
};

static_assert(sizeof(CDCLineCoding) == 7, "line coding is 7 bytes");
static_assert(alignof(CDCLineCoding) == 1, "line coding may be unaligned");
static_assert(offsetof(CDCLineCoding, bCharFormat) == 4, "bCharFormat at 4");
static_assert(offsetof(CDCLineCoding, bParityType) == 5, "bParityType at 5");
static_assert(offsetof(CDCLineCoding, bDataBits) == 6, "bDataBits at 6");

// Checks the values and fills the record: the rate as four bytes, least
// significant first, one byte at a time, then stop bits, parity and data
// bits. An invalid value prints, in this order of checks,
//   "CDCLineCoding_Initialize: Invalid stopbits value (%d)\n\r" (above 2),
//   "CDCLineCoding_Initialize: Invalid parity value (%d)\n\r" (above 4),
//   "CDCLineCoding_Initialize: Invalid databits value (%d)\n\r" (not 5 to 8
//   nor 16)
// and halts in an endless loop; the record is then left as it was.
void CDCLineCoding_Initialize(CDCLineCoding *lineCoding, unsigned int bitrate, unsigned char stopbits,
                              unsigned char parity, unsigned char databits);

#endif // KV32_USB_DEVICE_CDC_CDCLINECODING_H
