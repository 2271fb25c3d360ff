// The bulk-only transport with two logical units (the mass-storage check
// image: unit 0 of 512 blocks at 0x20010000, unit 1 of 256 blocks at
// 0x20050000): GET MAX LUN, each unit's identity, size, data and sense data
// kept apart, a unit that does not exist; and the transport's refusal of a
// unit count outside 1 to 16.
#include "board_fixture.hpp"
#include "usb/usb_classes.hpp"
#include "usb/usb_host.hpp"

namespace kv32::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kUnit0 = 0x20010000, kUnit1 = 0x20050000;
constexpr std::uint32_t kBlock = 512;

Bytes rw10(std::uint8_t code, std::uint32_t block, std::uint16_t blocks)
{
    return {code, 0, std::uint8_t(block >> 24), std::uint8_t(block >> 16), std::uint8_t(block >> 8), std::uint8_t(block),
            0, std::uint8_t(blocks >> 8), std::uint8_t(blocks), 0};
}

class MassStorageUnitsTest : public BoardTest {
protected:
    void start(unsigned char units = 2)
    {
        boot("test-msd-sram");
        b().writeBytes(sym("unitCount"), &units, 1);
        b().setVbus(true);
        expectText("I: MSD init\n\r", seconds(1));
        host = std::make_unique<UsbHost>(b());
        runOk(ms(1));
        Enumeration e = host->enumerateSync();
        ASSERT_TRUE(e.configured) << e.report();
        disk = std::make_unique<MassStorageHost>(*host, e.configuration);
    }

    std::pair<int, int> sense(std::uint8_t lun)
    {
        MassStorageResult r = disk->command({0x03, 0, 0, 0, 18, 0}, 18, true, {}, lun);
        EXPECT_TRUE(r.csw.valid() && r.csw.code == 0);
        if (r.data.data.size() < 13) return {-1, -1};
        return {r.data.data[2] & 0x0F, r.data.data[12]};
    }

    std::unique_ptr<UsbHost> host;
    std::unique_ptr<MassStorageHost> disk;
};

TEST_F(MassStorageUnitsTest, TwoUnitsKeepTheirDataAndSenseApart)
{
    ASSERT_NO_FATAL_FAILURE(start());
    MassStorageDisk unit0 = disk->attach(1, 0);
    ASSERT_TRUE(unit0.attached) << unit0.failure;
    EXPECT_EQ(unit0.maxLun, 1);
    EXPECT_EQ(unit0.blocks, 512u);
    MassStorageDisk unit1 = disk->attach(1, 1);
    ASSERT_TRUE(unit1.attached) << unit1.failure;
    EXPECT_EQ(unit1.blocks, 256u);
    EXPECT_EQ(unit1.product, "Mass Storage MSD");

    // Block 3 of unit 1 lands in unit 1's memory, not unit 0's.
    const Bytes before0 = b().readBytes(kUnit0 + 3 * kBlock, kBlock);
    Bytes data(kBlock);
    for (std::size_t i = 0; i < data.size(); i++) data[i] = std::uint8_t(0xA5 ^ i);
    MassStorageResult w = disk->command(rw10(0x2A, 3, 1), kBlock, false, data, 1);
    ASSERT_TRUE(w.csw.valid());
    EXPECT_EQ(w.csw.code, 0);
    EXPECT_EQ(b().readBytes(kUnit1 + 3 * kBlock, kBlock), data);
    EXPECT_EQ(b().readBytes(kUnit0 + 3 * kBlock, kBlock), before0);
    MassStorageResult r = disk->command(rw10(0x28, 3, 1), kBlock, true, {}, 1);
    EXPECT_EQ(r.data.data, data);

    // Block 300 lies inside unit 0 and outside unit 1.
    EXPECT_EQ(disk->command(rw10(0x28, 300, 1), kBlock, true, {}, 0).csw.code, 0);
    EXPECT_EQ(disk->command(rw10(0x28, 300, 1), kBlock, true, {}, 1).csw.code, 1);
    EXPECT_EQ(sense(1), std::make_pair(5, 0x21));
    disk->command({0xA0, 0, 0, 0, 0, 0}, 0, false, {}, 0);
    EXPECT_EQ(sense(1), std::make_pair(0, 0)) << "unit 0's failure reached unit 1";
    EXPECT_EQ(sense(0), std::make_pair(5, 0x24));

    // Unit 2 does not exist: the command fails and no unit's sense changes.
    disk->command({0xA0, 0, 0, 0, 0, 0}, 0, false, {}, 1);
    const std::size_t mark = b().terminal().transcript().size();
    MassStorageResult none = disk->command({0x00, 0, 0, 0, 0, 0}, 0, false, {}, 2);
    ASSERT_TRUE(none.csw.valid());
    EXPECT_EQ(none.csw.code, 1);
    EXPECT_NE(b().terminal().transcript().find("W: MSDDriver_ProcessCommand: Requested LUN does not exist\n\r", mark),
              std::string::npos);
    EXPECT_EQ(sense(1), std::make_pair(5, 0x24));
}

// The unit count is checked: 0 would give a highest unit number of 255 and
// 17 more units than a wrapper can name; both stop the program before the
// device connects.
TEST_F(MassStorageUnitsTest, UnitCountsOutsideOneToSixteenAreRefused)
{
    for (unsigned char units : {0, 17}) {
        SCOPED_TRACE(int(units));
        boot("test-msd-sram");
        b().writeBytes(sym("unitCount"), &units, 1);
        b().setVbus(true);
        expectText("Sanity check failed at ../kv32lib/usb/device/massstorage/MSDDriver:", seconds(1));
        runOk(ms(50));
        EXPECT_EQ(b().terminal().transcript().find("I: MSD init"), std::string::npos);
        EXPECT_FALSE(b().udp().attached());
    }
    for (unsigned char units : {1, 16}) {
        SCOPED_TRACE(int(units));
        boot("test-msd-sram");
        b().writeBytes(sym("unitCount"), &units, 1);
        expectText("I: MSD init\n\r", seconds(1));
    }
}

}  // namespace
}  // namespace kv32::test
