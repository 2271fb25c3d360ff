// The ramdisk-gadget program through the USB host model's mass-storage
// helper: enumeration as a bulk-only disk, its capacity and inquiry data,
// a write then read back that lands in SDRAM at 0x20010000 + 512 x block,
// in each layout; then the host's and the device's lengths and directions,
// and the class requests with their field checks.
#include "board_fixture.hpp"
#include "usb/usb_classes.hpp"
#include "usb/usb_host.hpp"

namespace kv32::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kConfigured = 5;
constexpr std::uint32_t kDiskBase = 0x20010000;
constexpr std::uint32_t kBlock = 512;

const std::string kBanner = "-- Ramdisk Gadget Project 1.4 --\n\r";
const std::string kStartup = kBanner + "I: Sdram init\n\rI: LUN init\n\r1 medias defined\n\rI: MSD init\n\r"
                                       "MSDReset USBD_Init\n\rVBus configuration\n\rconn\n\r";

Bytes pattern(std::size_t n, unsigned seed)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; i++) b[i] = static_cast<std::uint8_t>(seed + i * 31 + i / 512);
    return b;
}

class RamdiskGadgetTest : public BoardTest {
protected:
    void start(const std::string& layout)
    {
        boot("ramdisk-gadget-" + layout);
        b().setVbus(true);
        host = std::make_unique<UsbHost>(b());
        expectText(kStartup + "Conn ", seconds(1));
        runOk(ms(1));  // the pull-up goes on after the connection trace
        Enumeration e = host->enumerateSync();
        ASSERT_TRUE(e.configured) << e.report() << "console: " << console();
        enumeration = e;
        disk = std::make_unique<MassStorageHost>(*host, e.configuration);
        runOk(ms(10));  // the traces of the status stage
        ASSERT_EQ(b().call("USBD_GetState", {}), kConfigured);
    }

    const std::string& console() { return b().terminal().transcript(); }

    std::unique_ptr<UsbHost> host;
    std::unique_ptr<MassStorageHost> disk;
    Enumeration enumeration;
};

class RamdiskGadgetLayouts : public RamdiskGadgetTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RamdiskGadgetLayouts, IsADiskOfTwoThousandBlocksThatKeepsWhatIsWritten)
{
    ASSERT_NO_FATAL_FAILURE(start(GetParam()));
    EXPECT_EQ(console().substr(0, kStartup.size()), kStartup);
    const Bytes& d = enumeration.deviceDescriptor;
    ASSERT_EQ(d.size(), 18u);
    EXPECT_EQ(d[10] | d[11] << 8, 0x6129);

    MassStorageResult inquiry = disk->inquiry(36);
    ASSERT_TRUE(inquiry.csw.valid());
    EXPECT_EQ(inquiry.csw.code, 0);
    EXPECT_EQ(inquiry.csw.residue, 0u);
    ASSERT_EQ(inquiry.data.data.size(), 36u);
    EXPECT_EQ(inquiry.data.data[1], 0x80);
    EXPECT_EQ(inquiry.data.data[4], 31);
    EXPECT_EQ(std::string(inquiry.data.data.begin() + 8, inquiry.data.data.begin() + 36),
              "QUARN   Mass Storage MSD0.01");

    MassStorageResult capacity = disk->readCapacity10();
    ASSERT_TRUE(capacity.csw.valid());
    EXPECT_EQ(capacity.data.data, (Bytes{0x00, 0x00, 0x07, 0xFF, 0x00, 0x00, 0x02, 0x00}));

    EXPECT_EQ(disk->testUnitReady().csw.code, 0);

    // Three blocks across the 255/256 boundary of the block address's low byte.
    const Bytes data = pattern(3 * kBlock, 7);
    MassStorageResult w = disk->write10(255, data);
    ASSERT_TRUE(w.csw.valid()) << console();
    EXPECT_EQ(w.csw.code, 0);
    EXPECT_EQ(w.csw.residue, 0u);
    EXPECT_EQ(b().readBytes(kDiskBase + 255 * kBlock, data.size()), data);
    MassStorageResult r = disk->read10(255, 3);
    ASSERT_TRUE(r.csw.valid());
    EXPECT_EQ(r.csw.code, 0);
    EXPECT_EQ(r.data.data, data);
    EXPECT_EQ(r.csw.tag, w.csw.tag + 1);
}

INSTANTIATE_TEST_SUITE_P(Layouts, RamdiskGadgetLayouts, ::testing::Values("sdram", "norflash", "sram"));

TEST_F(RamdiskGadgetTest, HostAndDeviceExpectations)
{
    ASSERT_NO_FATAL_FAILURE(start("sdram"));
    struct Case {
        const char* name;
        Bytes command;
        std::uint32_t length;
        bool in;
        std::size_t received;
        std::uint32_t residue;
        std::uint8_t code;
    };
    const Bytes read2 = {0x28, 0, 0, 0, 0, 0, 0, 0, 2, 0};
    const Bytes write1 = {0x2A, 0, 0, 0, 0, 4, 0, 0, 1, 0};
    const Case cases[] = {
        {"test unit ready, nothing expected", {0x00, 0, 0, 0, 0, 0}, 0, false, 0, 0, 0},
        {"inquiry 255: the record and the rest as residue", {0x12, 0, 0, 0, 255, 0}, 255, true, 96, 159, 0},
        {"read 2 blocks, host expects 2", read2, 1024, true, 1024, 0, 0},
        {"write with the direction bit set: phase error", write1, 512, true, 0, 0, 2},
        {"unknown command", {0xA0, 0, 0, 0, 0, 0}, 0, false, 0, 0, 1},
        {"mode sense page 8: unsupported", {0x1A, 0, 0x08, 0, 4, 0}, 4, true, 0, 4, 1},
        {"mode sense all pages", {0x1A, 0, 0x3F, 0, 192, 0}, 192, true, 4, 188, 0},
    };
    const Bytes before = b().readBytes(kDiskBase + 4 * kBlock, kBlock);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MassStorageResult r = disk->command(c.command, c.length, c.in);
        ASSERT_TRUE(r.csw.valid()) << console();
        EXPECT_EQ(r.data.data.size(), c.received);
        EXPECT_EQ(r.csw.residue, c.residue);
        EXPECT_EQ(r.csw.code, c.code);
    }
    EXPECT_EQ(b().readBytes(kDiskBase + 4 * kBlock, kBlock), before) << "the phase-error write wrote";
}

TEST_F(RamdiskGadgetTest, ClassRequestsCheckTheirFields)
{
    ASSERT_NO_FATAL_FAILURE(start("sdram"));
    std::size_t mark = console().size();
    EXPECT_EQ(disk->getMaxLun(2).status, UsbStatus::Stall);
    expectText("W: MSDDriver_RequestHandler: GetMaxLUN(0,0,2)\n\r", ms(20), mark);
    mark = console().size();
    EXPECT_EQ(disk->reset(1).status, UsbStatus::Stall);
    expectText("W: MSDDriver_RequestHandler: Reset(0,1,0)\n\r", ms(20), mark);
    mark = console().size();
    EXPECT_EQ(disk->reset().status, UsbStatus::Ok);
    expectText("MSDReset ", ms(20), mark);
    EXPECT_EQ(disk->testUnitReady().csw.code, 0);
    ControlResult maxLun = disk->getMaxLun();
    ASSERT_EQ(maxLun.status, UsbStatus::Ok);
    EXPECT_EQ(maxLun.data, Bytes{0});
}

}  // namespace
}  // namespace kv32::test
