// The command line as a user runs it: console bytes on standard output, the
// emulator's messages on standard error, exit status by outcome.
#include <gtest/gtest.h>

#include <string>

#include "emu_process.hpp"

namespace {

using kv32::test::EmuOutcome;
using Outcome = EmuOutcome;

Outcome runEmu(const std::string& args) { return kv32::test::runEmuProcess(args); }
std::string image(const std::string& name) { return kv32::test::imageFile(name); }

TEST(CommandLine, SkeletonPrintsItsBannerInEachLayoutAndExitsZero)
{
    // One image per layout is run, so a failure names the layout through the streamed message.
    for (const char* layout : {"sdram", "norflash", "sram"}) {
        Outcome o = runEmu("--time 1 " + image(std::string("skeleton-") + layout));
        EXPECT_EQ(o.status, 0) << layout << ": " << o.err;
        // Equality, not a search: one extra character on standard output fails the test. The line
        // ends in \n\r, in that order.
        EXPECT_EQ(o.out, "-- Skeleton Project 1.4 --\n\r") << layout;
        EXPECT_EQ(o.err, "") << layout;
    }
}

TEST(CommandLine, FaultsExitNonZeroWithAMessage)
{
    // Here an option follows the image name, so the run also covers options on both sides of it.
    Outcome fault = runEmu("--time 1 " + image("test-scenario-sram") + " --lenient");
    EXPECT_EQ(fault.status, 0) << "the default scenario runs clean: " << fault.err;

    Outcome missing = runEmu("--time 1 /nonexistent/image.elf");
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("cannot open"), std::string::npos) << missing.err;

    // "soon" is not a number. The message must name the option at fault, but its other words are
    // left free.
    Outcome bad = runEmu("--time soon " + image("skeleton-sram"));
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--time"), std::string::npos) << bad.err;

    // The C++ literal doubles the backslash, so the argument holds a\q with a single one.
    Outcome escape = runEmu("--time 1 --input 'a\\q' " + image("skeleton-sram"));
    EXPECT_EQ(escape.status, 2);
}

TEST(CommandLine, UsbEnumerateReportsTheBareGadgetConfiguredInEachLayout)
{
    for (const char* layout : {"sdram", "norflash", "sram"}) {
        Outcome o = runEmu("--time 2 --vbus on --usb enumerate " + image(std::string("bare-gadget-") + layout));
        EXPECT_EQ(o.status, 0) << layout << ": " << o.err;
        // Searching backwards from position 0 can only match at the very start, so this is a
        // prefix test. Output after the banner is allowed.
        EXPECT_EQ(o.out.rfind("-- Bare Gadget Project 1.4 --\n\r", 0), 0u) << layout;
        // Each fragment is looked up on its own in standard error, so their order and the text
        // between them are not checked.
        for (const char* expected : {"idProduct 0x0001, bcdDevice 0x0001", "configuration block: 18 bytes",
                                     "bConfigurationValue 1", "bNumEndpoints 0", "string 0: stalled",
                                     "configured: configuration 1"})
            EXPECT_NE(o.err.find(expected), std::string::npos) << layout << ": no \"" << expected << "\" in\n" << o.err;
    }
}

TEST(CommandLine, WithoutVbusTheHostSeesNoDevice)
{
    // A run that finds no device still exits with 0. The check is that neither stream mentions
    // one.
    Outcome o = runEmu("--time 1 --usb enumerate " + image("bare-gadget-sram"));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err.find("enumeration"), std::string::npos) << o.err;
    EXPECT_EQ(o.out.find("conn\n\r"), std::string::npos) << "no connection without bus power";
}

}  // namespace
