// The board's 240 x 320 LCD panel: it shows what the LCD controller's DMA
// reads, and writes that picture as a PNG file (8-bit RGB, no interlace) on
// request. It keeps no picture of its own: each request asks the controller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chip/lcdc.hpp"

namespace kv32 {

class Panel {
public:
    static constexpr unsigned kWidth = Lcdc::kPanelWidth, kHeight = Lcdc::kPanelHeight;

    explicit Panel(Lcdc& lcdc) : lcdc_(lcdc) {}

    // kWidth x kHeight pixels, top line first, red, green, blue.
    std::vector<std::uint8_t> picture() { return lcdc_.picture(); }
    // Writes the picture shown now to `path`, by way of a temporary file
    // beside it that is renamed once complete, so that `path` never holds a
    // part of a picture; throws std::runtime_error when the file cannot be
    // written (and leaves no temporary file then).
    void writePng(const std::string& path);

private:
    Lcdc& lcdc_;
};

}  // namespace kv32
