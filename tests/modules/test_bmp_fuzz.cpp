// A short fuzz loop over damaged BMP files, as a USB host might send them:
// small valid files with random header bytes overwritten, random fileSize
// values and random pixel-data offsets. Each file is held in exactly the
// bytes its header announces and the frame buffer is exactly the size
// requested, so any read or write out of bounds stops the run under the
// address sanitizer. Deterministic: a fixed seed.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bmp_files.hpp"
#include "console.hpp"

#include <utility/bmp.h>

namespace {

TEST(BmpDecodeFuzz, DamagedFilesNeverLeaveTheirBytesAndRefusalsWriteNothing)
{
    std::mt19937 random(0x5EED);
    auto below = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    int decoded = 0, refused = 0;

    for (int iteration = 0; iteration < 4000; ++iteration) {
        const uint32_t width = 1 + below(6), height = 1 + below(6);
        const uint16_t bits = below(2) ? 24 : 8;
        std::vector<uint8_t> file = bmpfile::Make(width, height, bits, below(300), iteration);

        // Damage: a few random header bytes, often one of the fields that
        // matter set to a value near a boundary.
        for (uint32_t n = below(4); n > 0; --n) file[below(54)] = static_cast<uint8_t>(random());
        switch (below(5)) {
        case 0: bmpfile::Put32(file, bmpfile::kOffset, below(static_cast<uint32_t>(file.size()) + 8)); break;
        case 1: bmpfile::Put32(file, bmpfile::kOffset, 0xFFFFFFFFu - below(16)); break;
        case 2: bmpfile::Put32(file, bmpfile::kFileSize, below(static_cast<uint32_t>(file.size()) + 8)); break;
        default: break;
        }
        if (below(4) == 0) { file[0] = 'B'; file[1] = 'M'; }

        // Hold exactly the announced bytes (at least the 6 that say so);
        // bytes beyond the built file are random.
        const uint32_t announced = bmpfile::Get32(file, bmpfile::kFileSize);
        if (announced > 4096) continue;
        const std::size_t held = announced < 6 ? 6 : announced;
        while (file.size() < held) file.push_back(static_cast<uint8_t>(random()));
        // A fresh allocation of exactly those bytes: a shrunk vector keeps
        // its old room, where a stray read would go unnoticed.
        file = std::vector<uint8_t>(file.begin(), file.begin() + held);

        const unsigned char bpp = below(8) ? 24 : 16;
        std::vector<uint8_t> frame(static_cast<std::size_t>(width) * height * 3, 0xA5);
        console::Clear();
        const unsigned char result = BMP_Decode(file.data(), frame.data(), width, height, bpp);

        ASSERT_LE(result, BMP_RESULT_TRUNCATED) << "iteration " << iteration;
        if (result == BMP_RESULT_OK) {
            ++decoded;
            // Accepted only when the announced layout fits the file.
            const uint32_t offset = bmpfile::Get32(file, bmpfile::kOffset);
            const uint64_t pixelBytes = uint64_t{width} * height * (file[bmpfile::kBits] == 8 ? 1 : 3);
            ASSERT_LE(offset + pixelBytes, announced) << "iteration " << iteration;
            ASSERT_EQ(console::Text(), "") << "iteration " << iteration;
        }
        else {
            ++refused;
            ASSERT_EQ(frame, std::vector<uint8_t>(frame.size(), 0xA5)) << "iteration " << iteration;
            ASSERT_NE(console::Text(), "") << "iteration " << iteration;
        }
    }
    // The loop must reach both outcomes to mean anything.
    EXPECT_GT(decoded, 100);
    EXPECT_GT(refused, 100);
}

}  // namespace
