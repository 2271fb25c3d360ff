// The ramdisk-gadget program through the USB host model's mass-storage
// helper, as a host's storage driver drives it: the attach sequence right
// after configuration (GET MAX LUN first) in each layout, a disk of 2048
// blocks that keeps what is written at 0x20010000 + 512 x block; the
// thirteen cases of host and device expectations; reset recovery after
// each kind of trouble; the sense data after each kind of failure; the
// class requests; a host that goes away in the middle of a command; and a
// seeded loop of random wrappers and class requests.
#include <functional>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "board_fixture.hpp"
#include "usb/usb_classes.hpp"
#include "usb/usb_host.hpp"

namespace kv32::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The value USBD_GetState is expected to return once the host has set the configuration.
constexpr std::uint32_t kConfigured = 5;
constexpr std::uint32_t kDiskBase = 0x20010000;
// 0x100000 bytes make 2048 blocks of 512. The last, block 2047, starts at 0x2010FE00, and
// 0x20110000 is the first address past the disk.
constexpr std::uint32_t kDiskSize = 0x100000;
constexpr std::uint32_t kBlock = 512;

const std::string kBanner = "-- Ramdisk Gadget Project 1.4 --\n\r";
// Compared character for character, so a changed or additional start-up trace makes start() and
// the attach test fail. The "Conn " that follows is left out because start() waits for it as the
// sign that the device has connected.
const std::string kStartup = kBanner + "I: Sdram init\n\rI: LUN init\n\r1 medias defined\n\rI: MSD init\n\r"
                                       "MSDReset USBD_Init\n\rVBus configuration\n\rconn\n\r";

// The i / 512 term tells blocks apart. Since 512 * 31 is a multiple of 256, the bytes would
// otherwise repeat in every block and a swapped block would go unnoticed. With seed 7 the first
// three blocks start with 7, 8 and 9.
Bytes pattern(std::size_t n, unsigned seed)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; i++) b[i] = static_cast<std::uint8_t>(seed + i * 31 + i / 512);
    return b;
}

// Block address and count go high byte first, into bytes 2 to 5 and 7 to 8. Block 2047 becomes 00
// 00 07 FF. Nothing is range-checked, so tests can build commands that run past the end of the
// disk.
Bytes rw10(std::uint8_t code, std::uint32_t block, std::uint16_t blocks)
{
    return {code, 0, std::uint8_t(block >> 24), std::uint8_t(block >> 16), std::uint8_t(block >> 8), std::uint8_t(block),
            0, std::uint8_t(blocks >> 8), std::uint8_t(blocks), 0};
}

// Has no data phase, which makes it both the probe for a working device and the payload of the
// hand-made wrappers.
const Bytes kTestUnitReady = {0x00, 0, 0, 0, 0, 0};

// A test must call start() before anything else here, because host and disk are null until then.
// The tests keep positions in the console text and look only at what was printed after them.
class RamdiskGadgetTest : public BoardTest {
protected:
    // Boots, plugs the cable in and lets the host enumerate the device; the
    // host's first class request or command follows at once.
    void start(const std::string& layout)
    {
        // The layout completes the image name, so "sram" boots "ramdisk-gadget-sram".
        boot("ramdisk-gadget-" + layout);
        b().setVbus(true);
        host = std::make_unique<UsbHost>(b());
        expectText(kStartup + "Conn ", seconds(1));
        runOk(ms(1));  // the pull-up goes on after the connection trace
        Enumeration e = host->enumerateSync();
        // A failed assertion returns from start() alone, not from the test. Callers therefore wrap
        // the call in ASSERT_NO_FATAL_FAILURE, or they would go on with a null disk.
        ASSERT_TRUE(e.configured) << e.report() << "console: " << console();
        enumeration = e;
        disk = std::make_unique<MassStorageHost>(*host, e.configuration);
    }

    const std::string& console() { return b().terminal().transcript(); }
    // Keeps failure messages readable after long runs. A transcript of 15000 characters is shown
    // from position 3000, one of 12000 or fewer in full.
    std::string consoleTail() { return console().substr(console().size() > 12000 ? console().size() - 12000 : 0); }

    // A command that must pass with its own tag: what a host sends to see
    // that the device answers again.
    void expectAnswered(const std::string& after)
    {
        MassStorageResult r = disk->testUnitReady();
        ASSERT_TRUE(r.csw.valid()) << after << ": no status for TEST UNIT READY\nconsole: " << consoleTail();
        // A status left over from an earlier command could be valid and report success. The tag is
        // what gives it away.
        EXPECT_EQ(r.csw.tag, disk->lastTag()) << after << ": the status of another command";
        EXPECT_EQ(r.csw.code, 0) << after;
    }

    // The sense key and additional sense code REQUEST SENSE returns.
    std::pair<int, int> sense()
    {
        MassStorageResult r = disk->requestSense(18);
        EXPECT_TRUE(r.csw.valid() && r.csw.code == 0) << "REQUEST SENSE failed\nconsole: " << consoleTail();
        // Byte 12 is read below, so at least 13 bytes are needed. The pair {-1, -1} matches none
        // of the expected results, so a short answer fails the comparison.
        if (r.data.data.size() < 13) return {-1, -1};
        // The key is the low half of byte 2. With byte 2 at 0x05 and byte 12 at 0x24 the result is
        // {5, 0x24}.
        return {r.data.data[2] & 0x0F, r.data.data[12]};
    }

    // Whether an endpoint is halted, as GET_STATUS tells.
    bool halted(const UsbEndpointInfo& ep)
    {
        // Recipient 2 addresses an endpoint, and bit 0 of the two-byte answer is its halt flag. A
        // request that fails or returns another size reads as not halted.
        ControlResult r = host->controlSync(SetupPacket::getStatus(2, ep.address), {}, ms(100));
        return r.status == UsbStatus::Ok && r.data.size() == 2 && (r.data[0] & 1) != 0;
    }

    std::unique_ptr<UsbHost> host;
    // Built on *host, so it is declared after it and destroyed before it. It is replaced after a
    // new enumeration.
    std::unique_ptr<MassStorageHost> disk;
    Enumeration enumeration;
};

// ---------------------------------------------------------------- attach

class RamdiskGadgetLayouts : public RamdiskGadgetTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RamdiskGadgetLayouts, AttachesAsADiskOfTwoThousandBlocksThatKeepsWhatIsWritten)
{
    ASSERT_NO_FATAL_FAILURE(start(GetParam()));
    EXPECT_EQ(console().substr(0, kStartup.size()), kStartup);
    const Bytes& d = enumeration.deviceDescriptor;
    ASSERT_EQ(d.size(), 18u);
    // The product id is stored low byte first, so the bytes are 0x29 and 0x61.
    EXPECT_EQ(d[10] | d[11] << 8, 0x6129);
    // Asserted rather than expected, because strings[2] is read next.
    ASSERT_EQ(enumeration.strings.size(), 4u) << enumeration.report();
    EXPECT_EQ(enumeration.strings[2].text, "QUARN KV32 MSD");

    // GET MAX LUN straight after SET_CONFIGURATION, then the commands.
    MassStorageDisk disk0 = disk->attach();
    ASSERT_TRUE(disk0.attached) << disk0.failure << "\nconsole: " << console();
    EXPECT_EQ(disk0.maxLun, 0);
    EXPECT_EQ(disk0.vendor, "QUARN");
    EXPECT_EQ(disk0.product, "Mass Storage MSD");
    EXPECT_EQ(disk0.revision, "0.01");
    EXPECT_TRUE(disk0.removable);
    // This byte counts what follows it in the inquiry data: 31 more after the first 5 gives 36
    // bytes.
    EXPECT_EQ(disk0.inquiry[4], 31);
    EXPECT_EQ(disk0.blocks, 2048u);
    EXPECT_EQ(disk0.blockSize, kBlock);
    EXPECT_FALSE(disk0.writeProtected);
    // Ties what the host read to the memory at kDiskBase. A disk served from another address could
    // still pass the checks on names and sizes.
    EXPECT_EQ(disk0.firstBlocks, b().readBytes(kDiskBase, 8 * kBlock));
    EXPECT_EQ(b().call("USBD_GetState", {}), kConfigured);

    // Three blocks across the 255/256 boundary of the block address's low byte.
    const Bytes data = pattern(3 * kBlock, 7);
    MassStorageResult w = disk->write10(255, data);
    ASSERT_TRUE(w.csw.valid()) << console();
    EXPECT_EQ(w.csw.code, 0);
    EXPECT_EQ(w.csw.residue, 0u);
    // Memory is checked before reading back. A wrong address used alike by write and read would
    // otherwise cancel out. Block 255 starts at 0x20010000 + 0x1FE00 = 0x2002FE00.
    EXPECT_EQ(b().readBytes(kDiskBase + 255 * kBlock, data.size()), data);
    MassStorageResult r = disk->read10(255, 3);
    ASSERT_TRUE(r.csw.valid());
    EXPECT_EQ(r.csw.code, 0);
    EXPECT_EQ(r.data.data, data);
    // The host helper numbers its commands in sequence, and no other command was sent between
    // these two.
    EXPECT_EQ(r.csw.tag, w.csw.tag + 1);
}

// Each value runs the attach test once, on the image of that name.
INSTANTIATE_TEST_SUITE_P(Layouts, RamdiskGadgetLayouts, ::testing::Values("sdram", "norflash", "sram"));

// The device is configured when SET_CONFIGURATION arrives, but its
// configuration hook runs only at the status stage; a host that holds that
// stage lets the main loop poll the transport in between. The command the
// host sends right after the status stage is the first one answered, with
// its own tag and nothing before it: on a device configured for the first
// time, and on one configured again while it was waiting for a wrapper or
// in the middle of a command whose data and status the host left unread.
TEST_F(RamdiskGadgetTest, TheFirstCommandAfterAHeldConfigurationStatusStageIsAnswered)
{
    for (const double hold : {0.5, 2.0, 5.0, 20.0}) {
        SCOPED_TRACE("status stage held " + std::to_string(hold) + " ms");
        disk.reset();
        host.reset();
        boot("ramdisk-gadget-sram");
        b().setVbus(true);
        host = std::make_unique<UsbHost>(b());
        expectText(kStartup + "Conn ", seconds(1));
        runOk(ms(1));
        host->statusStageHold = [hold](const SetupPacket& s) { return s.bRequest == 9 ? ms(hold) : 0; };
        Enumeration e = host->enumerateSync();
        ASSERT_TRUE(e.configured) << e.report();
        disk = std::make_unique<MassStorageHost>(*host, e.configuration);
        struct Round {
            const char* name;
            bool configureAgain;
            bool inquiryPending;  // its data and status left unread
        };
        const Round rounds[] = {{"first configuration", false, false},
                                {"configured again", true, false},
                                {"configured again in an INQUIRY", true, true}};
        for (const Round& round : rounds) {
            SCOPED_TRACE(round.name);
            const std::size_t mark = console().size();
            if (round.inquiryPending)
                disk->sendCbw(MassStorageHost::cbw(0x5151, 36, true, 0, {0x12, 0, 0, 0, 36, 0}));
            if (round.configureAgain) {
                runOk(ms(10));
                const Picos start = b().now();
                ASSERT_EQ(host->controlSync(SetupPacket::setConfiguration(1)).status, UsbStatus::Ok);
                EXPECT_GE(b().now() - start, ms(hold)) << "the status stage was not held";
            }
            MassStorageResult ready = disk->testUnitReady();
            ASSERT_TRUE(ready.csw.valid()) << "no status\nconsole: " << consoleTail();
            EXPECT_EQ(ready.csw.tag, disk->lastTag()) << "console: " << console().substr(mark);
            EXPECT_EQ(ready.csw.code, 0);
            EXPECT_FALSE(ready.csw.stalled) << "console: " << console().substr(mark);
            MassStorageResult read = disk->read10(5, 1);
            ASSERT_TRUE(read.csw.valid());
            EXPECT_EQ(read.csw.tag, disk->lastTag());
            EXPECT_EQ(read.data.data, b().readBytes(kDiskBase + 5 * kBlock, kBlock));
        }
    }
}

// ---------------------------------------------------------------- the thirteen cases

TEST_F(RamdiskGadgetTest, ThirteenCasesOfHostAndDeviceExpectations)
{
    ASSERT_NO_FATAL_FAILURE(start("sram"));
    struct Case {
        const char* name;
        Bytes command;
        std::uint32_t length;  // H
        bool in;
        std::size_t received;  // bytes the host receives
        bool dataStalled;      // the data phase ended with a stall
        bool statusStalled;    // bulk IN stalled before the status wrapper
        std::uint8_t code;
        std::uint32_t residue;
        int writtenBlock;   // first block the host's data lands in (-1: none)
        int writtenBlocks;  // how many
        int untouchedBlock; // a block the command must leave alone (-1: none)
    };
    const Case cases[] = {
        {"1 Hn = Dn: TEST UNIT READY", kTestUnitReady, 0, false, 0, false, false, 0, 0, -1, 0, -1},
        {"2 Hn < Di: INQUIRY without data", {0x12, 0, 0, 0, 36, 0}, 0, false, 0, false, false, 2, 0, -1, 0, -1},
        {"2 Hn < Di: READ CAPACITY(10) without data", {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, false, 0, false, false, 2, 0, -1, 0, -1},
        {"3 Hn < Do: WRITE(10) without data", rw10(0x2A, 100, 1), 0, false, 0, false, false, 2, 0, -1, 0, 100},
        {"4 Hi > Dn: TEST UNIT READY expecting data in", kTestUnitReady, 64, true, 0, true, false, 0, 64, -1, 0, -1},
        {"5 Hi > Di: READ CAPACITY(10) of 64", {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 64, true, 8, false, true, 0, 56, -1, 0, -1},
        {"6 Hi = Di: READ(10) of 2 blocks", rw10(0x28, 0, 2), 1024, true, 1024, false, false, 0, 0, -1, 0, -1},
        {"7 Hi < Di: READ(10) of 2 blocks, one expected", rw10(0x28, 0, 2), 512, true, 512, false, false, 2, 0, -1, 0, -1},
        {"7 Hi < Di: READ(10) of 2 blocks, 1000 expected", rw10(0x28, 0, 2), 1000, true, 512, true, false, 2, 488, -1, 0, -1},
        {"8 Hi <> Do: WRITE(10) with data in", rw10(0x2A, 101, 1), 512, true, 0, true, false, 2, 0, -1, 0, 101},
        {"9 Ho > Dn: TEST UNIT READY with 64 bytes out", kTestUnitReady, 64, false, 0, false, false, 0, 64, -1, 0, -1},
        {"10 Ho <> Di: MODE SENSE(6) with 4 bytes out", {0x1A, 0, 0x3F, 0, 4, 0}, 4, false, 0, false, false, 2, 0, -1, 0, -1},
        {"10 Ho <> Di: INQUIRY with 36 bytes out", {0x12, 0, 0, 0, 36, 0}, 36, false, 0, false, false, 2, 0, -1, 0, -1},
        {"11 Ho > Do: WRITE(10) of 1 block, 1000 out", rw10(0x2A, 102, 1), 1000, false, 0, false, false, 0, 488, 102, 1, 103},
        {"12 Ho = Do: WRITE(10) of 2 blocks", rw10(0x2A, 104, 2), 1024, false, 0, false, false, 0, 0, 104, 2, -1},
        {"13 Ho < Do: WRITE(10) of 2 blocks, 700 out", rw10(0x2A, 106, 2), 700, false, 0, false, false, 2, 188, 106, 1, 107},
        {"READ(10) of 2 blocks from the last", rw10(0x28, 2047, 2), 1024, true, 0, true, false, 1, 1024, -1, 0, -1},
        {"WRITE(10) of 2 blocks from the last", rw10(0x2A, 2047, 2), 1024, false, 0, false, false, 1, 1024, -1, 0, 2047},
        {"5 Hi > Di: READ(10) of 2 blocks from the last, 2048 expected", rw10(0x28, 2047, 2), 2048, true, 0, true, true, 1, 2048, -1, 0, -1},
        {"11 Ho > Do: WRITE(10) of 2 blocks from the last, 2048 out", rw10(0x2A, 2047, 2), 2048, false, 0, false, false, 1, 2048, -1, 0, 2047},
        {"unknown command with data out", {0xA0, 0, 0, 0, 0, 0}, 100, false, 0, false, false, 1, 100, -1, 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes untouched =
            c.untouchedBlock < 0 ? Bytes{} : b().readBytes(kDiskBase + c.untouchedBlock * kBlock, kBlock);
        const Bytes out = c.in ? Bytes{} : pattern(c.length, c.length);
        MassStorageResult r = disk->command(c.command, c.length, c.in, out);
        ASSERT_TRUE(r.csw.valid()) << console();
        EXPECT_EQ(r.csw.tag, disk->lastTag());
        EXPECT_EQ(r.data.data.size(), c.received);
        EXPECT_EQ(r.dataStalled, c.dataStalled);
        EXPECT_EQ(r.csw.stalled, c.statusStalled);
        EXPECT_EQ(r.csw.code, c.code);
        EXPECT_EQ(r.csw.residue, c.residue);
        if (!c.in && c.length > 0) EXPECT_EQ(r.data.transferred, c.length) << "the host's data was not all taken";
        if (c.writtenBlock >= 0)
            EXPECT_EQ(b().readBytes(kDiskBase + c.writtenBlock * kBlock, c.writtenBlocks * kBlock),
                      Bytes(out.begin(), out.begin() + c.writtenBlocks * kBlock));
        if (c.untouchedBlock >= 0)
            EXPECT_EQ(b().readBytes(kDiskBase + c.untouchedBlock * kBlock, kBlock), untouched) << "written";
        EXPECT_FALSE(halted(disk->bulkOut()));
        EXPECT_FALSE(halted(disk->bulkIn()));
        // After a phase error a host recovers; otherwise the next command
        // goes straight on.
        if (c.code == 2) ASSERT_TRUE(disk->resetRecovery());
        ASSERT_NO_FATAL_FAILURE(expectAnswered(c.name));
    }
}

// ---------------------------------------------------------------- reset recovery

TEST_F(RamdiskGadgetTest, RejectedWrappersStallBothEndpointsUntilTheClassReset)
{
    ASSERT_NO_FATAL_FAILURE(start("sram"));
    // A full wrapper has 31 bytes. Cutting it to 30 leaves its fields intact, so the size is the
    // one thing wrong with it.
    Bytes shortWrapper = MassStorageHost::cbw(7, 0, false, 0, kTestUnitReady);
    shortWrapper.resize(30);
    // Taken before sending, so that the wait below cannot be satisfied by older console text.
    std::size_t mark = console().size();
    // The transfer itself succeeds. The device judges the wrapper after receiving it, so the
    // rejection shows in the halts that follow.
    ASSERT_EQ(disk->sendCbw(shortWrapper).status, UsbStatus::Ok);
    expectText("W: MSDDriver_StateMachine: Invalid CBW (too short or too long)\n\r", ms(50), mark);
    EXPECT_EQ(host->inSync(disk->bulkIn().number(), 13, ms(50)).status, UsbStatus::Stall) << "a status was sent";
    // The halts are answered but stay until the class reset.
    EXPECT_EQ(disk->clearHalt(disk->bulkIn()).status, UsbStatus::Ok);
    EXPECT_EQ(disk->clearHalt(disk->bulkOut()).status, UsbStatus::Ok);
    EXPECT_TRUE(halted(disk->bulkIn()));
    EXPECT_TRUE(halted(disk->bulkOut()));
    // A well-formed wrapper is refused as well while the OUT endpoint is halted.
    EXPECT_EQ(disk->sendCbw(MassStorageHost::cbw(8, 0, false, 0, kTestUnitReady)).status, UsbStatus::Stall);
    ASSERT_EQ(disk->reset().status, UsbStatus::Ok);
    // The reset does not lift the halts by itself. It lets the two clear-halt requests that follow
    // take effect, which is why recovery needs all three steps in this order.
    EXPECT_TRUE(halted(disk->bulkIn())) << "the class reset cleared a halt";
    ASSERT_EQ(disk->clearHalt(disk->bulkIn()).status, UsbStatus::Ok);
    ASSERT_EQ(disk->clearHalt(disk->bulkOut()).status, UsbStatus::Ok);
    EXPECT_FALSE(halted(disk->bulkIn()));
    EXPECT_FALSE(halted(disk->bulkOut()));
    ASSERT_NO_FATAL_FAILURE(expectAnswered("reset recovery"));
}

TEST_F(RamdiskGadgetTest, EveryResetRecoveryLeavesTheDeviceAnswering)
{
    ASSERT_NO_FATAL_FAILURE(start("sram"));
    // Starts from a correct wrapper and spoils one property. The signature goes in low byte first,
    // 0x43425355 as 55 53 42 43, and byte 14 is the command length. Resizing comes last: 30 drops
    // the final byte, 32 adds a zero.
    auto wrapper = [](std::size_t size, std::uint32_t signature, std::uint8_t commandLength) {
        Bytes w = MassStorageHost::cbw(0x55, 0, false, 0, kTestUnitReady);
        w[0] = std::uint8_t(signature), w[1] = std::uint8_t(signature >> 8);
        w[2] = std::uint8_t(signature >> 16), w[3] = std::uint8_t(signature >> 24);
        w[14] = commandLength;
        w.resize(size);
        return w;
    };
    struct Trouble {
        const char* name;
        // Runs when the loop reaches the entry, not when the table is built, so each trouble
        // starts from the device the previous recovery left.
        std::function<void()> cause;
        const char* message;  // what the device says, or ""
    };
    const Trouble troubles[] = {
        {"a wrapper of 30 bytes", [&] { disk->sendCbw(wrapper(30, 0x43425355, 6)); },
         "Invalid CBW (too short or too long)"},
        {"a wrapper of 32 bytes", [&] { disk->sendCbw(wrapper(32, 0x43425355, 6)); },
         "Invalid CBW (too short or too long)"},
        {"a bad signature", [&] { disk->sendCbw(wrapper(31, 0x43425356, 6)); }, "Invalid CBW (Bad signature)"},
        {"a command length of 0", [&] { disk->sendCbw(wrapper(31, 0x43425355, 0)); }, "Invalid CBW (command length 0)"},
        {"a command length of 17", [&] { disk->sendCbw(wrapper(31, 0x43425355, 17)); },
         "Invalid CBW (command length 17)"},
        {"a phase error", [&] { disk->command({0x12, 0, 0, 0, 36, 0}, 0, false); }, "Case 2"},
        {"the middle of a READ(10)",
         [&] {
             // The host asks for 8192 bytes and reads 1536, leaving the device in the middle of
             // its data phase when the reset comes.
             disk->sendCbw(MassStorageHost::cbw(0x66, 16 * kBlock, true, 0, rw10(0x28, 0, 16)));
             host->inSync(disk->bulkIn().number(), 3 * kBlock, ms(200));
         },
         "Read(10) "},
        {"the middle of a WRITE(10)",
         [&] {
             // Announces 2048 bytes but sends 576: one complete block and the first 64 bytes of
             // the second.
             disk->sendCbw(MassStorageHost::cbw(0x67, 4 * kBlock, false, 0, rw10(0x2A, 200, 4)));
             host->outSync(disk->bulkOut().number(), pattern(kBlock + 64, 3), false, ms(200));
         },
         "Write(10) "},
        {"a failed command's status not yet read",
         [&] { disk->sendCbw(MassStorageHost::cbw(0x68, 0, false, 0, {0xA0, 0, 0, 0, 0, 0})); },
         "Unknown command 0xA0"},
        {"nothing: the device waits for a wrapper", [] {}, ""},
        {"a recovery just made", [&] { disk->resetRecovery(); }, ""},
    };
    for (const auto& t : troubles) {
        SCOPED_TRACE(t.name);
        const std::size_t mark = console().size();
        t.cause();
        // Waiting for the device's own message makes sure the trouble has been reached before
        // recovery starts. An empty text skips the wait.
        if (*t.message) expectText(t.message, ms(100), mark);
        runOk(ms(5));
        ASSERT_TRUE(disk->resetRecovery());
        ASSERT_NO_FATAL_FAILURE(expectAnswered(t.name));
        // The probe before this moves no data, so a read also exercises the bulk IN data phase.
        // The expected bytes come from memory because this test does not write blocks 300 and 301.
        MassStorageResult r = disk->read10(300, 2);
        ASSERT_TRUE(r.csw.valid());
        EXPECT_EQ(r.csw.tag, disk->lastTag());
        EXPECT_EQ(r.data.data, b().readBytes(kDiskBase + 300 * kBlock, 2 * kBlock));
    }
}

// A host that gives a command up and recovers a moment later: whatever the
// device was doing when the class reset came (the wrapper still in the
// port's bank, in a step of the command, about to halt an endpoint, sending
// its data or its status), after the whole recovery the next wrapper is the
// next command answered, and nothing of the old command reaches the host.
// The pause between the abandoned command (or the end of the data the host
// took or gave) and the recovery sweeps 0 to 15 ms in steps of 0.05 ms (the
// device, tracing on its console, takes some 13 ms to get through a
// command, so the reset lands in every part of it), on one board per layout
// and kind of abandoned command.
struct Abandoned {
    const char* label;  // in the test's name
    const char* name;
    // Sends the command and as much of its data phase as the host takes.
    std::function<void(MassStorageHost&, UsbHost&, std::uint32_t tag)> start;
    // Traces of the device's progress through the command: the sweep must
    // bring the reset in both before and after each has been printed, or it
    // does not reach every part of the command. (A READ(10) or WRITE(10)
    // the host left half done waits for it in its block transfer, where
    // every pause finds it.)
    std::vector<std::string> landsAround;
};

const Abandoned kAbandoned[] = {
    {"TestUnitReady", "TEST UNIT READY, status unread",
     [](MassStorageHost& disk, UsbHost&, std::uint32_t tag) { disk.sendCbw(MassStorageHost::cbw(tag, 0, false, 0, kTestUnitReady)); },
     {"Rd 31 ", "---", "TstUnitRdy ", "SendCSW "}},
    {"Inquiry", "INQUIRY, data and status unread",
     [](MassStorageHost& disk, UsbHost&, std::uint32_t tag) {
         disk.sendCbw(MassStorageHost::cbw(tag, 36, true, 0, {0x12, 0, 0, 0, 36, 0}));
     },
     {"Rd 31 ", "---", "Inquiry ", "Write2(36) "}},
    {"HalfReadRead10", "READ(10) of 4 blocks, 1.5 read",
     [](MassStorageHost& disk, UsbHost& host, std::uint32_t tag) {
         disk.sendCbw(MassStorageHost::cbw(tag, 4 * kBlock, true, 0, rw10(0x28, 40, 4)));
         host.inSync(disk.bulkIn().number(), 3 * kBlock / 2, ms(100));
     },
     {}},
    {"HalfSentWrite10", "WRITE(10) of 4 blocks, 1.5 sent",
     [](MassStorageHost& disk, UsbHost& host, std::uint32_t tag) {
         disk.sendCbw(MassStorageHost::cbw(tag, 4 * kBlock, false, 0, rw10(0x2A, 600, 4)));
         host.outSync(disk.bulkOut().number(), pattern(3 * kBlock / 2, tag), false, ms(100));
     },
     {}},
    {"UnknownCommand", "an unknown command, status unread",
     [](MassStorageHost& disk, UsbHost&, std::uint32_t tag) {
         disk.sendCbw(MassStorageHost::cbw(tag, 0, false, 0, {0xA0, 0, 0, 0, 0, 0}));
     },
     {"Rd 31 ", "---", "Unknown command 0xA0\n\r"}},
    {"ShortWrapper", "a wrapper of 30 bytes",
     [](MassStorageHost& disk, UsbHost&, std::uint32_t tag) {
         Bytes w = MassStorageHost::cbw(tag, 0, false, 0, kTestUnitReady);
         w.resize(30);
         disk.sendCbw(w);
     },
     {"Rd 30 ", "---", "Invalid CBW (too short or too long)\n\r"}},
};

// One board layout and one kind of abandoned command (an index of kAbandoned).
struct SweepCase {
    const char* layout;
    int kind;
};

void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.layout << ", " << kAbandoned[c.kind].name; }

std::vector<SweepCase> sweepCases()
{
    std::vector<SweepCase> cases;
    for (const char* layout : {"sdram", "norflash", "sram"})
        for (int kind = 0; kind < static_cast<int>(std::size(kAbandoned)); kind++) cases.push_back({layout, kind});
    return cases;
}

class RamdiskGadgetRecoverySweep : public RamdiskGadgetTest, public ::testing::WithParamInterface<SweepCase> {};

TEST_P(RamdiskGadgetRecoverySweep, TheCommandAfterARecoveryIsAnsweredWhateverThePause)
{
    const Abandoned& abandoned = kAbandoned[GetParam().kind];
    ASSERT_NO_FATAL_FAILURE(start(GetParam().layout));
    ASSERT_TRUE(disk->attach(1).attached);
    std::vector<bool> before(abandoned.landsAround.size()), after(abandoned.landsAround.size());
    for (int step = 0; step <= 300; step++) {
        const double pause = 0.05 * step;
        SCOPED_TRACE(std::string(abandoned.name) + ", recovery " + std::to_string(pause) + " ms after");
        const std::size_t mark = console().size();
        abandoned.start(*disk, *host, 0xAB000000u + step);
        runOk(ms(pause));
        ASSERT_TRUE(disk->resetRecovery()) << "console: " << console().substr(mark);
        // What the device had printed of the command when the reset came.
        const std::size_t reset = console().find("NewReq Rst ", mark);
        ASSERT_NE(reset, std::string::npos) << "console: " << console().substr(mark);
        const std::string progress = console().substr(mark, reset - mark);
        for (std::size_t i = 0; i < abandoned.landsAround.size(); i++)
            (progress.find(abandoned.landsAround[i]) == std::string::npos ? before : after)[i] = true;

        MassStorageResult ready = disk->testUnitReady();
        ASSERT_TRUE(ready.csw.valid()) << "no status for TEST UNIT READY\nconsole: " << console().substr(mark);
        EXPECT_EQ(ready.csw.tag, disk->lastTag()) << "the status of another command\nconsole: " << console().substr(mark);
        EXPECT_EQ(ready.csw.code, 0);
        EXPECT_FALSE(ready.csw.stalled);
        const std::uint32_t block = 100 + 2 * step;
        MassStorageResult read = disk->read10(block, 2);
        ASSERT_TRUE(read.csw.valid()) << "no status for READ(10)\nconsole: " << console().substr(mark);
        EXPECT_EQ(read.csw.tag, disk->lastTag()) << "the status of another command\nconsole: " << console().substr(mark);
        EXPECT_EQ(read.csw.code, 0);
        EXPECT_EQ(read.csw.residue, 0u);
        EXPECT_FALSE(read.dataStalled || read.csw.stalled) << "console: " << console().substr(mark);
        EXPECT_EQ(read.data.data, b().readBytes(kDiskBase + block * kBlock, 2 * kBlock));
        if (HasFailure()) return;
    }
    for (std::size_t i = 0; i < abandoned.landsAround.size(); i++) {
        EXPECT_TRUE(before[i]) << "no reset came before \"" << abandoned.landsAround[i] << "\"";
        EXPECT_TRUE(after[i]) << "no reset came after \"" << abandoned.landsAround[i] << "\"";
    }
}

INSTANTIATE_TEST_SUITE_P(LayoutsAndCommands, RamdiskGadgetRecoverySweep, ::testing::ValuesIn(sweepCases()),
                         [](const ::testing::TestParamInfo<SweepCase>& info) {
                             return std::string(info.param.layout) + "_" + kAbandoned[info.param.kind].label;
                         });

// ---------------------------------------------------------------- sense data

TEST_F(RamdiskGadgetTest, RequestSenseTellsWhyTheLastCommandFailed)
{
    ASSERT_NO_FATAL_FAILURE(start("sram"));
    constexpr int kNoSense = 0, kMediumError = 3, kIllegalRequest = 5;
    struct Failure {
        const char* name;
        std::function<void()> command;
        int key, code;
    };
    // The medium's state byte (offset 48 of its record): a busy medium
    // refuses every read and write.
    auto mediumBusy = [&](bool busy) {
        const std::uint8_t state = busy ? 1 : 0;
        b().writeBytes(sym("medias") + 48, &state, 1);
    };
    const Failure failures[] = {
        {"a command that passed", [&] { disk->testUnitReady(); }, kNoSense, 0},
        {"an unknown operation code", [&] { disk->command({0xA0, 0, 0, 0, 0, 0}, 0, false); }, kIllegalRequest, 0x24},
        {"an unknown operation code with data in", [&] { disk->command({0xC1, 0, 0, 0, 0, 0}, 16, true); },
         kIllegalRequest, 0x24},
        {"MODE SENSE(6) of page 8", [&] { disk->modeSense6(0x08, 4); }, kIllegalRequest, 0x24},
        {"READ(10) past the end", [&] { disk->read10(2048, 1); }, kIllegalRequest, 0x21},
        {"READ(10) across the end", [&] { disk->read10(2047, 2); }, kIllegalRequest, 0x21},
        {"WRITE(10) across the end", [&] { disk->write10(2047, pattern(2 * kBlock, 1)); }, kIllegalRequest, 0x21},
        {"READ(10) from a medium that refuses",
         [&] {
             mediumBusy(true);
             EXPECT_EQ(disk->read10(10, 1).csw.code, 1);
             mediumBusy(false);
         },
         kMediumError, 0x24},
        // A clear of bulk IN while it is not halted configures the endpoint
        // anew, which ends the block's transfer with a non-zero status.
        {"READ(10) whose block transfer the host ends",
         [&] {
             disk->sendCbw(MassStorageHost::cbw(0x99, 16 * kBlock, true, 0, rw10(0x28, 0, 16)));
             host->inSync(disk->bulkIn().number(), 2 * kBlock, ms(200));
             // The clear comes while the third block waits on the endpoint.
             expectText("Sent ", ms(100), console().size());
             expectText("Sending ", ms(100), console().size());
             disk->clearHalt(disk->bulkIn());
             MassStorageStatus csw = disk->readCsw();
             EXPECT_EQ(csw.tag, 0x99u);
             EXPECT_EQ(csw.code, 1);
         },
         kMediumError, 0x24},
        {"a rejected wrapper after an unknown command: unchanged",
         [&] {
             disk->command({0xA0, 0, 0, 0, 0, 0}, 0, false);
             disk->sendCbw(Bytes(31, 0));
             runOk(ms(5));
             disk->resetRecovery();
         },
         kIllegalRequest, 0x24},
        {"unit 1 of a one-unit device after an unknown command: unchanged",
         [&] {
             disk->command({0xA0, 0, 0, 0, 0, 0}, 0, false);
             MassStorageResult r = disk->command(kTestUnitReady, 0, false, {}, 1);
             EXPECT_EQ(r.csw.code, 1);
         },
         kIllegalRequest, 0x24},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.name);
        f.command();
        EXPECT_EQ(sense(), std::make_pair(f.key, f.code));
        EXPECT_EQ(sense(), std::make_pair(kNoSense, 0)) << "REQUEST SENSE itself passed";
    }
}

// ---------------------------------------------------------------- class requests

TEST_F(RamdiskGadgetTest, ClassRequestsCheckTheirFields)
{
    ASSERT_NO_FATAL_FAILURE(start("sram"));
    std::size_t mark = console().size();
    // The message repeats value, index and length, so the wrong length 2 is its third number. For
    // the reset below, the wrong index 1 is the second.
    EXPECT_EQ(disk->getMaxLun(2).status, UsbStatus::Stall);
    expectText("W: MSDDriver_RequestHandler: GetMaxLUN(0,0,2)\n\r", ms(20), mark);
    mark = console().size();
    EXPECT_EQ(disk->reset(1).status, UsbStatus::Stall);
    expectText("W: MSDDriver_RequestHandler: Reset(0,1,0)\n\r", ms(20), mark);
    mark = console().size();
    // A correct request is accepted straight after two refused ones, so a stall on the control
    // endpoint does not last.
    EXPECT_EQ(disk->reset().status, UsbStatus::Ok);
    expectText("MSDReset ", ms(20), mark);
    ASSERT_NO_FATAL_FAILURE(expectAnswered("a class reset"));
    ControlResult maxLun = disk->getMaxLun();
    ASSERT_EQ(maxLun.status, UsbStatus::Ok);
    // One byte holding the highest unit number, so 0 stands for a single unit.
    EXPECT_EQ(maxLun.data, Bytes{0});
    // The class codes as vendor requests are not class requests.
    EXPECT_EQ(host->controlSync({0xC1, 0xFE, 0, 0, 1}, {}, ms(100)).status, UsbStatus::Stall);
    // Bits 5 and 6 of the first byte give the request type. 0x41 marks a vendor request, where the
    // class reset uses 0x21, so the device must look at the type as well as the code 0xFF.
    EXPECT_EQ(host->controlSync({0x41, 0xFF, 0, 0, 0}, {}, ms(100)).status, UsbStatus::Stall);
    ASSERT_NO_FATAL_FAILURE(expectAnswered("vendor requests"));
}

// ---------------------------------------------------------------- a host that goes away

// The cable pulled, or the host gone and a new one resetting the bus, in
// the middle of a READ(10): nothing of the old command runs on, and the next
// attach's first command is answered at once.
TEST_F(RamdiskGadgetTest, AHostGoneInTheMiddleOfAReadLeavesNothingOfIt)
{
    ASSERT_NO_FATAL_FAILURE(start("sram"));
    ASSERT_TRUE(disk->attach().attached);
    // The second round starts from the enumeration made at the end of the first, so the device
    // goes through both kinds of loss without a reboot.
    for (const bool unplug : {true, false}) {
        SCOPED_TRACE(unplug ? "cable pulled" : "new host");
        // Asks for 64 blocks, of which the host fetches two. That leaves 62 blocks that could leak
        // into the next session.
        ASSERT_EQ(disk->sendCbw(MassStorageHost::cbw(0x77, 64 * kBlock, true, 0, rw10(0x28, 0, 64))).status,
                  UsbStatus::Ok);
        ASSERT_EQ(host->inSync(disk->bulkIn().number(), 2 * kBlock, ms(100)).data.size(), 2 * kBlock);
        if (unplug) {
            b().setVbus(false);
            // Gives the disconnection time to print its traces. The mark is taken after this, and
            // the next 50 ms must be silent.
            runOk(ms(50));
            const std::size_t mark = console().size();
            runOk(ms(50));
            EXPECT_EQ(console().size(), mark) << "the old command goes on: " << console().substr(mark);
            b().setVbus(true);
            expectText("VBUS conn\n\rConn ", ms(50), mark);
            runOk(ms(1));
        } else {
            // Drops what the old host still had in progress while VBus stays on, so the device
            // learns of the change from the new enumeration and not from the cable.
            host->lastStarted().cancel();
            runOk(ms(20));
        }
        Enumeration e = host->enumerateSync();
        ASSERT_TRUE(e.configured) << e.report() << "console: " << consoleTail();
        // The old helper belongs to the previous enumeration, so a new one is made from the new
        // configuration.
        disk = std::make_unique<MassStorageHost>(*host, e.configuration);
        const std::size_t mark = console().size();
        const Picos before = b().now();
        MassStorageDisk d = disk->attach();
        ASSERT_TRUE(d.attached) << d.failure << "\nconsole: " << console().substr(mark);
        EXPECT_EQ(d.product, "Mass Storage MSD");
        EXPECT_EQ(d.blocks, 2048u);
        // An attach that succeeds after retries would hide a leftover of the old read, and the
        // time limit brings it out.
        EXPECT_LT(b().now() - before, ms(500)) << "the attach took resets or time-outs";
        // The text from the start of the attach up to its first INQUIRY. If "Inquiry " is missing,
        // the count becomes very large and substr returns all the remaining text.
        const std::string beforeInquiry = console().substr(mark, console().find("Inquiry ", mark) - mark);
        EXPECT_EQ(beforeInquiry.find("Read(10) "), std::string::npos)
            << "an old READ(10) step ran before the new commands: " << beforeInquiry;
    }
}

// ---------------------------------------------------------------- random traffic

// Random command wrappers (known and unknown commands, any expected length
// and direction, out-of-range blocks, another unit), malformed wrappers and
// class requests, from a fixed seed. What must always hold: every status
// wrapper carries its command's tag and a residue no larger than the
// expected length; after a phase error, a malformed wrapper or a reset
// recovery the next command is answered; nothing is written outside the
// disk.
TEST_F(RamdiskGadgetTest, RandomWrappersAndClassRequestsKeepTheInvariants)
{
    ASSERT_NO_FATAL_FAILURE(start("sram"));
    // The 64 KiB on both sides of the disk, from 0x20000000 and from 0x20110000, are saved now and
    // compared after the last step.
    const Bytes below = b().readBytes(kDiskBase - 0x10000, 0x10000);
    const Bytes above = b().readBytes(kDiskBase + kDiskSize, 0x10000);
    std::mt19937 rng(20261226);
    // Gives 0 to n - 1, so n must not be 0. Plain remainder on mt19937 yields the same sequence
    // with every standard library, which the standard distributions do not promise.
    auto pick = [&rng](unsigned n) { return static_cast<unsigned>(rng() % n); };
    // One draw in four falls in 2040 to 2059, around the end of the disk. The others are valid
    // start blocks.
    auto block = [&] { return pick(4) == 0 ? 2040 + pick(20) : pick(2048); };
    unsigned commands = 0, recoveries = 0;
    for (int step = 0; step < 90; step++) {
        SCOPED_TRACE("step " + std::to_string(step));
        // 0 asks for the highest unit, 1 and 2 send a malformed wrapper, 3 makes a plain recovery
        // and the other 16 values send a command.
        const unsigned what = pick(20);
        if (what == 0) {
            ControlResult r = disk->getMaxLun();
            ASSERT_EQ(r.status, UsbStatus::Ok);
            EXPECT_EQ(r.data, Bytes{0});
            continue;
        }
        if (what == 1 || what == 2) {
            Bytes w = MassStorageHost::cbw(0x1000 + step, 0, false, 0, kTestUnitReady);
            // Either the size is wrong or one byte is. The XOR turns signature byte 0x55 into
            // 0xB5, or command length 6 into 230.
            if (what == 1) w.resize(pick(2) ? 30 : 32);
            else w[pick(2) ? 0 : 14] ^= 0xE0;
            disk->sendCbw(w);
            runOk(ms(5));
            ASSERT_TRUE(disk->resetRecovery());
            recoveries++;
            ASSERT_NO_FATAL_FAILURE(expectAnswered("a malformed wrapper"));
            continue;
        }
        if (what == 3) {
            ASSERT_TRUE(disk->resetRecovery());
            recoveries++;
            ASSERT_NO_FATAL_FAILURE(expectAnswered("a reset recovery"));
            continue;
        }
        static const std::uint8_t codes[] = {0x00, 0x03, 0x12, 0x1A, 0x1E, 0x25, 0x28, 0x2A, 0x2F, 0xA0};
        // The elements are single bytes, so sizeof is also their number.
        const std::uint8_t code = codes[pick(sizeof codes)];
        Bytes command(code >= 0x20 ? 10 : 6, 0);
        command[0] = code;
        // Used to choose the announced length. No check below compares against it, and it stays 0
        // for codes without a case of their own.
        std::uint32_t d = 0;  // what the device expects
        switch (code) {
        // At most 20 bytes of sense data are counted on: an allocation of 25 gives 20, one of 12
        // gives 12.
        case 0x03: command[4] = std::uint8_t(pick(30)); d = std::min(command[4], std::uint8_t(20)); break;
        case 0x12: command[4] = std::uint8_t(pick(120)); d = std::min(command[4], std::uint8_t(96)); break;
        case 0x1A: command[2] = pick(3) ? 0x3F : 0x08; command[4] = std::uint8_t(pick(200)); d = 4; break;
        case 0x25: d = 8; break;
        case 0x28:
        case 0x2A: {
            // 0 to 3 blocks, so transfers of no blocks occur too.
            const unsigned count = pick(4);
            command = rw10(code, block(), std::uint16_t(count));
            d = count * kBlock;
            break;
        }
        default: break;
        }
        std::uint32_t length = d;
        bool in = code != 0x2A;
        // Half the commands go out with matching length and direction. One in four gets a length
        // unrelated to the command, sometimes 0, and one in four has its direction reversed.
        switch (pick(4)) {
        case 0: length = pick(3) ? pick(2100) : 0; break;
        case 1: in = !in; break;
        default: break;
        }
        const std::uint8_t lun = pick(25) == 0 ? 1 : 0;
        // Data out has exactly the announced length, so disagreement lies between wrapper and
        // command, not between wrapper and host.
        MassStorageResult r = disk->command(command, length, in, in ? Bytes{} : pattern(length, step), lun);
        commands++;
        ASSERT_TRUE(r.csw.valid()) << "command 0x" << std::hex << int(code) << std::dec << " H " << length
                                   << (in ? " in" : " out") << ": no status\nconsole: " << consoleTail();
        EXPECT_EQ(r.csw.tag, disk->lastTag());
        EXPECT_LE(r.csw.residue, length);
        EXPECT_LE(r.csw.code, 2);
        if (in) EXPECT_LE(r.data.data.size(), length);
        // A failed command, code 1, needs no recovery, and the loop goes straight on to the next
        // step.
        if (r.csw.code == 2) {
            ASSERT_TRUE(disk->resetRecovery());
            recoveries++;
            ASSERT_NO_FATAL_FAILURE(expectAnswered("a phase error"));
        }
    }
    // Guards the test itself: if the choices above change, a run with too few commands or
    // recoveries fails instead of passing emptily.
    EXPECT_GT(commands, 50u);
    EXPECT_GT(recoveries, 5u);
    EXPECT_EQ(b().readBytes(kDiskBase - 0x10000, 0x10000), below) << "written below the disk";
    EXPECT_EQ(b().readBytes(kDiskBase + kDiskSize, 0x10000), above) << "written above the disk";
}

}  // namespace
}  // namespace kv32::test
