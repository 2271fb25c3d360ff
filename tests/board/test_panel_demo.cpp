// The panel-demo program in its three layouts: the controller set up for the
// 240 x 320 panel, and the panel alternating between the two SDRAM frame
// buffers every 2 seconds as the real-time timer counts.
#include <png.h>

#include <cstdio>

#include "../common/temp_files.hpp"
#include "board_fixture.hpp"

namespace kv32::test {
namespace {

constexpr std::uint32_t kBuffer0 = 0x20100000, kBuffer1 = 0x20200000;
constexpr std::size_t kFrameBytes = 240 * 320 * 3;
constexpr std::uint32_t LCD = 0x00600000;

// A frame buffer whose every pixel differs from its neighbours and from the
// other buffer's: red from the column, green from the line, blue the tag.
std::vector<std::uint8_t> pattern(std::uint8_t tag)
{
    std::vector<std::uint8_t> v(kFrameBytes);
    for (std::size_t y = 0; y < 320; ++y)
        for (std::size_t x = 0; x < 240; ++x) {
            std::uint8_t* p = &v[(y * 240 + x) * 3];
            p[0] = static_cast<std::uint8_t>(x), p[1] = static_cast<std::uint8_t>(y ^ (y >> 8)), p[2] = tag;
        }
    return v;
}

class PanelDemoTest : public BoardTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override
    {
        boot(std::string("panel-demo-") + GetParam());
        // The program never draws: the buffers hold what was there before.
        b().writeBytes(kBuffer0, first.data(), first.size());
        b().writeBytes(kBuffer1, second.data(), second.size());
        expectText("-- Panel Demo Project 1.4 --\n\r", ms(100));
    }

    // Which buffer the panel shows at virtual time t.
    int shownAt(double t)
    {
        runOk(seconds(t) - b().now());
        std::vector<std::uint8_t> pic = b().panelPicture();
        if (pic == first) return 0;
        if (pic == second) return 1;
        return -1;
    }

    const std::vector<std::uint8_t> first = pattern(0x11), second = pattern(0x22);
};

// The PNG file as an image reader sees it: each pixel at its place, with its
// three channels in order, top line first.
TEST_P(PanelDemoTest, ThePngFileHoldsTheShownBufferPixelByPixel)
{
    ASSERT_EQ(shownAt(1.0), 0);
    std::string file = tempPath(std::string("panel-demo-pattern-") + GetParam() + ".png");
    b().writePanelPng(file);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, file.c_str())) << image.message;
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) << image.message;
    std::remove(file.c_str());
    ASSERT_EQ(image.width, 240u);
    ASSERT_EQ(image.height, 320u);
    struct Pixel {
        unsigned x, y;
        std::uint8_t r, g, b;
    } corners[] = {{0, 0, 0, 0, 0x11}, {239, 0, 239, 0, 0x11}, {0, 319, 0, 0x3E, 0x11}, {239, 319, 239, 0x3E, 0x11}, {17, 200, 17, 200, 0x11}};
    for (const Pixel& p : corners) {
        const std::uint8_t* at = &rgb[(p.y * 240 + p.x) * 3];
        EXPECT_EQ((std::vector<int>{at[0], at[1], at[2]}), (std::vector<int>{p.r, p.g, p.b}))
            << "pixel " << p.x << ", " << p.y;
    }
    EXPECT_TRUE(rgb == first) << "the file differs from the buffer";
}

TEST_P(PanelDemoTest, ControllerEndsUpSetForThePanel)
{
    runOk(ms(200));
    struct Reg {
        std::uint32_t offset, value;
        const char* name;
    } regs[] = {
        {0x800, 0x9000, "control 1"},
        {0x804, 0x80008002 | 0xA0, "control 2"},
        {0x808, 0x402, "timing 1"},
        {0x80C, 0x0A000410, "timing 2"},
        {0x810, 0x1DE0013F, "frame configuration"},
        {0x018, 0x0300E100, "DMA frame configuration"},
        {0x814, 2037, "FIFO threshold"},
        {0x840, 0xC, "contrast control"},
        {0x844, 128, "contrast value"},
        {0x83C, 0x19, "power control"},
        {0x01C, 1, "DMA control"},
        {0x000, kBuffer0, "DMA base address"},
    };
    for (const auto& r : regs) EXPECT_EQ(b().peripheralRead(LCD + r.offset), r.value) << r.name;
    EXPECT_EQ(b().terminal().transcript(), "-- Panel Demo Project 1.4 --\n\r") << "no driver check failed";
}

TEST_P(PanelDemoTest, PanelShowsTheFirstBufferThenAlternatesEveryTwoSeconds)
{
    // Buffer 0 from the set-up on, again at the first increment (2 s), then
    // buffer 1 and buffer 0 in turn.
    struct Step {
        double at;
        int buffer;
    } steps[] = {{0.5, 0}, {1.9, 0}, {2.1, 0}, {3.9, 0}, {4.1, 1}, {5.9, 1}, {6.1, 0}, {8.1, 1}, {10.1, 0}};
    for (const auto& s : steps) EXPECT_EQ(shownAt(s.at), s.buffer) << "at " << s.at << " s";
}

TEST_P(PanelDemoTest, TheSwitchIsOneWriteOfTheBaseAddressEachIncrement)
{
    runOk(ms(500));
    b().clearAccesses();
    b().traceAccesses(true);
    runOk(seconds(6) - b().now());
    b().traceAccesses(false);
    std::vector<std::uint32_t> writes;
    for (const auto& a : b().accesses())
        if (a.write && a.address - LCD < 0x1000) writes.push_back(a.value);
    EXPECT_EQ(writes, (std::vector<std::uint32_t>{kBuffer0, kBuffer1})) << "at 2 s and at 4 s, nothing else";
}

// The frame buffers are in SDRAM: the NOR-flash and SRAM images bring it up
// themselves before the panel starts; the SDRAM image leaves it to its loader.
TEST_P(PanelDemoTest, OnlyTheImagesNotLoadedIntoSdramSetTheSdramUp)
{
    bool ownSetUp = std::string(GetParam()) != "sdram";
    b().clearAccesses();
    b().traceAccesses(true);
    runOk(ms(200));
    b().traceAccesses(false);
    bool sdramcWritten = false;
    for (const auto& a : b().accesses())
        if (a.write && a.address - 0xFFFFEA00u < 0x200) sdramcWritten = true;
    EXPECT_EQ(sdramcWritten, ownSetUp);
    EXPECT_EQ(b().memory().sdramView(), MemoryMap::SdramView::Memory);
}

INSTANTIATE_TEST_SUITE_P(Layouts, PanelDemoTest, ::testing::Values("sdram", "norflash", "sram"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace kv32::test
