// kv32-emu as a process among others: the signals that end a run and what
// the run leaves behind then, the order of its two output streams on one
// terminal, and the memory it holds for what it has not done yet.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../common/temp_files.hpp"
#include "emu_process.hpp"
#include "png_file.hpp"

namespace kv32::test {
namespace {

// A fresh folder of this test's own in the process's temporary folder, so
// that the files a run leaves there are all the run's; removed when the test
// passed (and with the process's folder in any case).
struct Scratch {
    std::string path;
    explicit Scratch(const std::string& tag)
    {
        std::string d = tempPath(tag + "-XXXXXX");
        path = mkdtemp(d.data()) ? d + "/" : std::string();
    }
    ~Scratch()
    {
        std::error_code ignored;
        if (!path.empty() && !::testing::Test::HasFailure()) std::filesystem::remove_all(path, ignored);
    }
    std::set<std::string> names() const
    {
        std::set<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(path)) out.insert(e.path().filename().string());
        return out;
    }
};

std::size_t count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Waits until the child has told `pictures` pictures written (at most 60 s).
bool awaitPictures(const EmuChild& emu, std::size_t pictures)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (count(emu.output(), ", written to ") < pictures) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return true;
}

// The panel-demo program switches its frame buffer every 2 virtual seconds
// and idles between: a long run writes a picture at every switch, one after
// the other, and spends most of its host time writing them.
std::vector<std::string> picturesRun(const Scratch& dir)
{
    return {"--time", "100000", "--panel-png", dir.path + "shot-%.png", imageFile("panel-demo-sram")};
}

struct Ending {
    const char* name;
    int signal;
    std::size_t after;  // pictures told before the signal
    int extraMicros;    // and this much more
    int status;
    const char* told;
};

void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

class SignalWhileWritingPictures : public ::testing::TestWithParam<Ending> {};

// SIGTERM and SIGINT end the run cleanly wherever they come: the console's
// text is out, the end is told with the signal, the exit status is 128 + the
// signal's number, and every picture told is there whole. A SIGKILL cannot be
// caught: still no picture file is ever a part of one, since each takes its
// name only once it is complete.
TEST_P(SignalWhileWritingPictures, LeavesOnlyWholePictures)
{
    const Ending& e = GetParam();
    Scratch dir(e.name);
    ASSERT_FALSE(dir.path.empty());
    EmuChild emu(picturesRun(dir), dir.path + "output.txt");
    ASSERT_TRUE(awaitPictures(emu, e.after)) << emu.output();
    std::this_thread::sleep_for(std::chrono::microseconds(e.extraMicros));
    emu.signal(e.signal);
    const int status = emu.wait();
    const std::string out = emu.output();
    EXPECT_EQ(status, e.status) << out.substr(out.size() > 2000 ? out.size() - 2000 : 0);
    EXPECT_EQ(out.rfind("-- Panel Demo Project 1.4 --\n\r", 0), 0u) << out.substr(0, 200);
    if (e.told) EXPECT_EQ(out.substr(out.size() - std::string(e.told).size()), e.told) << "the run's last line";

    const std::regex shot("^shot-([0-9]{3,})\\.png$");
    std::size_t pictures = 0;
    for (const std::string& name : dir.names()) {
        if (name == "output.txt") continue;
        if (e.signal == SIGKILL && name.rfind(".shot-", 0) == 0) continue;  // its temporary file, left by the kill
        SCOPED_TRACE(name);
        EXPECT_TRUE(std::regex_match(name, shot)) << "a file no picture should leave";
        Picture p = readPng(dir.path + name);
        EXPECT_EQ(p.width, 240u) << "not a whole PNG file";
        EXPECT_EQ(p.height, 320u);
        ++pictures;
    }
    const std::size_t told = count(out, ", written to ");
    EXPECT_GE(told, e.after);
    // A picture under way when SIGKILL came may be there, not yet told.
    if (e.signal == SIGKILL) EXPECT_TRUE(pictures == told || pictures == told + 1) << pictures << " files, " << told << " told";
    else EXPECT_EQ(pictures, told) << "every picture told is there, and no other";
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, SignalWhileWritingPictures,
    ::testing::Values(Ending{"TermAtTheFirstPicture", SIGTERM, 1, 0, 128 + SIGTERM, "] stopped by SIGTERM\n"},
                      Ending{"TermInTheMiddleOfOne", SIGTERM, 12, 1200, 128 + SIGTERM, "] stopped by SIGTERM\n"},
                      Ending{"TermLater", SIGTERM, 40, 700, 128 + SIGTERM, "] stopped by SIGTERM\n"},
                      Ending{"Int", SIGINT, 25, 300, 128 + SIGINT, "] stopped by SIGINT\n"},
                      Ending{"Kill", SIGKILL, 30, 1500, -1, nullptr},
                      Ending{"KillAgain", SIGKILL, 5, 400, -1, nullptr}),
    [](const ::testing::TestParamInfo<Ending>& i) { return std::string(i.param.name); });

// On one terminal the emulator's lines come where they happened among the
// console's text, also after console text that has no newline yet: the
// first-steps program prints "1 " and "2 " as its LEDs blink.
TEST(CommandLine, EmulatorLinesKeepTheirPlaceAmongTheConsolesText)
{
    Scratch dir("order");
    ASSERT_FALSE(dir.path.empty());
    EmuChild emu({"--time", "1", "--leds", imageFile("first-steps-sram")}, dir.path + "output.txt");
    ASSERT_EQ(emu.wait(), 0) << emu.output();
    EXPECT_NE(emu.output().find("Chip ID : 0x14470A41\n\r"
                                "[    0.012641] LED 0 on\n"
                                "1 [    0.262640] LED 1 on\n"
                                "2 [    0.511107] LED 0 off\n"
                                "1 [    0.512640] LED 1 off\n"
                                "2 "),
              std::string::npos)
        << emu.output();
}

// Files given to --usb-send are read when their turn comes: sixteen of
// 32 MiB, due after the run's end, hold no memory.
TEST(CommandLine, UsbSendFilesAreNotHeldInMemoryBeforeTheirTurn)
{
    Scratch dir("send");
    ASSERT_FALSE(dir.path.empty());
    const std::string file = dir.path + "big.bin";
    std::filesystem::resize_file((std::ofstream(file), file), 32u << 20);
    std::vector<std::string> args = {"--time", "0.5", "--vbus", "on", "--usb", "serial"};
    for (int i = 0; i < 16; ++i) args.insert(args.end(), {"--usb-send", "100:" + file});
    args.push_back(imageFile("picture-parade-sram"));
    long withFiles = 0, without = 0;
    EmuChild sends(args, dir.path + "sends.txt");
    ASSERT_EQ(sends.wait(&withFiles), 0) << sends.output();
    EXPECT_EQ(count(sends.output(), "big.bin was not sent"), 16u) << sends.output();
    EmuChild plain({"--time", "0.5", "--vbus", "on", "--usb", "serial", imageFile("picture-parade-sram")}, dir.path + "plain.txt");
    ASSERT_EQ(plain.wait(&without), 0) << plain.output();
    EXPECT_LT(withFiles - without, 64L << 10) << "KiB held at most: " << withFiles << " with the files, " << without << " without";
}

}  // namespace
}  // namespace kv32::test
