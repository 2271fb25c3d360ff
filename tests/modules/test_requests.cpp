// SETUP packet accessors: each case is a packet as it arrives on the wire
// (8 bytes, little-endian) and the values every accessor must give for it.

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

#include <usb/common/core/USBFeatureRequest.h>
#include <usb/common/core/USBGenericRequest.h>
#include <usb/common/core/USBGetDescriptorRequest.h>
#include <usb/common/core/USBInterfaceRequest.h>
#include <usb/common/core/USBSetAddressRequest.h>
#include <usb/common/core/USBSetConfigurationRequest.h>

namespace {

struct RequestCase {
    const char *name;
    uint8_t wire[8];
    // Expected accessor results.
    uint8_t type, request, recipient, direction;
    uint16_t value, index, length;
    uint8_t endpointNumber;
    uint8_t descriptorType, descriptorIndex;
    uint8_t interface, alternateSetting, featureSelector, address, configuration;
};

const RequestCase requestCases[] = {
    // GET_DESCRIPTOR(configuration 1), 0x00FF bytes: standard, device, IN.
    {"GetDescriptorConfiguration", {0x80, 0x06, 0x01, 0x02, 0x00, 0x00, 0xFF, 0x00},
     0, 0x06, 0, 1, 0x0201, 0x0000, 0x00FF, 0, 0x02, 0x01, 0x00, 0x01, 0x01, 0x01, 0x01},
    // GET_DESCRIPTOR(string 3, language 0x0409), 0x1234 bytes.
    {"GetDescriptorString", {0x80, 0x06, 0x03, 0x03, 0x09, 0x04, 0x34, 0x12},
     0, 0x06, 0, 1, 0x0303, 0x0409, 0x1234, 9, 0x03, 0x03, 0x09, 0x03, 0x03, 0x03, 0x03},
    // CLEAR_FEATURE(endpoint halt) on endpoint 0x82: recipient endpoint, OUT;
    // the direction bit of the endpoint address is ignored.
    {"ClearHaltEndpointIn2", {0x02, 0x01, 0x00, 0x00, 0x82, 0x00, 0x00, 0x00},
     0, 0x01, 2, 0, 0x0000, 0x0082, 0x0000, 2, 0x00, 0x00, 0x82, 0x00, 0x00, 0x00, 0x00},
    // GET_STATUS of endpoint 0x81 (IN, recipient endpoint).
    {"GetStatusEndpoint", {0x82, 0x00, 0x00, 0x00, 0x81, 0x00, 0x02, 0x00},
     0, 0x00, 2, 1, 0x0000, 0x0081, 0x0002, 1, 0x00, 0x00, 0x81, 0x00, 0x00, 0x00, 0x00},
    // SET_ADDRESS with wValue 0x00FF: only the low 7 bits are the address.
    {"SetAddressMasked", {0x00, 0x05, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00},
     0, 0x05, 0, 0, 0x00FF, 0x0000, 0x0000, 0, 0x00, 0xFF, 0x00, 0xFF, 0xFF, 0x7F, 0xFF},
    // SET_FEATURE(remote wake-up) to the device.
    {"SetFeatureRemoteWakeUp", {0x00, 0x03, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00},
     0, 0x03, 0, 0, 0x0001, 0x0000, 0x0000, 0, 0x00, 0x01, 0x00, 0x01, 0x01, 0x01, 0x01},
    // SET_INTERFACE(interface 2, alternate 1); high bytes set to show they are dropped.
    {"SetInterface", {0x01, 0x0B, 0x01, 0xA5, 0x02, 0x5A, 0x00, 0x00},
     0, 0x0B, 1, 0, 0xA501, 0x5A02, 0x0000, 2, 0xA5, 0x01, 0x02, 0x01, 0x01, 0x01, 0x01},
    // Class request to an interface, host to device (CDC SET_LINE_CODING).
    {"ClassInterfaceOut", {0x21, 0x20, 0x00, 0x00, 0x01, 0x00, 0x07, 0x00},
     1, 0x20, 1, 0, 0x0000, 0x0001, 0x0007, 1, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00},
    // Class request to an interface, device to host (HID GET_REPORT).
    {"ClassInterfaceIn", {0xA1, 0x01, 0x00, 0x01, 0x00, 0x00, 0x04, 0x00},
     1, 0x01, 1, 1, 0x0100, 0x0000, 0x0004, 0, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    // Vendor request to an endpoint, every value byte high.
    {"VendorAllOnes", {0xC2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
     2, 0xFF, 2, 1, 0xFFFF, 0xFFFF, 0xFFFF, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF},
    // Reserved bit 4 set: neither the recipient nor the type takes it.
    {"ReservedBit4", {0x12, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
     0, 0x00, 2, 0, 0x0000, 0x0000, 0x0000, 0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    // SET_CONFIGURATION(1).
    {"SetConfiguration", {0x00, 0x09, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00},
     0, 0x09, 0, 0, 0x0001, 0x0000, 0x0000, 0, 0x00, 0x01, 0x00, 0x01, 0x01, 0x01, 0x01},
};

// Test output names the case only.
void PrintTo(const RequestCase &c, std::ostream *os)
{
    *os << c.name;
}

class RequestAccessors : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RequestAccessors, GiveTheFieldsOfTheWirePacket)
{
    const RequestCase &c = GetParam();
    USBGenericRequest request;
    std::memcpy(&request, c.wire, sizeof(request));

    EXPECT_EQ(USBGenericRequest_GetType(&request), c.type);
    EXPECT_EQ(USBGenericRequest_GetRequest(&request), c.request);
    EXPECT_EQ(USBGenericRequest_GetRecipient(&request), c.recipient);
    EXPECT_EQ(USBGenericRequest_GetDirection(&request), c.direction);
    EXPECT_EQ(USBGenericRequest_GetValue(&request), c.value);
    EXPECT_EQ(USBGenericRequest_GetIndex(&request), c.index);
    EXPECT_EQ(USBGenericRequest_GetLength(&request), c.length);
    EXPECT_EQ(USBGenericRequest_GetEndpointNumber(&request), c.endpointNumber);
    EXPECT_EQ(USBGetDescriptorRequest_GetDescriptorType(&request), c.descriptorType);
    EXPECT_EQ(USBGetDescriptorRequest_GetDescriptorIndex(&request), c.descriptorIndex);
    EXPECT_EQ(USBInterfaceRequest_GetInterface(&request), c.interface);
    EXPECT_EQ(USBInterfaceRequest_GetAlternateSetting(&request), c.alternateSetting);
    EXPECT_EQ(USBFeatureRequest_GetFeatureSelector(&request), c.featureSelector);
    EXPECT_EQ(USBSetAddressRequest_GetAddress(&request), c.address);
    EXPECT_EQ(USBSetConfigurationRequest_GetConfiguration(&request), c.configuration);
}

INSTANTIATE_TEST_SUITE_P(Packets, RequestAccessors, ::testing::ValuesIn(requestCases),
                         [](const ::testing::TestParamInfo<RequestCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
