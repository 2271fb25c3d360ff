// BMP decoder.
//
// Bounds: every byte the decoder reads lies inside the first fileSize
// bytes of the file (bytes 0-5 excepted, which hold the signature and
// fileSize itself). A file whose fileSize cannot hold the 54-byte header,
// or whose pixel data (height rows behind offset) run past fileSize, is
// refused with BMP_RESULT_TRUNCATED before the output is touched. The sums
// are checked by division, so no product of the header's fields can wrap.

#include "bmp.h"
#include <utility/stdio.h>
#include <utility/string.h>

namespace {

const uint32_t HEADER_SIZE = sizeof(BMPHeader);
const uint32_t PALETTE_ENTRIES = 256;
const uint16_t SIGNATURE = 0x4D42;

uint16_t ReadU16(const uint8_t *bytes)
{
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

uint32_t ReadU32(const uint8_t *bytes)
{
    return static_cast<uint32_t>(bytes[0])
         | (static_cast<uint32_t>(bytes[1]) << 8)
         | (static_cast<uint32_t>(bytes[2]) << 16)
         | (static_cast<uint32_t>(bytes[3]) << 24);
}

uint32_t ReadField(const uint8_t *file, size_t fieldOffset)
{
    return ReadU32(file + fieldOffset);
}

// Whether rows lines of width pixels of bytesPerPixel bytes fit in the room
// bytes behind the start of the pixel data.
bool RowsFit(uint32_t room, uint32_t width, uint32_t bytesPerPixel, uint32_t rows)
{
    uint64_t rowLength = static_cast<uint64_t>(width) * bytesPerPixel;

    if ((rowLength == 0) || (rows == 0)) {
        return true;
    }
    return rows <= (room / rowLength);
}

unsigned char RefuseTruncated(uint32_t fileSize)
{
    printf("BMP_Decode: File too short (%u bytes)\n\r", static_cast<unsigned int>(fileSize));
    return BMP_RESULT_TRUNCATED;
}

// 24-bit pixels: the file's rows bottom-up become the output's rows
// top-down, then blue, green, red is turned into red, green, blue.
void Decode24(const uint8_t *pixels, unsigned char *buffer, uint32_t width, uint32_t height)
{
    size_t rowLength = static_cast<size_t>(width) * 3;

    for (uint32_t i = 0; i < height; i++) {
        memcpy(buffer + i * rowLength, pixels + (height - 1 - i) * rowLength, rowLength);
    }
    for (uint32_t i = 0; i < height; i++) {
        unsigned char *pixel = buffer + i * rowLength;
        for (uint32_t j = 0; j < width; j++) {
            unsigned char blue = pixel[0];
            pixel[0] = pixel[2];
            pixel[2] = blue;
            pixel += 3;
        }
    }
}

// 8-bit pixels through the colour table that lies between the header and
// the pixel data (tableLength bytes; bytes beyond 256 entries are unused).
void Decode8(const uint8_t *file, uint32_t tableLength, const uint8_t *pixels,
             unsigned char *buffer, uint32_t width, uint32_t height)
{
    BMPPaletteEntry palette[PALETTE_ENTRIES];

    if (tableLength > sizeof(palette)) {
        tableLength = sizeof(palette);
    }
    memset(palette, 0, sizeof(palette));
    memcpy(palette, file + HEADER_SIZE, tableLength);

    for (uint32_t i = 0; i < height; i++) {
        const uint8_t *index = pixels + static_cast<size_t>(height - 1 - i) * width;
        unsigned char *pixel = buffer + static_cast<size_t>(i) * width * 3;
        for (uint32_t j = 0; j < width; j++) {
            const BMPPaletteEntry &entry = palette[index[j]];
            pixel[0] = entry.r;
            pixel[1] = entry.g;
            pixel[2] = entry.b;
            pixel += 3;
        }
    }
}

} // namespace

unsigned char BMP_IsValid(void *file)
{
    return (ReadU16(static_cast<const uint8_t *>(file)) == SIGNATURE) ? 1 : 0;
}

unsigned int BMP_GetFileSize(void *file)
{
    return ReadField(static_cast<const uint8_t *>(file), offsetof(BMPHeader, fileSize));
}

unsigned char BMP_Decode(void *file,
                         unsigned char *buffer,
                         unsigned int width,
                         unsigned int height,
                         unsigned char bpp)
{
    const uint8_t *bytes = static_cast<const uint8_t *>(file);

    if (!BMP_IsValid(file)) {
        printf("BMP_Decode: File type is not 'BM' (0x%04X).\n\r",
               static_cast<unsigned int>(ReadU16(bytes)));
        return BMP_RESULT_NOT_BMP;
    }

    uint32_t fileSize = BMP_GetFileSize(file);
    if (fileSize < HEADER_SIZE) {
        return RefuseTruncated(fileSize);
    }

    uint32_t compression = ReadField(bytes, offsetof(BMPHeader, compression));
    uint32_t fileWidth = ReadField(bytes, offsetof(BMPHeader, width));
    uint32_t fileHeight = ReadField(bytes, offsetof(BMPHeader, height));
    uint16_t bits = ReadU16(bytes + offsetof(BMPHeader, bits));
    if ((compression != 0) || (fileWidth != width) || (fileHeight != height)) {
        printf("BMP_Decode: File format not supported\n\r");
        printf(" -> .compression = %u\n\r", static_cast<unsigned int>(compression));
        printf(" -> .width = %u\n\r", static_cast<unsigned int>(fileWidth));
        printf(" -> .height = %u\n\r", static_cast<unsigned int>(fileHeight));
        printf(" -> .bits = %d\n\r", static_cast<int>(bits));
        return BMP_RESULT_FORMAT;
    }

    uint32_t offset = ReadField(bytes, offsetof(BMPHeader, offset));

    if (bpp != 24) {
        printf("BMP_Decode: Output resolution not supported\n\r");
        return BMP_RESULT_OUTPUT_DEPTH;
    }

    if ((bits != 24) && (bits != 8)) {
        printf("BMP_Decode: Input resolution not supported\n\r");
        return BMP_RESULT_INPUT_DEPTH;
    }

    // Room behind the start of the pixel data, inside the file.
    if (offset > fileSize) {
        return RefuseTruncated(fileSize);
    }
    uint32_t room = fileSize - offset;
    const uint8_t *pixels = bytes + offset;

    if (bits == 24) {
        if (!RowsFit(room, width, 3, height)) {
            return RefuseTruncated(fileSize);
        }
        Decode24(pixels, buffer, width, height);
    }
    else {
        if (!RowsFit(room, width, 1, height)) {
            return RefuseTruncated(fileSize);
        }
        uint32_t tableLength = (offset > HEADER_SIZE) ? (offset - HEADER_SIZE) : 0;
        Decode8(bytes, tableLength, pixels, buffer, width, height);
    }
    return BMP_RESULT_OK;
}
