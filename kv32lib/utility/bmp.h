// BMP decoder: turns an uncompressed 24-bit or 8-bit (colour table) BMP
// file that lies in memory as received into a frame buffer of 24-bit
// pixels for the LCD controller: top line first, 3 bytes a pixel in the
// order red, green, blue, no gaps between lines.
//
// Files are read byte by byte and every field is assembled little-endian,
// so a file may start at any byte address. Pixel rows are read as stored,
// bottom line first, each exactly width x 3 (24-bit) or width (8-bit)
// bytes: row padding is not skipped, so files whose row length is not a
// multiple of 4 decode skewed (width 240 gives rows of 720 and 240 bytes).
//
// The file is untrusted input (it arrives from a USB host). The decoder
// reads nothing beyond the fileSize bytes that the header announces, which
// are the bytes a receiver stores for the file: the caller must hold at
// least that many bytes of the file (and always its first 6).
//
// No state: safe from the foreground and from interrupt handlers (the
// refusal messages are then printed from the handler). The 8-bit path keeps
// a 1024-byte colour table on the caller's stack.

#ifndef KV32_UTILITY_BMP_H
#define KV32_UTILITY_BMP_H

#include <stddef.h>
#include <stdint.h>

// File header and information header as they lie at the start of the
// file, 54 bytes, every field little-endian.
struct __attribute__((packed)) BMPHeader {
    uint16_t type;              // signature 0x4D42: 'B', 'M'
    uint32_t fileSize;          // size of the whole file in bytes
    uint16_t reserved1;
    uint16_t reserved2;
    uint32_t offset;            // pixel data from the start of the file
    uint32_t headerSize;        // size of the information header
    uint32_t width;             // pixels
    uint32_t height;            // lines, stored bottom-up
    uint16_t planes;
    uint16_t bits;              // bits per pixel: 24 and 8 are decoded
    uint32_t compression;       // 0: uncompressed
    uint32_t imageSize;
    uint32_t xresolution;
    uint32_t yresolution;
    uint32_t ncolours;
    uint32_t importantcolours;
};

static_assert(sizeof(BMPHeader) == 54, "BMP header is 54 bytes");
static_assert(alignof(BMPHeader) == 1, "BMP files start at any byte");
static_assert(offsetof(BMPHeader, fileSize) == 2, "fileSize at 2");
static_assert(offsetof(BMPHeader, offset) == 10, "offset at 10");
static_assert(offsetof(BMPHeader, width) == 18, "width at 18");
static_assert(offsetof(BMPHeader, height) == 22, "height at 22");
static_assert(offsetof(BMPHeader, bits) == 28, "bits at 28");
static_assert(offsetof(BMPHeader, compression) == 30, "compression at 30");

// One colour-table entry of an 8-bit file. The table follows the header
// and ends where the pixel data begin.
struct BMPPaletteEntry {
    uint8_t b;
    uint8_t g;
    uint8_t r;
    uint8_t filler;
};

static_assert(sizeof(BMPPaletteEntry) == 4, "colour-table entry is 4 bytes");

// Results of BMP_Decode.
#define BMP_RESULT_OK               0  // decoded
#define BMP_RESULT_NOT_BMP          1  // the signature is not 'BM'
#define BMP_RESULT_FORMAT           2  // compressed, or not of the requested size
#define BMP_RESULT_OUTPUT_DEPTH     3  // the requested output depth is not 24
#define BMP_RESULT_INPUT_DEPTH      4  // the file is neither 24-bit nor 8-bit
#define BMP_RESULT_TRUNCATED        5  // the file is shorter than its header or pixel data

// 1 when the file begins with the bytes 'B', 'M', else 0. Reads 2 bytes.
unsigned char BMP_IsValid(void *file);

// The fileSize field (bytes 2-5). Reads 6 bytes; nothing is checked.
unsigned int BMP_GetFileSize(void *file);

// Decodes file into buffer (width x height x 3 bytes, not overlapping the
// file) when the file is a BMP picture of exactly width x height pixels,
// uncompressed, 24-bit or 8-bit, and bpp is 24. Returns one of the
// BMP_RESULT_ values; every refusal prints its message and leaves buffer as
// it was. The checks run in this order: signature, size of the header
// within fileSize, compression and dimensions, output depth, input depth,
// pixel data within fileSize. In an 8-bit file the colour table is what
// lies between byte 54 and the pixel data, at most 256 entries; entries
// the file does not supply are black.
unsigned char BMP_Decode(void *file,
                         unsigned char *buffer,
                         unsigned int width,
                         unsigned int height,
                         unsigned char bpp);

#endif // KV32_UTILITY_BMP_H
