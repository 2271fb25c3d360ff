// The files behind the card, the SPI flash and the NAND flash under careless
// and hostile use: paths that are not regular files, runs refused after some
// of their files were named, a disk that fills while a file is made or
// written, and a file another program cuts short while the run goes on.
// A refused run (exit status 2) leaves every file as it was; a file that
// fails during the run ends it with exit status 1 and a message naming the
// file, never with a signal.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "emu_process.hpp"

namespace kv32::test {
namespace {

namespace fs = std::filesystem;

// 1 MiB of 256-byte pages with 8-byte spare areas, 16 pages a block: its file.
constexpr std::uintmax_t kNandBytes = 4096 * 264;

class BackingFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::path(tempPath("backing-")) += ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // `args` with every @NAME replaced by the path of NAME in the test's folder.
    std::string expand(std::string args) const
    {
        for (std::size_t at; (at = args.find('@')) != std::string::npos;) args.replace(at, 1, dir.string() + "/");
        return args;
    }
    std::string path(const std::string& name) const { return (dir / name).string(); }
    void write(const std::string& name, std::uintmax_t size, char fill) const
    {
        std::ofstream(dir / name, std::ios::binary) << std::string(size, fill);
    }
    static std::string contents(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Every regular file of the folder with its bytes, the others by kind.
    std::map<std::string, std::string> snapshot() const
    {
        std::map<std::string, std::string> s;
        for (const auto& e : fs::directory_iterator(dir))
            s[e.path().filename()] = e.is_regular_file() ? contents(e.path()) : e.is_fifo() ? "(fifo)" : "(other)";
        return s;
    }

    fs::path dir;
};

std::string image(const std::string& name) { return " " + imageFile(name); }

struct Refused {
    const char* name;
    std::string args;  // @NAME: a file of the test's folder
    std::string message;
};

void PrintTo(const Refused& r, std::ostream* os) { *os << r.name; }

class RefusedRun : public BackingFiles, public ::testing::WithParamInterface<Refused> {};

TEST_P(RefusedRun, EndsAtOnceAndLeavesEveryFileAsItWas)
{
    // The folder: a NAND chip's file, erased; an empty file; a FIFO; a
    // folder; a card image of a size no card has and one of 256 KiB.
    write("nand.bin", kNandBytes, '\xFF');
    write("empty.bin", 0, 0);
    write("odd.img", 1000, 0);
    write("card.img", 256 * 1024, 'C');
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    auto before = snapshot();

    const Refused& r = GetParam();
    EmuOutcome o = runEmuProcess(expand(r.args));
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_NE(o.err.find(expand(r.message)), std::string::npos) << "no \"" << expand(r.message) << "\" in\n" << o.err;
    EXPECT_EQ(o.out, "") << "nothing ran";
    EXPECT_TRUE(snapshot() == before) << "the files changed";
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, RefusedRun,
    ::testing::Values(
        // A FIFO blocked the NAND chip's creation for ever; /dev/zero was
        // taken as a chip whose every block reads bad.
        Refused{"NandFifo", "--nand 0x6E:@fifo --time 1" + image("bitcell-tester-sram"), "NAND file @fifo: not a regular file"},
        Refused{"NandDevice", "--nand 0x6E:/dev/zero --time 1" + image("bitcell-tester-sram"),
                "NAND file /dev/zero: not a regular file"},
        Refused{"NandFolder", "--nand 0x6E:@folder --time 1" + image("bitcell-tester-sram"), "NAND file @folder: not a regular file"},
        Refused{"SpiFlashFifo", "--spi-flash M25P05:@fifo --time 1" + image("spirom-tester-sram"),
                "SPI flash file @fifo: not a regular file"},
        Refused{"SpiFlashDevice", "--spi-flash M25P05:/dev/zero --time 1" + image("spirom-tester-sram"),
                "SPI flash file /dev/zero: not a regular file"},
        Refused{"SpiFlashFolder", "--spi-flash M25P05:@folder --time 1" + image("spirom-tester-sram"),
                "SPI flash file @folder: not a regular file"},
        Refused{"CardFifo", "--sd @fifo --time 1" + image("slot-tester-sram"), "card image @fifo: not a regular file"},
        Refused{"CardDevice", "--sd /dev/zero --time 1" + image("slot-tester-sram"), "card image /dev/zero: not a regular file"},
        Refused{"CardFolder", "--sd @folder --time 1" + image("slot-tester-sram"), "card image @folder: not a regular file"},
        // Block 3 was marked in the file before block 300 was refused.
        Refused{"NandBadBlockBeyondTheChip", "--nand 0x6E:@nand.bin --nand-bad 3,300 --time 1" + image("bitcell-tester-sram"),
                "the chip has blocks 0 to 255, no block 300"},
        // The chip's file was created before the image was found missing,
        // before the card and the SPI flash were refused.
        Refused{"NandFileBeforeAMissingImage", "--nand 0x6E:@new.bin --time 1 @missing.elf", "@missing.elf"},
        Refused{"SpiFlashFileBeforeAMissingImage", "--spi-flash M25P05:@new.bin --time 1 @missing.elf", "@missing.elf"},
        Refused{"EveryKindBeforeAMissingImage",
                "--sd @card.img --nand 0x6E:@nand.bin --nand-bad 3 --spi-flash M25P05:@new.bin --time 1 @missing.elf",
                "@missing.elf"},
        Refused{"EveryKindBeforeABadOption",
                "--sd @card.img --nand 0x6E:@new.bin --nand-bad 3 --spi-flash M25P05:@new2.bin --fill 256 --time 1" +
                    image("spirom-tester-sram"),
                "--fill takes a byte from 0 to 255"},
        Refused{"NandFileBeforeARefusedCard", "--nand 0x6E:@new.bin --sd @odd.img --time 1" + image("slot-tester-sram"),
                "card image @odd.img (1000 bytes) cannot be a sd2 card"},
        Refused{"NandFileBeforeARefusedSpiFlashFile",
                "--nand 0x6E:@new.bin --spi-flash M25P05:@nowhere/flash.bin --time 1" + image("spirom-tester-sram"),
                "SPI flash file @nowhere/flash.bin: cannot create: No such file or directory"},
        Refused{"SpiFlashFileBeforeARefusedNandFile",
                "--spi-flash M25P05:@new.bin --nand 0x6E:@nowhere/nand.bin --time 1" + image("spirom-tester-sram"),
                "NAND file @nowhere/nand.bin: cannot create: No such file or directory"},
        // Both devices in one new file: the second finds the first's size.
        Refused{"OneNewFileForTwoDevices", "--nand 0x6E:@new.bin --spi-flash M25P05:@new.bin --time 1" + image("spirom-tester-sram"),
                "SPI flash file @new.bin: holds 1081344 bytes, the device 65536"},
        Refused{"AnEmptyFileFilledForTheOtherDevice",
                "--nand 0x6E:@empty.bin --spi-flash M25P05:@empty.bin --time 1" + image("spirom-tester-sram"),
                "SPI flash file @empty.bin: holds 1081344 bytes, the device 65536"}),
    [](const ::testing::TestParamInfo<Refused>& i) { return std::string(i.param.name); });

// The usbredir port is taken only once the image is loaded: a port that is
// in use refuses the run before the flash files are made.
TEST_F(BackingFiles, APortInUseRefusesTheRunBeforeTheFlashFilesAreMade)
{
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const std::string port = std::to_string(ntohs(a.sin_port));

    EmuOutcome o = runEmuProcess(expand("--nand 0x6E:@nand.bin --spi-flash M25P05:@flash.bin --usbredir " + port +
                                        " --time 1" + image("bitcell-tester-sram")));
    ::close(listener);
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_NE(o.err.find("cannot listen on 127.0.0.1:" + port), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(dir / "nand.bin"));
    EXPECT_FALSE(fs::exists(dir / "flash.bin"));
}

// A file made on a disk that fills: the run is refused and the part written
// is removed (a file that was there empty stays empty), so that the next run
// does not refuse it for its size.
TEST_F(BackingFiles, AFileThatCannotBeMadeIsRefusedAndLeavesNothing)
{
    struct Case {
        std::string args, file, message;
        bool wasEmpty;
    } cases[] = {
        {"--nand 0x6E:@new.bin" + image("bitcell-tester-sram"), "new.bin", "NAND file @new.bin: cannot create: File too large", false},
        {"--nand 0x6E:@empty.bin" + image("bitcell-tester-sram"), "empty.bin", "NAND file @empty.bin: cannot create: File too large", true},
        {"--spi-flash M25P40:@new.bin" + image("spirom-tester-sram"), "new.bin",
         "SPI flash file @new.bin: cannot create: File too large", false},
    };
    for (const Case& c : cases) {
        if (c.wasEmpty) write(c.file, 0, 0);
        EmuOutcome o = EmuRun("--time 1 " + expand(c.args), 64 * 1024).finish();
        EXPECT_EQ(o.status, 2) << c.args << ": " << o.err;
        EXPECT_NE(o.err.find(expand(c.message)), std::string::npos) << o.err;
        if (c.wasEmpty) {
            EXPECT_EQ(fs::file_size(dir / c.file), 0u) << c.args;
        } else {
            EXPECT_FALSE(fs::exists(dir / c.file)) << c.args;
        }
        fs::remove(dir / c.file);
    }
}

// The program of each device that writes it from the start, on a file of
// the device's size.
struct Writer {
    const char* name;
    std::string args;      // @file: the device's file
    std::uintmax_t bytes;  // its size
    char fill;             // and its bytes at the start
    std::string what;      // what the messages call it
    std::string progress;  // a line of the program's, printed well before its end
};

void PrintTo(const Writer& w, std::ostream* os) { *os << w.name; }

const Writer kWriters[] = {
    {"Card", "--sd @file --sd-type sdhc --time 120" + image("slot-tester-sram"), 1 << 20, 0, "card image",
     "-I- Testing block [    30 -"},
    {"SpiFlash", "--spi-flash M25P40:@file --time 600" + image("spirom-tester-sram"), 512 * 1024, '\xFF', "SPI flash file",
     "-I- Programming page #100"},
    {"Nand", "--nand 0x6E:@file --time 10" + image("bitcell-tester-sram"), kNandBytes, '\xFF', "NAND file",
     "-I- Test in progress on block:     20\r"},
};

class WrittenFile : public BackingFiles, public ::testing::WithParamInterface<Writer> {};

// The part of the file that was written before it was cut short: what the
// program wrote there first (the card's passes overwrite theirs, so only the
// flash files are looked at).
void expectWrittenPartKept(const Writer& w, const std::string& kept)
{
    if (w.what == "SPI flash file") {
        // The walking one: byte j holds 1 << (j % 8), on the first 100 pages.
        for (std::size_t j = 0; j < 100 * 256; ++j)
            if (static_cast<std::uint8_t>(kept[j]) != (1u << (j & 7))) {
                ADD_FAILURE() << "byte " << j << " of the SPI flash file lost";
                return;
            }
    } else if (w.what == "NAND file") {
        // Block 0: byte i of each page holds i, the spare areas 0xFF.
        for (std::size_t j = 0; j < 16 * 264; ++j) {
            std::size_t i = j % 264;
            std::uint8_t expected = i < 256 ? static_cast<std::uint8_t>(i) : 0xFF;
            if (static_cast<std::uint8_t>(kept[j]) != expected) {
                ADD_FAILURE() << "byte " << j << " of the NAND file lost";
                return;
            }
        }
    }
}

TEST_P(WrittenFile, CutShortByAnotherProgramEndsTheRunNamingIt)
{
    // Was a bus error (exit by SIGBUS) for the flash files, which were
    // mapped, and an abort for the card image.
    const Writer& w = GetParam();
    write("file", w.bytes, w.fill);
    EmuRun run(expand(w.args));
    ASSERT_TRUE(run.waitForOutput(w.progress)) << run.finish().err;
    constexpr std::uintmax_t kKept = 64 * 1024;
    fs::resize_file(dir / "file", kKept);
    EmuOutcome o = run.finish();
    EXPECT_EQ(o.signal, 0) << "ended by signal " << o.signal;
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_NE(o.err.find(w.what + " " + path("file") + ": the file shrank to"), std::string::npos) << o.err;
    std::string kept = contents(dir / "file");
    ASSERT_GE(kept.size(), kKept);
    expectWrittenPartKept(w, kept);
}

TEST_P(WrittenFile, ThatCannotBeWrittenEndsTheRunNamingIt)
{
    // A write beyond half the file fails, as on a full disk.
    const Writer& w = GetParam();
    write("file", w.bytes, w.fill);
    EmuOutcome o = EmuRun(expand(w.args), w.bytes / 2).finish();
    EXPECT_EQ(o.signal, 0) << "ended by signal " << o.signal;
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_NE(o.err.find(w.what + " " + path("file") + ": write failed: File too large"), std::string::npos) << o.err;
}

INSTANTIATE_TEST_SUITE_P(CommandLine, WrittenFile, ::testing::ValuesIn(kWriters),
                         [](const ::testing::TestParamInfo<Writer>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace kv32::test
