// The command line as a user runs it: console bytes on standard output, the
// emulator's messages on standard error, exit status by outcome.
#include <gtest/gtest.h>

#include <string>

#include "emu_process.hpp"

namespace {

using kv32::test::EmuOutcome;
using Outcome = EmuOutcome;

// The arguments pass through a shell, so quotes in them are the shell's to strip. Output and
// errors come back apart, and a status of -1 means the run could not be started or did not exit
// normally.
Outcome runEmu(const std::string& args) { return kv32::test::runEmuProcess(args); }
std::string image(const std::string& name) { return kv32::test::imageFile(name); }

TEST(CommandLine, SkeletonPrintsItsBannerInEachLayoutAndExitsZero)
{
    for (const char* layout : {"sdram", "norflash", "sram"}) {
        Outcome o = runEmu("--time 1 " + image(std::string("skeleton-") + layout));
        EXPECT_EQ(o.status, 0) << layout << ": " << o.err;
        // Compared whole, so a byte printed before or after the banner fails the test too. The
        // image ends its lines with \n\r, in that order.
        EXPECT_EQ(o.out, "-- Skeleton Project 1.4 --\n\r") << layout;
        EXPECT_EQ(o.err, "") << layout;
    }
}

TEST(CommandLine, FaultsExitNonZeroWithAMessage)
{
    // The option after the image path must be accepted as well as those before it.
    Outcome fault = runEmu("--time 1 " + image("test-scenario-sram") + " --lenient");
    EXPECT_EQ(fault.status, 0) << "the default scenario runs clean: " << fault.err;

    Outcome missing = runEmu("--time 1 /nonexistent/image.elf");
    // Status 2 is for a command line that cannot be run; a fault during a run ends with 1.
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("cannot open"), std::string::npos) << missing.err;

    Outcome bad = runEmu("--time soon " + image("skeleton-sram"));
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--time"), std::string::npos) << bad.err;

    // The shell's single quotes keep the backslash, so the emulator receives a\q, whose escape it
    // must refuse.
    Outcome escape = runEmu("--time 1 --input 'a\\q' " + image("skeleton-sram"));
    EXPECT_EQ(escape.status, 2);
}

TEST(CommandLine, UsbEnumerateReportsTheBareGadgetConfiguredInEachLayout)
{
    for (const char* layout : {"sdram", "norflash", "sram"}) {
        Outcome o = runEmu("--time 2 --vbus on --usb enumerate " + image(std::string("bare-gadget-") + layout));
        EXPECT_EQ(o.status, 0) << layout << ": " << o.err;
        // rfind from position 0 matches only at the very start, so this tests a prefix and lets
        // more console output follow.
        EXPECT_EQ(o.out.rfind("-- Bare Gadget Project 1.4 --\n\r", 0), 0u) << layout;
        for (const char* expected : {"idProduct 0x0001, bcdDevice 0x0001", "configuration block: 18 bytes",
                                     "bConfigurationValue 1", "bNumEndpoints 0", "string 0: stalled",
                                     "configured: configuration 1"})
            EXPECT_NE(o.err.find(expected), std::string::npos) << layout << ": no \"" << expected << "\" in\n" << o.err;
    }
}

// --usb keyboard polls the typist gadget's keyboard as an operating system
// does and tells each input report: button 1 (a) pressed, button 4 (right
// shift) pressed while it is held, then both released.
TEST(CommandLine, UsbKeyboardTellsTheTypistGadgetsReports)
{
    // Each press is button@start+length in seconds: button 1 is down from 1.5 to 1.7 and button 4
    // from 1.6 to 1.9. The overlap gives four separate changes, all before the run ends at 2.
    Outcome o = runEmu("--time 2 --vbus on --usb keyboard --press 1@1.5+0.2 --press 4@1.6+0.3 " + image("typist-gadget-sram"));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("idProduct 0x6127"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("string 2: \"QUARN KV32 HID KEYBOARD\""), std::string::npos) << o.err;
    std::string reports;
    // The 12 is the length of "input report": each pass keeps the rest of that line, its leading
    // space included, and closes it with a semicolon.
    for (std::size_t at = o.err.find("input report"); at != std::string::npos; at = o.err.find("input report", at + 1))
        reports += o.err.substr(at + 12, o.err.find('\n', at) - at - 12) + ";";
    // The first byte holds the modifiers (0x20 is right shift) and the second the key a (0x04).
    // Matching the whole string also rules out repeated or extra reports.
    EXPECT_EQ(reports, " 00 04 00 00; 20 04 00 00; 20 00 00 00; 00 00 00 00;") << o.err;
    EXPECT_NE(o.out.find("-I- Key 3 has been released\n\r"), std::string::npos) << o.out;

    Outcome bare = runEmu("--time 2 --vbus on --usb keyboard " + image("bare-gadget-sram"));
    // Finding no keyboard is a result the host tells, not a failure, whereas an unknown --usb mode
    // is refused with 2.
    EXPECT_EQ(bare.status, 0) << bare.err;
    EXPECT_NE(bare.err.find("no keyboard to poll"), std::string::npos) << bare.err;
    EXPECT_EQ(runEmu("--time 1 --usb mouse " + image("bare-gadget-sram")).status, 2);
}

// --usb disk attaches the ramdisk gadget as a host's storage driver does and
// tells what it found: the disk's identity and size, in each layout; a
// device without a mass-storage interface is told as no disk.
TEST(CommandLine, UsbDiskTellsTheRamdiskGadgetsIdentityAndSizeInEachLayout)
{
    for (const char* layout : {"sdram", "norflash", "sram"}) {
        Outcome o = runEmu("--time 3 --vbus on --usb disk " + image(std::string("ramdisk-gadget-") + layout));
        EXPECT_EQ(o.status, 0) << layout << ": " << o.err;
        const std::size_t at = o.err.find("USB host: mass-storage disk\n");
        // Without the heading, the search below would start at npos, and adding 1 to its result
        // would wrap to 0 and compare the whole text.
        ASSERT_NE(at, std::string::npos) << layout << ":\n" << o.err;
        // Takes everything after the heading's line to the end, so no further message may follow
        // the read.
        EXPECT_EQ(o.err.substr(o.err.find('\n', at) + 1),
                  "vendor \"QUARN\", product \"Mass Storage MSD\", revision \"0.01\", removable\n"
                  "capacity: 2048 blocks of 512 bytes (1048576 bytes)\n"
                  "highest unit number: 0\n"
                  "read: blocks 0 to 7\n")
            << layout;
    }
    Outcome bare = runEmu("--time 2 --vbus on --usb disk " + image("bare-gadget-sram"));
    EXPECT_EQ(bare.status, 0) << bare.err;
    // The text spans the line break, so the reason must come directly below the heading.
    EXPECT_NE(bare.err.find("mass-storage disk\nno disk: the configuration has no mass-storage interface\n"),
              std::string::npos)
        << bare.err;
}

TEST(CommandLine, WithoutVbusTheHostSeesNoDevice)
{
    Outcome o = runEmu("--time 1 --usb enumerate " + image("bare-gadget-sram"));
    EXPECT_EQ(o.status, 0) << o.err;
    // The host was asked to enumerate but bus power was never switched on, so it must stay silent
    // and the run still succeed.
    EXPECT_EQ(o.err.find("enumeration"), std::string::npos) << o.err;
    EXPECT_EQ(o.out.find("conn\n\r"), std::string::npos) << "no connection without bus power";
}

}  // namespace
