// kv32-emu --panel-png as a user runs it: the panel's picture written as a PNG
// file at a virtual time or at the end of the run, read back here.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../common/temp_files.hpp"
#include "emu_process.hpp"
#include "png_file.hpp"

namespace {

using kv32::test::Picture;
using kv32::test::readPng;

TEST(PanelPng, PicturesAtATimeAndAtTheEndShowWhatTheBufferHolds)
{
    const std::string& dir = kv32::test::tempDir();
    std::string early = dir + "panel-early.png", mid = dir + "panel-mid.png", end = dir + "panel-end.png";
    std::remove(early.c_str()), std::remove(mid.c_str()), std::remove(end.c_str());
    // SDRAM filled with 0x80: both buffers grey once the panel is on.
    auto o = kv32::test::runEmuProcess("--time 3 --fill 0x80 --panel-png " + early + "@0.001 --panel-png " + mid +
                                       "@1 --panel-png " + end + " " + kv32::test::imageFile("panel-demo-sram"));
    ASSERT_EQ(o.status, 0) << o.err;
    struct Case {
        const std::string& file;
        std::uint8_t value;
    } cases[] = {{early, 0x00}, {mid, 0x80}, {end, 0x80}};
    for (const auto& c : cases) {
        Picture p = readPng(c.file);
        ASSERT_EQ(p.width, 240u) << c.file;
        ASSERT_EQ(p.height, 320u) << c.file;
        EXPECT_EQ(p.rgb, std::vector<std::uint8_t>(240 * 320 * 3, c.value)) << c.file;
    }
}

TEST(PanelPng, BadArgumentsAreUsageErrors)
{
    for (const char* arg : {"@1", "x.png@soon"}) {
        auto o = kv32::test::runEmuProcess(std::string("--time 1 --panel-png ") + arg + " " +
                                           kv32::test::imageFile("panel-demo-sram"));
        EXPECT_EQ(o.status, 2) << arg << ": " << o.err;
    }
}

}  // namespace
