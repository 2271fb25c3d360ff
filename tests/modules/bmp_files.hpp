// BMP files built for the decoder's tests: a header with every field set,
// a colour table for 8-bit files, and pixel bytes that differ from one
// another, laid out as the decoder reads them (rows bottom-up, no padding).

#ifndef KV32_TESTS_PURE_BMP_FILES_HPP
#define KV32_TESTS_PURE_BMP_FILES_HPP

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bmpfile {

// Header field offsets.
constexpr std::size_t kFileSize = 2, kOffset = 10, kHeaderSize = 14, kWidth = 18, kHeight = 22,
                      kPlanes = 26, kBits = 28, kCompression = 30;

inline void Put16(std::vector<uint8_t>& file, std::size_t at, uint32_t value)
{
    file[at] = static_cast<uint8_t>(value);
    file[at + 1] = static_cast<uint8_t>(value >> 8);
}

inline void Put32(std::vector<uint8_t>& file, std::size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

inline uint32_t Get32(const std::vector<uint8_t>& file, std::size_t at)
{
    return file[at] | (file[at + 1] << 8) | (file[at + 2] << 16) | (static_cast<uint32_t>(file[at + 3]) << 24);
}

// A file of width x height pixels of bits (24 or 8; other values give 24-bit
// sized pixel data) with paletteEntries colour-table entries in an 8-bit
// file. fileSize and offset are set to the exact layout; seed varies the
// bytes.
inline std::vector<uint8_t> Make(uint32_t width, uint32_t height, uint16_t bits,
                                 uint32_t paletteEntries = 256, unsigned seed = 1)
{
    const std::size_t table = (bits == 8) ? 4 * paletteEntries : 0;
    const std::size_t pixelBytes = static_cast<std::size_t>(width) * height * (bits == 8 ? 1 : 3);
    std::vector<uint8_t> file(54 + table + pixelBytes);
    file[0] = 'B';
    file[1] = 'M';
    Put32(file, kFileSize, static_cast<uint32_t>(file.size()));
    Put32(file, kOffset, static_cast<uint32_t>(54 + table));
    Put32(file, kHeaderSize, 40);
    Put32(file, kWidth, width);
    Put32(file, kHeight, height);
    Put16(file, kPlanes, 1);
    Put16(file, kBits, bits);
    Put32(file, kCompression, 0);
    uint32_t x = seed * 2654435761u;
    for (std::size_t i = 54; i < file.size(); ++i) {
        x = x * 1103515245u + 12345u;
        file[i] = static_cast<uint8_t>(x >> 16);
    }
    return file;
}

// The frame buffer the file must decode into: top line first, red, green,
// blue. In an 8-bit file the colour table is the bytes between the header
// and the pixel data, at most 1024; what it does not supply is black.
inline std::vector<uint8_t> Expected(const std::vector<uint8_t>& file, uint32_t width, uint32_t height)
{
    const uint32_t offset = Get32(file, kOffset);
    const bool indexed = (file[kBits] == 8);
    uint8_t table[1024] = {};
    if (indexed)
        for (std::size_t i = 0; i < sizeof table && 54 + i < offset; ++i) table[i] = file[54 + i];
    std::vector<uint8_t> out(static_cast<std::size_t>(width) * height * 3);
    for (uint32_t i = 0; i < height; ++i)
        for (uint32_t j = 0; j < width; ++j) {
            uint8_t* pixel = &out[(static_cast<std::size_t>(i) * width + j) * 3];
            const std::size_t source = static_cast<std::size_t>(height - 1 - i) * width + j;
            if (indexed) {
                const uint8_t* entry = &table[4 * file[offset + source]];
                pixel[0] = entry[2];
                pixel[1] = entry[1];
                pixel[2] = entry[0];
            }
            else {
                const uint8_t* bgr = &file[offset + 3 * source];
                pixel[0] = bgr[2];
                pixel[1] = bgr[1];
                pixel[2] = bgr[0];
            }
        }
    return out;
}

}  // namespace bmpfile

#endif  // KV32_TESTS_PURE_BMP_FILES_HPP
