// LCD controller model, driven directly: its registers, the frame timing at
// which the DMA takes a new base address, and the picture it reads.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "chip/lcdc.hpp"

namespace kv32 {
namespace {

constexpr std::uint32_t DMABADDR = 0x000, DMAFRMCFG = 0x018, DMACON = 0x01C, CON1 = 0x800, CON2 = 0x804, TIM1 = 0x808,
                        TIM2 = 0x80C, FRMCFG = 0x810, FIFO = 0x814, PWRCON = 0x83C, CTRSTCON = 0x840, CTRSTVAL = 0x844;
constexpr std::uint64_t kMaster = 99'328'000;

struct Bench {
    Scheduler sched;
    std::map<std::uint32_t, std::uint8_t> memory;  // bytes present on the bus
    Lcdc lcdc{sched, Lcdc::Wiring{[this](std::uint32_t a, void* d, std::size_t n) {
                                      for (std::size_t i = 0; i < n; ++i) {
                                          auto it = memory.find(a + static_cast<std::uint32_t>(i));
                                          if (it == memory.end()) return false;
                                          static_cast<std::uint8_t*>(d)[i] = it->second;
                                      }
                                      return true;
                                  }}};

    Bench() { clock(true, kMaster); }
    // The peripheral clock input: its gate and the master clock's rate.
    void clock(bool on, std::uint64_t hz) { lcdc.setClock({.on = on, .hz = hz}); }

    void wr(std::uint32_t off, std::uint32_t v) { EXPECT_TRUE(lcdc.write(off, v)) << "offset " << off; }
    std::uint32_t rd(std::uint32_t off)
    {
        std::uint32_t v = 0xDEADBEEF;
        EXPECT_TRUE(lcdc.read(off, v)) << "offset " << off;
        return v;
    }
    // The panel-demo program's settings, showing `buffer`, the DMA on at the
    // current time.
    void setUpPanel(std::uint32_t buffer)
    {
        wr(CON1, 9u << 12);
        wr(CON2, 0x800080A2);
        wr(FRMCFG, 0x1DE0013F);
        wr(TIM1, 0x402);
        wr(TIM2, 0x0A000410);
        wr(DMAFRMCFG, 0x0300E100);
        wr(DMABADDR, buffer);
        wr(DMACON, 1);
        wr(PWRCON, 0x19);
    }
    void fill(std::uint32_t base, std::uint8_t tag)
    {
        for (std::uint32_t i = 0; i < 240 * 320 * 3; ++i) memory[base + i] = static_cast<std::uint8_t>(i % 3 == 2 ? tag : i / 3);
    }
    void at(Picos t) { sched.setNow(t); }
};

// 273 pixel clocks a line, 327 lines, each pixel clock 2 x 10 master cycles.
// Truncated to whole picoseconds.
const Picos kFrame = 273ull * 327 * 20 * kPicosPerSecond / kMaster;

TEST(LcdcModel, RegistersReadBackAndOtherOffsetsAreRefused)
{
    Bench t;
    for (std::uint32_t off : {DMABADDR, DMAFRMCFG, DMACON, CON1, CON2, TIM1, TIM2, FRMCFG, FIFO, PWRCON, CTRSTCON, CTRSTVAL}) {
        t.wr(off, 0xA5000000 | off);
        EXPECT_EQ(t.rd(off), 0xA5000000 | off) << "offset " << off;
    }
    std::uint32_t v = 0;
    for (std::uint32_t off : {0x004u, 0x020u, 0x7FCu, 0x818u, 0x848u, 0xFFCu}) {
        EXPECT_FALSE(t.lcdc.read(off, v)) << "offset " << off;
        EXPECT_FALSE(t.lcdc.write(off, 0)) << "offset " << off;
    }
}

TEST(LcdcModel, FramePeriodFollowsTheDividerTimingsAndSize)
{
    Bench t;
    t.setUpPanel(0x20100000);
    EXPECT_EQ(t.lcdc.framePeriod(), kFrame);
    EXPECT_NEAR(secondsFromPicos(kFrame), 0.017975, 1e-6);
    t.wr(CON1, 0);  // divider 0: ten times faster
    EXPECT_EQ(t.lcdc.framePeriod(), 273ull * 327 * 2 * kPicosPerSecond / kMaster);
}

TEST(LcdcModel, NewBaseAddressIsTakenAtTheNextFrameStart)
{
    Bench t;
    t.at(picosFromSeconds(1));
    Picos start = t.sched.now();
    t.setUpPanel(0x20100000);
    EXPECT_EQ(t.lcdc.shownAddress(), 0x20100000u) << "the first frame starts as the DMA goes on";
    t.at(start + 3 * kFrame + kFrame / 2);
    t.wr(DMABADDR, 0x20200000);
    EXPECT_EQ(t.lcdc.shownAddress(), 0x20100000u) << "mid-frame: the frame under way keeps its buffer";
    t.at(start + 4 * kFrame - 1);
    EXPECT_EQ(t.lcdc.shownAddress(), 0x20100000u);
    t.at(start + 4 * kFrame);
    EXPECT_EQ(t.lcdc.shownAddress(), 0x20200000u);
    // Two writes within one frame: the one in place at the start counts.
    t.at(start + 4 * kFrame + 10);
    t.wr(DMABADDR, 0x20300000);
    t.wr(DMABADDR, 0x20400000);
    t.at(start + 5 * kFrame + 10);
    EXPECT_EQ(t.lcdc.shownAddress(), 0x20400000u);
}

// A watcher of the panel is told each buffer the DMA goes on to, at the
// frame start that takes it, once: with the time the scheduler ran it.
TEST(LcdcModel, FrameBufferSwitchesAreToldAtTheFrameStartThatTakesThem)
{
    Bench t;
    std::vector<std::pair<Picos, std::uint32_t>> told;
    t.lcdc.onFrameBufferSwitch([&](std::uint32_t a) { told.push_back({t.sched.now(), a}); });
    auto runTo = [&](Picos when) { t.sched.advanceTo(when); };

    t.at(picosFromSeconds(1));
    Picos start = t.sched.now();
    t.setUpPanel(0x20010000);
    runTo(start);
    ASSERT_EQ(told.size(), 1u) << "the first frame";
    EXPECT_EQ(told[0], std::make_pair(start, 0x20010000u));

    runTo(start + 2 * kFrame + 100);
    t.wr(DMABADDR, 0x20100000);
    runTo(start + 3 * kFrame - 1);
    EXPECT_EQ(told.size(), 1u) << "mid-frame: nothing yet";
    runTo(start + 3 * kFrame);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[1], std::make_pair(start + 3 * kFrame, 0x20100000u));

    // The same buffer again, and a buffer written then taken back within one
    // frame: no switch.
    t.wr(DMABADDR, 0x20100000);
    runTo(start + 3 * kFrame + 10);
    t.wr(DMABADDR, 0x20200000);
    t.wr(DMABADDR, 0x20100000);
    runTo(start + 6 * kFrame);
    EXPECT_EQ(told.size(), 2u);

    // Two writes within one frame: only the buffer in place at its start.
    t.wr(DMABADDR, 0x20200000);
    t.wr(DMABADDR, 0x20300000);
    runTo(start + 8 * kFrame);
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(told[2], std::make_pair(start + 7 * kFrame, 0x20300000u));

    // Frames made longer after the write: told at the later frame start.
    runTo(start + 8 * kFrame + 10);
    t.wr(DMABADDR, 0x20010000);
    t.wr(CON1, 19u << 12);
    Picos longer = t.lcdc.framePeriod();
    runTo(start + 8 * kFrame + longer + 1);
    ASSERT_EQ(told.size(), 4u);
    EXPECT_EQ(told[3], std::make_pair(start + 8 * kFrame + longer, 0x20010000u));
}

TEST(LcdcModel, ChangedPeriodKeepsTheFrameUnderWay)
{
    Bench t;
    t.setUpPanel(0x20100000);
    t.at(kFrame / 2);
    t.wr(CON1, 19u << 12);  // frames twice as long, counted from the current frame's start (0)
    Picos longer = t.lcdc.framePeriod();
    EXPECT_NEAR(static_cast<double>(longer), 2.0 * kFrame, 2.0);
    t.wr(DMABADDR, 0x20200000);
    t.at(longer - 1);
    EXPECT_EQ(t.lcdc.shownAddress(), 0x20100000u) << "no frame started at the old period's boundary";
    t.at(longer);
    EXPECT_EQ(t.lcdc.shownAddress(), 0x20200000u);
    // A master clock change (halved) counts the same way, from that frame's start.
    t.at(longer + 10);
    t.clock(true, kMaster / 2);
    Picos slower = t.lcdc.framePeriod();
    EXPECT_NEAR(static_cast<double>(slower), 2.0 * longer, 2.0);
    t.wr(DMABADDR, 0x20100000);
    t.at(longer + slower - 1);
    EXPECT_EQ(t.lcdc.shownAddress(), 0x20200000u);
    t.at(longer + slower);
    EXPECT_EQ(t.lcdc.shownAddress(), 0x20100000u);
}

TEST(LcdcModel, PictureIsTheShownBufferInRedGreenBlueOrder)
{
    Bench t;
    t.fill(0x20100000, 0x11);
    t.fill(0x20200000, 0x22);
    t.setUpPanel(0x20100000);
    std::vector<std::uint8_t> pic = t.lcdc.picture();
    ASSERT_EQ(pic.size(), 240u * 320 * 3);
    for (std::uint32_t i = 0; i < pic.size(); ++i) ASSERT_EQ(pic[i], t.memory[0x20100000 + i]) << "byte " << i;
    t.wr(DMABADDR, 0x20200000);
    t.at(kFrame);
    pic = t.lcdc.picture();
    EXPECT_EQ(pic[2], 0x22);
    EXPECT_EQ(pic[(320 * 240 - 1) * 3 + 2], 0x22);
    // The picture reflects memory as it is when taken.
    t.memory[0x20200000 + 3] = 0xEE;
    EXPECT_EQ(t.lcdc.picture()[3], 0xEE);
}

TEST(LcdcModel, PanelIsBlackWhenNothingIsShown)
{
    struct Case {
        const char* what;
        std::function<void(Bench&)> change;
    } cases[] = {
        {"DMA off", [](Bench& t) { t.wr(DMACON, 0); }},
        {"power off", [](Bench& t) { t.wr(PWRCON, 0x18); }},
        {"peripheral clock off", [](Bench& t) { t.clock(false, kMaster); }},
        {"16 bits a pixel", [](Bench& t) { t.wr(CON2, 0x80008082); }},
        {"memory not on the bus", [](Bench& t) { t.memory.clear(); }},
    };
    for (const auto& c : cases) {
        Bench t;
        t.fill(0x20100000, 0x11);
        t.setUpPanel(0x20100000);
        ASSERT_NE(t.lcdc.picture(), std::vector<std::uint8_t>(240 * 320 * 3, 0)) << c.what;
        c.change(t);
        EXPECT_EQ(t.lcdc.picture(), std::vector<std::uint8_t>(240 * 320 * 3, 0)) << c.what;
    }
}

TEST(LcdcModel, BytesPastTheFrameSizeAndOutsideTheSizeShowBlack)
{
    Bench t;
    t.fill(0x20100000, 0x11);
    t.setUpPanel(0x20100000);
    t.wr(DMAFRMCFG, 0x03000000 | 180);  // 720 bytes: the first 240 pixels, line 0
    std::vector<std::uint8_t> pic = t.lcdc.picture();
    EXPECT_EQ(pic[239 * 3 + 2], 0x11);
    EXPECT_EQ(pic[240 * 3 + 2], 0) << "line 1 is past the frame size";
    // A 120-pixel-wide frame: lines of 120 pixels, the right half black.
    t.wr(DMAFRMCFG, 0x0300E100);
    t.wr(FRMCFG, (119u << 21) | 319);
    pic = t.lcdc.picture();
    EXPECT_EQ(pic[(1 * 240 + 0) * 3 + 0], static_cast<std::uint8_t>(120)) << "line 1 starts at pixel 120 of memory";
    EXPECT_EQ(pic[(1 * 240 + 120) * 3 + 2], 0);
}

}  // namespace
}  // namespace kv32
