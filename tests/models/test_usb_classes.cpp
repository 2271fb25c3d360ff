// The host-side class helpers' configuration walk, without a board: the
// interfaces with their endpoints and class-specific descriptors, a walk
// that stops at a malformed descriptor, and the line coding's bytes.
#include <gtest/gtest.h>

#include <stdexcept>

#include "usb/usb_classes.hpp"

namespace kv32 {
namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes kKeyboard = {0x09, 0x02, 0x29, 0x00, 0x01, 0x01, 0x00, 0xC0, 0x32, 0x09, 0x04, 0x00, 0x00, 0x02, 0x03,
                         0x00, 0x00, 0x00, 0x09, 0x21, 0x11, 0x01, 0x00, 0x01, 0x22, 0x3D, 0x00, 0x07, 0x05, 0x81,
                         0x03, 0x04, 0x00, 0x0A, 0x07, 0x05, 0x02, 0x03, 0x01, 0x00, 0x0A};

TEST(UsbClasses, ConfigurationOfTheKeyboard)
{
    UsbConfigurationInfo c = parseConfiguration(kKeyboard);
    EXPECT_EQ(c.totalLength, 41);
    EXPECT_EQ(c.value, 1);
    EXPECT_EQ(c.attributes, 0xC0);
    ASSERT_EQ(c.interfaces.size(), 1u);
    const UsbInterfaceInfo& i = c.interfaces[0];
    EXPECT_EQ(i.interfaceClass, 3);
    ASSERT_EQ(i.classDescriptors.size(), 1u);
    EXPECT_EQ(i.classDescriptors[0], Bytes(kKeyboard.begin() + 18, kKeyboard.begin() + 27));
    ASSERT_EQ(i.endpoints.size(), 2u);
    auto in = i.endpoint(3, true), out = i.endpoint(3, false);
    ASSERT_TRUE(in && out);
    EXPECT_EQ(in->number(), 1u);
    EXPECT_EQ(in->maxPacket, 4);
    EXPECT_EQ(in->interval, 10);
    EXPECT_EQ(out->number(), 2u);
    EXPECT_FALSE(i.endpoint(2, true));
    EXPECT_EQ(c.find(3), &c.interfaces[0]);
    EXPECT_EQ(c.find(2), nullptr);
}

TEST(UsbClasses, TheWalkStopsAtAMalformedDescriptorAndAtTheTotalLength)
{
    Bytes b = kKeyboard;
    b[27] = 0;  // the first endpoint descriptor's bLength
    UsbConfigurationInfo c = parseConfiguration(b);
    ASSERT_EQ(c.interfaces.size(), 1u);
    EXPECT_TRUE(c.interfaces[0].endpoints.empty());

    b = kKeyboard;
    b[2] = 34;  // wTotalLength: the last endpoint descriptor outside the block
    c = parseConfiguration(b);
    ASSERT_EQ(c.interfaces.size(), 1u);
    EXPECT_EQ(c.interfaces[0].endpoints.size(), 1u);

    b = kKeyboard;
    b[29] = 0xFF;  // a descriptor that reaches past the end
    b[27] = 30;
    c = parseConfiguration(b);
    EXPECT_TRUE(c.interfaces[0].endpoints.empty());

    EXPECT_THROW(parseConfiguration(Bytes{9, 2, 9, 0}), std::invalid_argument);
    EXPECT_THROW(parseConfiguration(Bytes{9, 1, 9, 0, 0, 0, 0, 0, 0}), std::invalid_argument) << "a device descriptor";
}

TEST(UsbClasses, LineCodingBytes)
{
    CdcLineCoding c{115200, 0, 0, 8};
    EXPECT_EQ(c.bytes(), (Bytes{0x00, 0xC2, 0x01, 0x00, 0x00, 0x00, 0x08}));
    auto back = CdcLineCoding::parse({0x78, 0x56, 0x34, 0x12, 2, 4, 16});
    ASSERT_TRUE(back);
    EXPECT_EQ(back->rate, 0x12345678u);
    EXPECT_EQ(back->stopBits, 2);
    EXPECT_EQ(back->parity, 4);
    EXPECT_EQ(back->dataBits, 16);
    EXPECT_FALSE(CdcLineCoding::parse({1, 2, 3}));
}

}  // namespace
}  // namespace kv32
