// Descriptor records: field accessors on records at any byte address, and
// the walk that splits a configuration block into interface, endpoint and
// other descriptors.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <ostream>
#include <vector>

#include <usb/common/core/USBConfigurationDescriptor.h>
#include <usb/common/core/USBDeviceDescriptor.h>
#include <usb/common/core/USBDeviceQualifierDescriptor.h>
#include <usb/common/core/USBEndpointDescriptor.h>
#include <usb/common/core/USBGenericDescriptor.h>
#include <usb/common/core/USBInterfaceDescriptor.h>

namespace {

typedef std::vector<uint8_t> Bytes;

// A copy of some bytes at a chosen distance from an aligned start, in a
// heap buffer of exactly that size, so that any read past the last byte is
// reported by the address sanitizer.
class PlacedBytes {
public:
    PlacedBytes(const Bytes &bytes, size_t misalignment)
        : storage(new uint8_t[bytes.size() + misalignment]), start(storage.get() + misalignment),
          size(bytes.size())
    {
        std::memcpy(start, bytes.data(), bytes.size());
    }
    uint8_t *Start() const { return start; }
    size_t Size() const { return size; }

    template <typename T> const T *As() const { return reinterpret_cast<const T *>(start); }

private:
    std::unique_ptr<uint8_t[]> storage;
    uint8_t *start;
    size_t size;
};

// --- Field accessors --------------------------------------------------------

struct EndpointCase {
    uint8_t address, attributes;
    uint16_t maxPacketSize;
    uint8_t number, direction, type;
};

const EndpointCase endpointCases[] = {
    {0x81, 0x03, 0x0008, 1, 1, 3},    // interrupt IN 1, 8 bytes
    {0x02, 0x02, 0x0040, 2, 0, 2},    // bulk OUT 2, 64 bytes
    {0x8F, 0xFE, 0x03FF, 15, 1, 2},   // high attribute bits ignored
    {0x70, 0x0D, 0x1234, 0, 0, 1},    // bits 4-6 of the address ignored
    {0x00, 0x00, 0xFF00, 0, 0, 0},    // control; high byte only
};

TEST(EndpointDescriptor, FieldsAtEveryByteAlignment)
{
    for (const EndpointCase &c : endpointCases) {
        Bytes wire = {7, 5, c.address, c.attributes, static_cast<uint8_t>(c.maxPacketSize & 0xFF),
                      static_cast<uint8_t>(c.maxPacketSize >> 8), 10};
        for (size_t misalignment = 0; misalignment < 4; misalignment++) {
            SCOPED_TRACE(testing::Message() << "address 0x" << std::hex << unsigned(c.address)
                                            << " at +" << misalignment);
            PlacedBytes placed(wire, misalignment);
            const USBEndpointDescriptor *endpoint = placed.As<USBEndpointDescriptor>();
            EXPECT_EQ(USBEndpointDescriptor_GetNumber(endpoint), c.number);
            EXPECT_EQ(USBEndpointDescriptor_GetDirection(endpoint), c.direction);
            EXPECT_EQ(USBEndpointDescriptor_GetType(endpoint), c.type);
            EXPECT_EQ(USBEndpointDescriptor_GetMaxPacketSize(endpoint), c.maxPacketSize);
        }
    }
}

TEST(ConfigurationDescriptor, TotalLengthAndSelfPoweredAtEveryByteAlignment)
{
    struct Case {
        uint16_t totalLength;
        uint8_t attributes, selfPowered;
    };
    const Case cases[] = {
        {0x0129, 0xC0, 1},   // self-powered
        {0x0020, 0x80, 0},   // bus-powered
        {0xFF01, 0x40, 1},   // bit 6 alone
        {0x8000, 0xBF, 0},   // every bit but 6
    };
    for (const Case &c : cases) {
        Bytes wire = {9, 2, static_cast<uint8_t>(c.totalLength & 0xFF),
                      static_cast<uint8_t>(c.totalLength >> 8), 1, 1, 0, c.attributes, 50};
        for (size_t misalignment = 0; misalignment < 4; misalignment++) {
            SCOPED_TRACE(testing::Message() << "total 0x" << std::hex << c.totalLength << " at +"
                                            << misalignment);
            PlacedBytes placed(wire, misalignment);
            const USBConfigurationDescriptor *configuration = placed.As<USBConfigurationDescriptor>();
            EXPECT_EQ(USBConfigurationDescriptor_GetTotalLength(configuration), c.totalLength);
            EXPECT_EQ(USBConfigurationDescriptor_IsSelfPowered(configuration), c.selfPowered);
        }
    }
}

TEST(GenericDescriptor, HeadAndStepToTheNext)
{
    // A 255-byte descriptor: the length is not sign-extended, and the next
    // descriptor starts 255 bytes further.
    Bytes wire(257, 0);
    wire[0] = 0xFF;
    wire[1] = 0x24;
    wire[255] = 2;
    wire[256] = 0x21;
    PlacedBytes placed(wire, 1);
    const USBGenericDescriptor *first = placed.As<USBGenericDescriptor>();
    EXPECT_EQ(USBGenericDescriptor_GetLength(first), 255u);
    EXPECT_EQ(USBGenericDescriptor_GetType(first), 0x24);
    const USBGenericDescriptor *next = USBGenericDescriptor_GetNextDescriptor(first);
    EXPECT_EQ(reinterpret_cast<const uint8_t *>(next), placed.Start() + 255);
    EXPECT_EQ(USBGenericDescriptor_GetLength(next), 2u);
    EXPECT_EQ(USBGenericDescriptor_GetType(next), 0x21);
}

// --- Configuration block walk -----------------------------------------------

// Where the walk put each descriptor: offsets from the start of the block.
struct Walk {
    std::vector<size_t> interfaces, endpoints, others;
};

const size_t listRoom = 12;

// Collects the offsets of one list up to its null entry, and checks that
// every entry points into the block and that nothing was written past the
// null entry.
template <typename T>
std::vector<size_t> Offsets(T *const (&list)[listRoom], const PlacedBytes &block, T *unused)
{
    std::vector<size_t> offsets;
    size_t i = 0;
    for (; i < listRoom && list[i] != nullptr; i++) {
        const uint8_t *p = reinterpret_cast<const uint8_t *>(list[i]);
        EXPECT_GE(p, block.Start());
        EXPECT_LT(p, block.Start() + block.Size());
        offsets.push_back(static_cast<size_t>(p - block.Start()));
    }
    EXPECT_LT(i, listRoom) << "no null entry";
    for (i++; i < listRoom; i++) {
        EXPECT_EQ(list[i], unused) << "entry " << i << " written past the null entry";
    }
    return offsets;
}

// Walks the block (placed at an odd address) collecting the three lists.
Walk WalkBlock(const Bytes &bytes, size_t misalignment = 1)
{
    PlacedBytes block(bytes, misalignment);
    USBInterfaceDescriptor *const unusedInterface = reinterpret_cast<USBInterfaceDescriptor *>(0x10);
    USBEndpointDescriptor *const unusedEndpoint = reinterpret_cast<USBEndpointDescriptor *>(0x20);
    USBGenericDescriptor *const unusedOther = reinterpret_cast<USBGenericDescriptor *>(0x30);
    USBInterfaceDescriptor *interfaces[listRoom];
    USBEndpointDescriptor *endpoints[listRoom];
    USBGenericDescriptor *others[listRoom];
    std::fill(std::begin(interfaces), std::end(interfaces), unusedInterface);
    std::fill(std::begin(endpoints), std::end(endpoints), unusedEndpoint);
    std::fill(std::begin(others), std::end(others), unusedOther);

    USBConfigurationDescriptor_Parse(block.As<USBConfigurationDescriptor>(), interfaces, endpoints,
                                     others);

    Walk walk;
    walk.interfaces = Offsets(interfaces, block, unusedInterface);
    walk.endpoints = Offsets(endpoints, block, unusedEndpoint);
    walk.others = Offsets(others, block, unusedOther);
    return walk;
}

Bytes Configuration(uint16_t totalLength, uint8_t length = 9)
{
    return {length, 2, static_cast<uint8_t>(totalLength & 0xFF), static_cast<uint8_t>(totalLength >> 8),
            1, 1, 0, 0x80, 50};
}
Bytes Interface(uint8_t number, uint8_t numEndpoints, uint8_t length = 9)
{
    Bytes i = {length, 4, number, 0, numEndpoints, 0x02, 0x02, 0x01, 0};
    i.resize(length < 2 ? 2 : length, 0);
    return i;
}
Bytes Endpoint(uint8_t address, uint8_t attributes, uint8_t length = 7)
{
    Bytes e = {length, 5, address, attributes, 0x40, 0x00, 0};
    e.resize(length < 2 ? 2 : length, 0);
    return e;
}
Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

struct WalkCase {
    const char *name;
    Bytes block;
    std::vector<size_t> interfaces, endpoints, others;
};

std::vector<WalkCase> WalkCases()
{
    // A serial-port-like block: two interfaces, class-specific descriptors
    // between them, endpoints of both directions.
    Bytes classSpecific = {5, 0x24, 0x00, 0x10, 0x01};
    Bytes twoInterfaces = Concat({Configuration(58), Interface(0, 1), classSpecific, classSpecific,
                                  Endpoint(0x83, 3), Interface(1, 2), Endpoint(0x01, 2),
                                  Endpoint(0x82, 2)});
    Bytes truncatedEndpoint = Concat({Configuration(23), Interface(0, 1), Endpoint(0x81, 3)});
    truncatedEndpoint.resize(23);
    Bytes tailByte = Concat({Configuration(19), Interface(0, 0), Bytes{7}});
    Bytes configurationOnly = Configuration(9);

    return {
        {"ConfigurationAlone", configurationOnly, {}, {}, {}},
        {"TotalLengthBelowNine", Configuration(5), {}, {}, {}},
        {"TotalLengthZero", Configuration(0), {}, {}, {}},
        {"ZeroFillAfterLast", Concat({Configuration(20), Interface(0, 0), Bytes{0, 0}}), {9}, {}, {}},
        {"TwoInterfacesWithClassDescriptors", twoInterfaces, {9, 35}, {28, 44, 51}, {18, 23}},
        // A descriptor whose bLength reaches past wTotalLength is dropped
        // and ends the walk.
        {"LastDescriptorPastTotalLength", truncatedEndpoint, {9}, {}, {}},
        // One byte left: its value as bLength cannot fit, the type byte
        // beyond the block is not read.
        {"OneByteLeft", tailByte, {9}, {}, {}},
        // A bLength of 1 cannot hold the type byte.
        {"LengthOne", Concat({Configuration(23), Interface(0, 0), Endpoint(0x81, 3, 1),
                              Endpoint(0x82, 2, 3)}), {9}, {}, {}},
        // Interface and endpoint descriptors shorter than their records end
        // the walk; what came before is kept.
        {"ShortEndpoint", Concat({Configuration(22), Interface(0, 1), Endpoint(0x81, 3, 4)}), {9}, {}, {}},
        {"ShortInterface", Concat({Configuration(23), Endpoint(0x81, 3), Interface(0, 0, 7)}), {}, {9}, {}},
        // Longer descriptors than the records are collected whole.
        {"LongEndpoint", Concat({Configuration(27), Interface(0, 1), Endpoint(0x81, 1, 9)}), {9}, {18}, {}},
        // The configuration descriptor's own bLength must fit: a huge one
        // would step the cursor far past the block.
        {"ConfigurationLongerThanBlock", Concat({Configuration(20, 255), Interface(0, 0), Bytes{0, 0}}),
         {}, {}, {}},
        {"ConfigurationLengthZero", Concat({Configuration(18, 0), Interface(0, 0)}), {}, {}, {}},
        // Bytes after wTotalLength are not part of the block.
        {"DescriptorsAfterTotalLength", Concat({Configuration(18), Interface(0, 1), Endpoint(0x81, 3)}),
         {9}, {}, {}},
    };
}

// Test output names the case only.
void PrintTo(const WalkCase &c, std::ostream *os)
{
    *os << c.name;
}

class ConfigurationWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(ConfigurationWalk, SplitsTheBlock)
{
    const WalkCase &c = GetParam();
    for (size_t misalignment = 0; misalignment < 2; misalignment++) {
        SCOPED_TRACE(testing::Message() << "block at +" << misalignment);
        Walk walk = WalkBlock(c.block, misalignment);
        EXPECT_EQ(walk.interfaces, c.interfaces);
        EXPECT_EQ(walk.endpoints, c.endpoints);
        EXPECT_EQ(walk.others, c.others);
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, ConfigurationWalk, ::testing::ValuesIn(WalkCases()),
                         [](const ::testing::TestParamInfo<WalkCase> &info) {
                             return std::string(info.param.name);
                         });

// The keyboard's block, declared as the class drivers declare theirs: one
// constant record made of the packed descriptor records.
struct __attribute__((packed)) HidDescriptor {
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint16_t bcdHID;
    uint8_t bCountryCode;
    uint8_t bNumDescriptors;
    uint8_t bReportDescriptorType;
    uint16_t wReportDescriptorLength;
};

struct __attribute__((packed)) KeyboardConfiguration {
    USBConfigurationDescriptor configuration;
    USBInterfaceDescriptor interface;
    HidDescriptor hid;
    USBEndpointDescriptor interruptIn;
    USBEndpointDescriptor interruptOut;
};

static_assert(sizeof(KeyboardConfiguration) == 41, "records are laid end to end");

const KeyboardConfiguration keyboardConfiguration = {
    {9, 2, sizeof(KeyboardConfiguration), 1, 1, 0, 0xA0, 50},
    {9, 4, 0, 0, 2, 0x03, 0x00, 0x00, 0},
    {9, 0x21, 0x0111, 0, 1, 0x22, 0x003F},
    {7, 5, 0x81, 3, 8, 10},
    {7, 5, 0x02, 3, 8, 10},
};

TEST(KeyboardConfiguration, HidDescriptorIsTheOnlyOtherAndEndpointsKeepBlockOrder)
{
    USBInterfaceDescriptor *interfaces[2] = {};
    USBEndpointDescriptor *endpoints[3] = {};
    USBGenericDescriptor *others[2] = {};
    USBConfigurationDescriptor_Parse(&keyboardConfiguration.configuration, interfaces, endpoints, others);

    EXPECT_EQ(interfaces[0], &keyboardConfiguration.interface);
    EXPECT_EQ(interfaces[1], nullptr);
    EXPECT_EQ(endpoints[0], &keyboardConfiguration.interruptIn);
    EXPECT_EQ(endpoints[1], &keyboardConfiguration.interruptOut);
    EXPECT_EQ(endpoints[2], nullptr);
    ASSERT_EQ(reinterpret_cast<const void *>(others[0]), &keyboardConfiguration.hid);
    EXPECT_EQ(USBGenericDescriptor_GetType(others[0]), 0x21);
    EXPECT_EQ(others[1], nullptr);
    EXPECT_EQ(USBEndpointDescriptor_GetMaxPacketSize(endpoints[1]), 8);
}

TEST(KeyboardConfiguration, NullListsAreSkipped)
{
    // The keyboard driver collects others only; the request handler
    // endpoints only. Lists that are given get exactly their elements.
    USBGenericDescriptor *others[2] = {nullptr, reinterpret_cast<USBGenericDescriptor *>(0x30)};
    USBConfigurationDescriptor_Parse(&keyboardConfiguration.configuration, nullptr, nullptr, others);
    EXPECT_EQ(reinterpret_cast<const void *>(others[0]), &keyboardConfiguration.hid);
    EXPECT_EQ(others[1], nullptr);

    USBEndpointDescriptor *endpoints[7];
    std::fill(std::begin(endpoints), std::end(endpoints), reinterpret_cast<USBEndpointDescriptor *>(0x20));
    USBConfigurationDescriptor_Parse(&keyboardConfiguration.configuration, nullptr, endpoints, nullptr);
    EXPECT_EQ(endpoints[0], &keyboardConfiguration.interruptIn);
    EXPECT_EQ(endpoints[1], &keyboardConfiguration.interruptOut);
    EXPECT_EQ(endpoints[2], nullptr);
    EXPECT_EQ(endpoints[3], reinterpret_cast<USBEndpointDescriptor *>(0x20));
}

} // namespace
