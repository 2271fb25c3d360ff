// A PNG file the emulator wrote, read back as 8-bit red, green, blue.
#pragma once

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kv32::test {

struct Picture {
    unsigned width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
};

// An empty picture when the file is missing or not a PNG.
inline Picture readPng(const std::string& path)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Picture p;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return p;
    image.format = PNG_FORMAT_RGB;
    p.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr)) return {};
    p.width = image.width, p.height = image.height;
    return p;
}

}  // namespace kv32::test
