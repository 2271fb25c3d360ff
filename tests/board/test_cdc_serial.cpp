// The CDC virtual serial port driver on the board, in its check image
// (test-cdc-sram), against the USB host model and its CDC class helper: the
// descriptor set, the three line requests, the refusal of the others, the
// reads on the bulk OUT endpoint, and the line coding record's checks.
#include "usb_fixture.hpp"
#include "usb/usb_classes.hpp"
#include "usb/usb_host.hpp"

namespace kv32::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

enum : std::uint32_t { kSuccess = 0, kLocked = 1, kAborted = 2, kReset = 3 };
enum : std::uint32_t { kConfigured = 5 };
constexpr std::uint32_t kRestart = 0x100;  // tag flag: the callback starts the next read

// The record's fields (CDCDSerialDriver.cpp asserts these offsets).
constexpr std::uint32_t kLineCodingOffset = 12, kCarrierOffset = 19, kSerialStateOffset = 20;

Bytes deviceDescriptor()
{
    return {18, 1, 0x00, 0x02, 0x02, 0, 0, 8, KV32_USB_VENDOR_ID & 0xFF, (KV32_USB_VENDOR_ID >> 8) & 0xFF,
            0x19, 0x61, 0x00, 0x01, 0, 1, 0, 1};
}

const Bytes kConfiguration = {
    0x09, 0x02, 0x43, 0x00, 0x02, 0x01, 0x00, 0xC0, 0x32,  // configuration
    0x09, 0x04, 0x00, 0x00, 0x01, 0x02, 0x02, 0x00, 0x00,  // communication interface 0
    0x05, 0x24, 0x00, 0x10, 0x01,                          // header
    0x05, 0x24, 0x01, 0x01, 0x00,                          // call management
    0x04, 0x24, 0x02, 0x02,                                // abstract control management
    0x05, 0x24, 0x06, 0x00, 0x01,                          // union
    0x07, 0x05, 0x83, 0x03, 0x40, 0x00, 0x0A,              // notification
    0x09, 0x04, 0x01, 0x00, 0x02, 0x0A, 0x00, 0x00, 0x00,  // data interface 1
    0x07, 0x05, 0x01, 0x02, 0x40, 0x00, 0x00,              // bulk OUT 1
    0x07, 0x05, 0x82, 0x02, 0x40, 0x00, 0x00};             // bulk IN 2

const Bytes kDefaultCoding = {0x00, 0xC2, 0x01, 0x00, 0x00, 0x00, 0x08};  // 115200 8N1

Bytes pattern(std::size_t n, unsigned seed = 3)
{
    Bytes v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + seed);
    return v;
}

struct Ending {
    std::uint32_t tag, status, received, remaining, restart;
    bool operator==(const Ending& o) const
    {
        return tag == o.tag && status == o.status && received == o.received && remaining == o.remaining && restart == o.restart;
    }
};
std::ostream& operator<<(std::ostream& os, const Ending& e)
{
    return os << "{tag " << e.tag << ", status " << e.status << ", received " << e.received << ", remaining " << e.remaining
              << ", restart " << e.restart << "}";
}

class CdcSerialTest : public UsbDeviceTest {
protected:
    void SetUp() override { start("test-cdc-sram"); }

    void enumerate()
    {
        enumerateConfigured();
        serial = std::make_unique<CdcSerialHost>(*host, enumeration.configuration);
    }
    std::uint32_t read(unsigned size, std::uint32_t tag) { return b().call("t_Read", {size, tag}); }
    std::uint8_t carrier() { return b().read8(sym("cdcdSerialDriver") + kCarrierOffset); }
    Bytes lineCoding() { return b().readBytes(sym("cdcdSerialDriver") + kLineCodingOffset, 7); }

    std::vector<Ending> endings()
    {
        std::vector<Ending> v;
        std::uint32_t n = word("readCount");
        for (std::uint32_t i = 0; i < n && i < 16; ++i) {
            std::uint32_t a = sym("readLog") + 20 * i;
            v.push_back({b().read32(a), b().read32(a + 4), b().read32(a + 8), b().read32(a + 12), b().read32(a + 16)});
        }
        return v;
    }

    ControlResult control(const SetupPacket& s, Bytes data = {}) { return host->controlSync(s, std::move(data), ms(50)); }

    std::unique_ptr<CdcSerialHost> serial;
};

// ---------------------------------------------------------------- descriptors

TEST_F(CdcSerialTest, EnumeratesAsAVirtualSerialPort)
{
    ASSERT_NO_FATAL_FAILURE(enumerate());
    EXPECT_EQ(enumeration.deviceDescriptor, deviceDescriptor());
    ASSERT_EQ(enumeration.configuration.size(), 67u);
    EXPECT_EQ(enumeration.configuration, kConfiguration);
    // The union descriptor: interface 0 master, interface 1 slave.
    const UsbConfigurationInfo c = parseConfiguration(enumeration.configuration);
    ASSERT_EQ(c.interfaces.size(), 2u);
    ASSERT_EQ(c.interfaces[0].classDescriptors.size(), 4u);
    EXPECT_EQ(c.interfaces[0].classDescriptors[3], (Bytes{0x05, 0x24, 0x06, 0x00, 0x01}));
    EXPECT_EQ(serial->bulkOut().address, 0x01);
    EXPECT_EQ(serial->bulkIn().address, 0x82);
    ASSERT_TRUE(serial->notification());
    EXPECT_EQ(serial->notification()->address, 0x83);

    // Strings: the languages and the product only.
    ASSERT_EQ(enumeration.strings.size(), 2u) << enumeration.report();
    EXPECT_EQ(enumeration.strings[1].index, 1);
    EXPECT_EQ(enumeration.strings[1].text, "KV32USBSerial");
    ControlResult r = control(SetupPacket::getDescriptor(3, 1, 255, 0x0409));
    ASSERT_EQ(r.data.size(), 28u);
    EXPECT_EQ(r.data[0], 0x1C);
    EXPECT_EQ(control(SetupPacket::getDescriptor(3, 0, 255)).data, (Bytes{4, 3, 0x09, 0x04}));
    EXPECT_EQ(control(SetupPacket::getDescriptor(3, 2, 255, 0x0409)).status, UsbStatus::Stall);
}

// Endpoints 2 and 3 are configured but carry nothing: the host's IN tokens
// are answered with NAK, not with silence.
TEST_F(CdcSerialTest, TheDataInAndNotificationEndpointsAreConfiguredAndIdle)
{
    ASSERT_NO_FATAL_FAILURE(enumerate());
    EXPECT_EQ(host->inTransaction(2).handshake, Handshake::Nak);
    EXPECT_EQ(host->inTransaction(3).handshake, Handshake::Nak);
    EXPECT_EQ(serial->read(64, ms(20)).status, UsbStatus::Timeout);
}

// ---------------------------------------------------------------- line requests

TEST_F(CdcSerialTest, LineCodingAtStart)
{
    ASSERT_NO_FATAL_FAILURE(enumerate());
    ControlResult r = serial->getLineCoding();
    ASSERT_EQ(r.status, UsbStatus::Ok);
    EXPECT_EQ(r.data, kDefaultCoding);
    EXPECT_EQ(carrier(), 0);
    EXPECT_EQ(b().read8(sym("cdcdSerialDriver") + kSerialStateOffset), 0);
    EXPECT_EQ(b().read8(sym("cdcdSerialDriver") + kSerialStateOffset + 1), 0);
}

TEST_F(CdcSerialTest, SetLineCodingIsStoredAndReportedBack)
{
    ASSERT_NO_FATAL_FAILURE(enumerate());
    const CdcLineCoding coding{57600, 2, 2, 7};  // 2 stop bits, even parity, 7 data bits
    ControlResult r = serial->setLineCoding(coding);
    ASSERT_EQ(r.status, UsbStatus::Ok) << "stage " << r.stage;
    EXPECT_EQ(lineCoding(), coding.bytes());
    r = serial->getLineCoding();
    ASSERT_EQ(r.status, UsbStatus::Ok);
    EXPECT_EQ(r.data, coding.bytes());
    EXPECT_EQ(CdcLineCoding::parse(r.data), coding);

    // Out-of-range values are stored unchecked and returned the same way.
    const Bytes odd = {0x78, 0x56, 0x34, 0x12, 7, 9, 9};
    ASSERT_EQ(serial->setLineCodingBytes(odd).status, UsbStatus::Ok);
    EXPECT_EQ(serial->getLineCoding().data, odd);
    EXPECT_EQ(b().terminal().transcript(), "") << "no message for the values the host sets";
}

// GET_LINE_CODING always sends its 7 bytes, whatever wLength says (the host
// model cuts what it did not ask for; single transactions show the packet).
TEST_F(CdcSerialTest, GetLineCodingSendsSevenBytesWhateverTheLength)
{
    ASSERT_NO_FATAL_FAILURE(enumerate());
    ASSERT_EQ(host->setupTransaction({0xA1, 0x21, 0, 0, 2}), Handshake::Ack);
    runOk(ms(0.2));
    Udp::InResult in = host->inTransaction(0);
    ASSERT_EQ(in.handshake, Handshake::Ack);
    EXPECT_EQ(in.data, kDefaultCoding);
    EXPECT_EQ(host->outTransaction(0, {}), Handshake::Ack);  // status stage
    runOk(ms(0.2));
    EXPECT_EQ(serial->getLineCoding(64).data, kDefaultCoding);
}

TEST_F(CdcSerialTest, SetControlLineStateKeepsTheCarrierBit)
{
    ASSERT_NO_FATAL_FAILURE(enumerate());
    ControlResult r = serial->setControlLineStateValue(3);
    ASSERT_EQ(r.status, UsbStatus::Ok) << "stage " << r.stage;
    EXPECT_EQ(carrier(), 1);
    ASSERT_EQ(serial->setControlLineStateValue(1).status, UsbStatus::Ok);
    EXPECT_EQ(carrier(), 0) << "the terminal-present bit alone";
    ASSERT_EQ(serial->setControlLineState(false, true).status, UsbStatus::Ok);
    EXPECT_EQ(carrier(), 1);
    ASSERT_EQ(serial->setControlLineState(false, false).status, UsbStatus::Ok);
    EXPECT_EQ(carrier(), 0);
    EXPECT_EQ(serial->getLineCoding().data, kDefaultCoding) << "the line coding changed";
}

// The line requests are told apart by bRequest alone: the same codes as
// vendor requests to the device are answered in the same way.
TEST_F(CdcSerialTest, LineRequestsByTheirCodeAlone)
{
    ASSERT_NO_FATAL_FAILURE(enumerate());
    EXPECT_EQ(control({0xC0, 0x21, 0, 0, 7}).data, kDefaultCoding);
    ASSERT_EQ(control({0x40, 0x22, 2, 0, 0}).status, UsbStatus::Ok);
    EXPECT_EQ(carrier(), 1);
}

TEST_F(CdcSerialTest, OtherRequestsGoToTheStandardHandler)
{
    ASSERT_NO_FATAL_FAILURE(enumerate());
    EXPECT_EQ(serial->sendBreak(100).status, UsbStatus::Stall);
    EXPECT_EQ(b().terminal().transcript(), "USBDDriver_RequestHandler: Unknown request code (35)\n\r");
    EXPECT_EQ(control(SetupPacket::getStatus(0, 0)).data, (Bytes{0x01, 0x00}));
    EXPECT_EQ(control(SetupPacket::getDescriptor(1, 0, 64)).data, deviceDescriptor());
    EXPECT_EQ(control({0x81, 10, 0, 0, 1}).status, UsbStatus::Stall) << "GET_INTERFACE without a table of settings";
    EXPECT_EQ(serial->getLineCoding().data, kDefaultCoding) << "the next request is served";
}

TEST_F(CdcSerialTest, LineSettingsSurviveBusResetsAndConfigurations)
{
    ASSERT_NO_FATAL_FAILURE(enumerate());
    const CdcLineCoding coding{9600, 0, 1, 8};
    ASSERT_EQ(serial->setLineCoding(coding).status, UsbStatus::Ok);
    ASSERT_EQ(serial->setControlLineState(true, true).status, UsbStatus::Ok);
    Enumeration e = host->enumerateSync();  // bus resets, new address, SET_CONFIGURATION
    ASSERT_TRUE(e.configured) << e.report();
    ASSERT_EQ(control(SetupPacket::setConfiguration(0)).status, UsbStatus::Ok);
    EXPECT_EQ(serial->getLineCoding().data, coding.bytes());
    EXPECT_EQ(carrier(), 1);
}

// ---------------------------------------------------------------- reads

struct ReadCase {
    const char* name;
    friend void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }
    unsigned size;                    // the read's buffer
    std::vector<std::size_t> packets; // what the host sends
    std::uint32_t received, remaining;
};

class CdcSerialRead : public CdcSerialTest, public ::testing::WithParamInterface<ReadCase> {};

// A read ends when its buffer is full or at a short packet.
TEST_P(CdcSerialRead, EndsAndStores)
{
    const ReadCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(enumerate());
    ASSERT_EQ(read(c.size, 7), kSuccess);
    Bytes sent;
    unsigned seed = 1;
    for (std::size_t n : c.packets) {
        Bytes p = pattern(n, 40 * seed++);
        ASSERT_EQ(host->outTransaction(1, p), Handshake::Ack);
        runOk(ms(0.2));
        sent.insert(sent.end(), p.begin(), p.end());
    }
    EXPECT_EQ(endings(), (std::vector<Ending>{{7, kSuccess, c.received, c.remaining, 0xFF}}));
    EXPECT_EQ(b().readBytes(sym("rxBuffer"), c.received), Bytes(sent.begin(), sent.begin() + c.received));
}

INSTANTIATE_TEST_SUITE_P(Reads, CdcSerialRead,
                         ::testing::Values(ReadCase{"ShortPacket", 100, {64, 10}, 74, 26},
                                           ReadCase{"BufferFull", 128, {64, 64}, 128, 0},
                                           ReadCase{"MoreThanFits", 100, {64, 64}, 100, 28},
                                           ReadCase{"ZeroLengthPacket", 256, {64, 0}, 64, 192},
                                           ReadCase{"OneByte", 1, {1}, 1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CdcSerialTest, ASecondReadWhileOneIsPendingIsRefused)
{
    EXPECT_EQ(read(64, 1), kLocked) << "before configuration";
    ASSERT_NO_FATAL_FAILURE(enumerate());
    ASSERT_EQ(read(64, 1), kSuccess);
    EXPECT_EQ(read(64, 2), kLocked);
    ASSERT_EQ(serial->write(pattern(5)).status, UsbStatus::Ok);
    runOk(ms(0.5));
    EXPECT_EQ(endings(), (std::vector<Ending>{{1, kSuccess, 5, 59, 0xFF}}));
    EXPECT_EQ(read(64, 3), kSuccess) << "the endpoint is free again";
}

// The callback runs in the USB interrupt and may start the next read; a
// stream of data from the host then arrives read after read.
TEST_F(CdcSerialTest, TheCallbackStartsTheNextRead)
{
    ASSERT_NO_FATAL_FAILURE(enumerate());
    ASSERT_EQ(read(64, kRestart | 1), kSuccess);
    const Bytes data = pattern(64 + 20, 5);
    DataResult w = serial->write(data);  // one full packet, then a short one
    ASSERT_EQ(w.status, UsbStatus::Ok);
    runOk(ms(0.5));
    EXPECT_EQ(endings(), (std::vector<Ending>{{kRestart | 1, kSuccess, 64, 0, kSuccess}, {1, kSuccess, 20, 44, 0xFF}}));
    EXPECT_EQ(b().readBytes(sym("rxBuffer"), 64), Bytes(data.begin(), data.begin() + 64));
    EXPECT_EQ(b().readBytes(sym("rxBuffer") + 512, 20), Bytes(data.begin() + 64, data.end()));
}

// Data that arrives before a read is armed waits in the FIFO (the host sees
// NAK once both banks are full) and is taken by the next read.
TEST_F(CdcSerialTest, DataBeforeTheReadWaitsForIt)
{
    ASSERT_NO_FATAL_FAILURE(enumerate());
    EXPECT_EQ(host->outTransaction(1, pattern(8, 1)), Handshake::Ack);
    EXPECT_EQ(host->outTransaction(1, pattern(8, 2)), Handshake::Ack);
    runOk(ms(0.2));
    EXPECT_EQ(host->outTransaction(1, pattern(8, 3)), Handshake::Nak) << "both banks hold data";
    ASSERT_EQ(read(64, 1), kSuccess);
    runOk(ms(0.2));
    ASSERT_EQ(read(64, 2), kSuccess);
    runOk(ms(0.2));
    EXPECT_EQ(endings(), (std::vector<Ending>{{1, kSuccess, 8, 56, 0xFF}, {2, kSuccess, 8, 56, 0xFF}}));
    EXPECT_EQ(b().readBytes(sym("rxBuffer"), 8), pattern(8, 2));
}

// A reconfiguration ends a pending read with its status.
TEST_F(CdcSerialTest, AReadEndedByTheHostsConfigurationRequests)
{
    ASSERT_NO_FATAL_FAILURE(enumerate());
    ASSERT_EQ(read(64, 1), kSuccess);
    ASSERT_EQ(control(SetupPacket::setConfiguration(1)).status, UsbStatus::Ok);
    ASSERT_EQ(read(64, 2), kSuccess);
    ASSERT_EQ(control(SetupPacket::setConfiguration(0)).status, UsbStatus::Ok);
    EXPECT_EQ(endings(), (std::vector<Ending>{{1, kReset, 0, 64, 0xFF}, {2, kAborted, 0, 64, 0xFF}}));
    EXPECT_EQ(read(64, 3), kLocked) << "endpoint 1 disabled";
}

// ---------------------------------------------------------------- line coding record

TEST_F(CdcSerialTest, LineCodingInitializeFillsTheRecord)
{
    b().call("t_LineCodingInitialize", {0x12345678, 1, 4, 16});
    EXPECT_EQ(b().readBytes(sym("scratchCoding"), 7), (Bytes{0x78, 0x56, 0x34, 0x12, 1, 4, 16}));
    for (std::uint32_t bits : {5u, 6u, 7u, 8u}) {
        b().call("t_LineCodingInitialize", {300, 2, 0, bits});
        EXPECT_EQ(b().readBytes(sym("scratchCoding"), 7), (Bytes{0x2C, 0x01, 0, 0, 2, 0, static_cast<std::uint8_t>(bits)}));
    }
    EXPECT_EQ(b().terminal().transcript(), "");
}

struct InvalidCodingCase {
    const char* name;
    friend void PrintTo(const InvalidCodingCase& c, std::ostream* os) { *os << c.name; }
    std::uint32_t stopbits, parity, databits;
    std::string message;
};

class CdcLineCodingInvalid : public CdcSerialTest, public ::testing::WithParamInterface<InvalidCodingCase> {};

// An invalid value stops the program with its message; the checks run in
// the order stop bits, parity, data bits, and the record is left alone.
TEST_P(CdcLineCodingInvalid, PrintsAndHalts)
{
    const InvalidCodingCase& c = GetParam();
    b().call("t_LineCodingInitialize", {9600, 0, 0, 8});
    b().terminal().clearTranscript();
    EXPECT_THROW(b().call("t_LineCodingInitialize", {115200, c.stopbits, c.parity, c.databits}, ms(20)), std::runtime_error)
        << "the call returned";
    EXPECT_EQ(b().terminal().transcript(), c.message);
    EXPECT_EQ(b().readBytes(sym("scratchCoding"), 7), (Bytes{0x80, 0x25, 0, 0, 0, 0, 8}));
}

INSTANTIATE_TEST_SUITE_P(
    Values, CdcLineCodingInvalid,
    ::testing::Values(InvalidCodingCase{"StopBits3", 3, 0, 8, "CDCLineCoding_Initialize: Invalid stopbits value (3)\n\r"},
                      InvalidCodingCase{"Parity5", 0, 5, 8, "CDCLineCoding_Initialize: Invalid parity value (5)\n\r"},
                      InvalidCodingCase{"DataBits4", 0, 0, 4, "CDCLineCoding_Initialize: Invalid databits value (4)\n\r"},
                      InvalidCodingCase{"DataBits9", 0, 0, 9, "CDCLineCoding_Initialize: Invalid databits value (9)\n\r"},
                      InvalidCodingCase{"DataBits17", 0, 0, 17, "CDCLineCoding_Initialize: Invalid databits value (17)\n\r"},
                      InvalidCodingCase{"StopBitsFirst", 7, 9, 0, "CDCLineCoding_Initialize: Invalid stopbits value (7)\n\r"},
                      InvalidCodingCase{"ParityBeforeDataBits", 2, 200, 0,
                                        "CDCLineCoding_Initialize: Invalid parity value (200)\n\r"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kv32::test
