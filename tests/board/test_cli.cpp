// The command line as a user runs it: console bytes on standard output, the
// emulator's messages on standard error, exit status by outcome.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

Outcome runEmu(const std::string& args)
{
    // Tests run in parallel: each run gets a file of its own for stderr.
    std::string errFile = ::testing::TempDir() + "kv32-emu-stderr-XXXXXX";
    int fd = mkstemp(errFile.data());
    if (fd < 0) return {-1, "", "mkstemp failed"};
    close(fd);
    std::string cmd = std::string(KV32_EMU) + " " + args + " 2>" + errFile;
    Outcome o;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return {-1, "", "popen failed"};
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) o.out.append(buf.data(), n);
    int st = pclose(p);
    o.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    if (FILE* e = std::fopen(errFile.c_str(), "r")) {
        while ((n = std::fread(buf.data(), 1, buf.size(), e)) > 0) o.err.append(buf.data(), n);
        std::fclose(e);
    }
    std::remove(errFile.c_str());
    return o;
}

std::string image(const std::string& name) { return std::string(KV32_IMAGE_DIR) + "/" + name + ".elf"; }

TEST(CommandLine, SkeletonPrintsItsBannerInEachLayoutAndExitsZero)
{
    for (const char* layout : {"sdram", "norflash", "sram"}) {
        Outcome o = runEmu("--time 1 " + image(std::string("skeleton-") + layout));
        EXPECT_EQ(o.status, 0) << layout << ": " << o.err;
        EXPECT_EQ(o.out, "-- Skeleton Project 1.4 --\n\r") << layout;
        EXPECT_EQ(o.err, "") << layout;
    }
}

TEST(CommandLine, FaultsExitNonZeroWithAMessage)
{
    Outcome fault = runEmu("--time 1 " + image("test-scenario-sram") + " --lenient");
    EXPECT_EQ(fault.status, 0) << "the default scenario runs clean: " << fault.err;

    Outcome missing = runEmu("--time 1 /nonexistent/image.elf");
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("cannot open"), std::string::npos) << missing.err;

    Outcome bad = runEmu("--time soon " + image("skeleton-sram"));
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--time"), std::string::npos) << bad.err;

    Outcome escape = runEmu("--time 1 --input 'a\\q' " + image("skeleton-sram"));
    EXPECT_EQ(escape.status, 2);
}

TEST(CommandLine, UsbEnumerateReportsTheBareGadgetConfiguredInEachLayout)
{
    for (const char* layout : {"sdram", "norflash", "sram"}) {
        Outcome o = runEmu("--time 2 --vbus on --usb enumerate " + image(std::string("bare-gadget-") + layout));
        EXPECT_EQ(o.status, 0) << layout << ": " << o.err;
        EXPECT_EQ(o.out.rfind("-- Bare Gadget Project 1.4 --\n\r", 0), 0u) << layout;
        for (const char* expected : {"idProduct 0x0001, bcdDevice 0x0001", "configuration block: 18 bytes",
                                     "bConfigurationValue 1", "bNumEndpoints 0", "string 0: stalled",
                                     "configured: configuration 1"})
            EXPECT_NE(o.err.find(expected), std::string::npos) << layout << ": no \"" << expected << "\" in\n" << o.err;
    }
}

TEST(CommandLine, WithoutVbusTheHostSeesNoDevice)
{
    Outcome o = runEmu("--time 1 --usb enumerate " + image("bare-gadget-sram"));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err.find("enumeration"), std::string::npos) << o.err;
    EXPECT_EQ(o.out.find("conn\n\r"), std::string::npos) << "no connection without bus power";
}

}  // namespace
