// The picture parade from the command line, as a user watches it: three BMP
// files written to the board's serial port (--usb serial --usb-send), the
// console telling each one received, and the panel's PNG pictures showing
// them in the program's order, at given times and at every switch.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../common/temp_files.hpp"
#include "../modules/bmp_files.hpp"
#include "emu_process.hpp"
#include "png_file.hpp"

namespace kv32::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The stream is a temporary, so it is flushed and closed at the end of its statement: the bytes
// are on disk before the path goes into a command line.
std::string writeFile(const std::string& name, const Bytes& bytes)
{
    std::string path = tempPath(name);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
}

// The frame buffer a file decodes into, as the panel shows it.
Bytes shown(const Bytes& file) { return bmpfile::Expected(file, 240, 320); }
const Bytes kBlack(240 * 320 * 3, 0);

// One file of 8 bits per pixel between two of 24. a and c are equally long, so only their pixels
// tell which of the two the panel shows.
struct Files {
    Bytes a = bmpfile::Make(240, 320, 24, 0, 21), b = bmpfile::Make(240, 320, 8, 256, 22),
          c = bmpfile::Make(240, 320, 24, 0, 23);
    // Writes the three files as a side effect, so they exist before the emulator starts. The tag
    // keeps the files of one test apart from another's. The result begins with a space and can
    // follow any option directly. All three are due at 0.5 s; the console text expected below has
    // them arrive in the order given.
    std::string sends(const std::string& tag) const
    {
        return " --usb-send 0.5:" + writeFile(tag + "-a.bmp", a) + " --usb-send 0.5:" + writeFile(tag + "-b.bmp", b) +
               " --usb-send 0.5:" + writeFile(tag + "-c.bmp", c);
    }
};

class ParadeCommandLine : public ::testing::TestWithParam<const char*> {};

TEST_P(ParadeCommandLine, ThreeFilesSentAreShownBThenCThenA)
{
    // dir is a prefix of file names, not a folder of its own: the pictures become sdram-p1.png and
    // so on in the temporary folder.
    const std::string layout = GetParam(), dir = tempDir() + layout + "-";
    const Files f;
    std::string p1 = dir + "p1.png", p2 = dir + "p2.png", p3 = dir + "p3.png";
    // A picture left under the same name must not pass for one this run wrote.
    for (const auto& p : {p1, p2, p3}) std::remove(p.c_str());
    EmuOutcome o = runEmuProcess("--time 10 --vbus on --usb serial" + f.sends(layout) + " --panel-png " + p1 +
                                 "@5 --panel-png " + p2 + "@7 --panel-png " + p3 + "@9 " +
                                 imageFile("picture-parade-" + layout));
    ASSERT_EQ(o.status, 0) << o.err;
    // The whole console text is compared, so any extra line fails. The program announces file #3
    // although only three files, #0 to #2, are sent.
    EXPECT_EQ(o.out,
              "-- Picture Parade Project 1.4 --\n\r"
              "Ready to receive BMP file #0.\n\r"
              "BMP header received.\n\rBMP image #0 received.\n\rReady to receive BMP file #1.\n\r"
              "BMP header received.\n\rBMP image #1 received.\n\rReady to receive BMP file #2.\n\r"
              "BMP header received.\n\rBMP image #2 received.\n\rReady to receive BMP file #3.\n\r");
    // A 24-bit file has 240 x 320 x 3 + 54 = 230454 bytes, the 8-bit one 240 x 320 + 1024 of
    // palette + 54 = 77878. In packets of 64 bytes, the last one short, that makes 3601 and 1217.
    for (const char* file : {"-a.bmp sent, 230454 bytes in 3601 packets", "-b.bmp sent, 77878 bytes in 1217 packets",
                             "-c.bmp sent, 230454 bytes in 3601 packets"})
        EXPECT_NE(o.err.find(file), std::string::npos) << file << " in\n" << o.err;
    // Both members refer to locals of the test, so f and the paths must outlive the table.
    struct Shot {
        const std::string& file;
        const Bytes& source;
    } shots[] = {{p1, f.b}, {p2, f.c}, {p3, f.a}};
    for (const auto& s : shots) {
        Picture p = readPng(s.file);
        ASSERT_EQ(p.width, 240u) << s.file;
        ASSERT_EQ(p.height, 320u) << s.file;
        EXPECT_TRUE(p.rgb == shown(s.source)) << s.file;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ParadeCommandLine, ::testing::Values("sdram", "norflash", "sram"));

// A plain TEST may share this name because the parameterized suite is registered with its prefix,
// as Layouts/ParadeCommandLine.
TEST(ParadeCommandLine, PanelPatternWritesAPictureAtEverySwitch)
{
    const std::string dir = tempDir() + "seq-";
    const Files f;
    // Goes one past the four pictures expected: a leftover 005.png would fail the last check.
    for (int n = 1; n <= 5; n++) std::remove((dir + "00" + std::to_string(n) + ".png").c_str());
    EmuOutcome o = runEmuProcess("--time 7 --vbus on --usb serial" + f.sends("seq") + " --panel-png " + dir + "%.png " +
                                 imageFile("picture-parade-sram"));
    ASSERT_EQ(o.status, 0) << o.err;
    // The first frame (black buffer A), the first increment (black buffer
    // B), then picture 1 in A and picture 2 in B.
    struct Step {
        const char* number;
        const char* buffer;
        // Binds to the temporary that shown() returns. Brace initialization of an aggregate
        // extends its life to that of steps; with a constructor in Step the reference would
        // dangle.
        const Bytes& picture;
    } steps[] = {{"001", "0x20010000", kBlack}, {"002", "0x20100000", kBlack}, {"003", "0x20010000", shown(f.b)},
                 {"004", "0x20100000", shown(f.c)}};
    for (const auto& s : steps) {
        std::string file = dir + s.number + ".png";
        EXPECT_NE(o.err.find(std::string("panel: frame buffer ") + s.buffer + " on display, written to " + file),
                  std::string::npos)
            << o.err;
        EXPECT_TRUE(readPng(file).rgb == s.picture) << file;
    }
    // An empty picture is taken as the sign that no fifth file was written.
    EXPECT_TRUE(readPng(dir + "005.png").rgb.empty()) << "no switch after 6 s within 7 s";
}

// The file is due at 0.1 s of a 1 s run, so the missing --vbus on is what holds it back, not the
// time. An unsent file is reported, yet the exit status stays 0.
TEST(ParadeCommandLine, FilesNotSentWhenTheRunEndsAreNamed)
{
    const std::string file = writeFile("parade-unsent.bmp", bmpfile::Make(240, 320, 24, 0, 24));
    // No cable: the device never comes up, nothing goes.
    EmuOutcome o = runEmuProcess("--time 1 --usb serial --usb-send 0.1:" + file + " " + imageFile("picture-parade-sram"));
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("serial port: " + file + " was not sent"), std::string::npos) << o.err;
}

TEST(ParadeCommandLine, BadSendAndPatternArgumentsAreUsageErrors)
{
    // Readable but no BMP image: the cases that use it are refused for their arguments, before the
    // content matters.
    const std::string file = writeFile("parade-arg.bmp", Bytes(100, 'B'));
    struct Case {
        std::string args, message;
    } cases[] = {
        {"--usb serial --usb-send 1:" + tempDir() + "no-such.bmp", "is not a file that can be read"},
        {"--usb serial --usb-send " + file, "--usb-send takes SECONDS:FILE"},
        {"--usb serial --usb-send 1:", "--usb-send takes SECONDS:FILE"},
        {"--usb serial --usb-send soon:" + file, "--usb-send takes SECONDS:FILE with SECONDS from"},
        {"--usb enumerate --usb-send 1:" + file, "--usb-send writes to the serial port of --usb serial"},
        {"--usb serial --usb-send 1:" + tempDir(), "is not a file that can be read"},
        {"--panel-png a%%.png", "takes one % and no @SECONDS"},
        {"--panel-png a%.png@3", "takes one % and no @SECONDS"},
    };
    for (const auto& c : cases) {
        EmuOutcome o = runEmuProcess("--time 1 " + c.args + " " + imageFile("picture-parade-sram"));
        EXPECT_EQ(o.status, 2) << c.args;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << c.args << ": " << o.err;
    }
}

}  // namespace
}  // namespace kv32::test
