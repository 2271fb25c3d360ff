/*
 * Fetches the current picture first, then streams it row by row through libpng; each failure after
 * opening closes the file and throws.
 */
#include "board/panel.hpp"

#include <png.h>

#include <cstdio>
#include <stdexcept>

namespace kv32 {

void Panel::writePng(const std::string& path)
{
    std::vector<std::uint8_t> rgb = picture();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write the panel picture to " + path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports errors by jumping back here, so this branch also serves failures in the calls
    // below.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        throw std::runtime_error("cannot write the panel picture to " + path);
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Rows are packed without padding: row 1 starts at byte 720.
    for (unsigned y = 0; y < kHeight; ++y) png_write_row(png, &rgb[std::size_t{y} * kWidth * 3]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Closing flushes buffered bytes, so late write errors surface here.
    if (std::fclose(f) != 0) throw std::runtime_error("cannot write the panel picture to " + path);
}

}  // namespace kv32
