// The USB device core on the board: the endpoint and transfer engine, the
// device states and the standard request handler, as the real firmware runs
// them in the USB check image (test-usb-sram) against the USB host model.
//
// Transfers the host starts with single transactions show the packets one by
// one; the check image's recording callback shows how each transfer ended
// (status, transferred, remaining).
#include "board_fixture.hpp"
#include "usb/usb_host.hpp"

#include <ostream>
#include <tuple>

namespace kv32::test {
namespace {

constexpr std::uint32_t UDP_IMR = 0xFFFA4000 + Udp::IMR;
constexpr std::uint32_t PMC_SCSR = 0xFFFFFC08, PMC_PCSR = 0xFFFFFC18;
constexpr std::uint32_t kUdpClock = 1u << 7, kUdpPeripheral = 1u << 10;

// Results and states as the firmware names them.
enum : std::uint32_t { kSuccess = 0, kLocked = 1, kAborted = 2, kReset = 3 };
enum : std::uint32_t { kSuspended = 0, kPowered = 2, kDefault = 3, kAddressed = 4, kConfigured = 5 };
constexpr std::uint32_t kRestart = 0x100;  // tag flag: the callback re-arms a read

struct Ending {
    std::uint32_t tag, status, transferred, remaining;
    bool operator==(const Ending& o) const
    {
        return std::tie(tag, status, transferred, remaining) == std::tie(o.tag, o.status, o.transferred, o.remaining);
    }
};
std::ostream& operator<<(std::ostream& os, const Ending& e)
{
    return os << "{tag " << e.tag << ", status " << e.status << ", transferred " << e.transferred << ", remaining "
              << e.remaining << "}";
}

SetupPacket vendorWrite(std::uint16_t size, std::uint16_t wLength) { return {0xC0, 0x01, size, 0, wLength}; }
SetupPacket vendorRead(std::uint16_t wLength) { return {0x40, 0x02, 0, 0, wLength}; }
SetupPacket request(std::uint8_t type, std::uint8_t code, std::uint16_t value, std::uint16_t index, std::uint16_t length)
{
    return {type, code, value, index, length};
}

std::vector<std::uint8_t> pattern(std::size_t n, unsigned seed = 3)
{
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + seed);
    return v;
}

class UsbEngineTest : public BoardTest {
protected:
    void SetUp() override
    {
        boot("test-usb-sram");
        b().setVbus(true);
        host = std::make_unique<UsbHost>(b());
        runOk(ms(20));  // main has initialised and connected the device
        auto tx = pattern(512);
        b().writeBytes(sym("txBuffer"), tx.data(), tx.size());
    }

    void enumerate()
    {
        Enumeration e = host->enumerateSync();
        ASSERT_TRUE(e.configured) << e.report();
        ASSERT_EQ(state(), kConfigured);
        b().terminal().clearTranscript();
    }

    std::uint32_t state() { return b().call("t_GetState", {}); }
    std::uint32_t write(unsigned ep, unsigned size, std::uint32_t tag) { return b().call("t_Write", {ep, size, tag}); }
    std::uint32_t read(unsigned ep, unsigned size, std::uint32_t tag) { return b().call("t_Read", {ep, size, tag}); }

    std::vector<Ending> endings()
    {
        std::vector<Ending> v;
        std::uint32_t n = word("transferCount");
        for (std::uint32_t i = 0; i < n && i < 32; ++i) {
            std::uint32_t a = sym("transferLog") + 24 * i;
            v.push_back({b().read32(a), b().read32(a + 4), b().read32(a + 8), b().read32(a + 12)});
        }
        return v;
    }
    std::uint32_t logWord(unsigned entry, unsigned field) { return b().read32(sym("transferLog") + 24 * entry + 4 * field); }

    void settle() { runOk(ms(0.2)); }

    // IN packets until a short one (or `count` packets), giving the device
    // time to load each; the sizes, and the bytes in order.
    std::vector<std::size_t> inPackets(unsigned ep, unsigned maxPacket, std::vector<std::uint8_t>* bytes = nullptr,
                                       unsigned count = 64)
    {
        std::vector<std::size_t> sizes;
        for (unsigned tries = 0; tries < 200 && sizes.size() < count; ++tries) {
            Udp::InResult r = host->inTransaction(ep);
            if (r.handshake == Handshake::Ack) {
                sizes.push_back(r.data.size());
                if (bytes) bytes->insert(bytes->end(), r.data.begin(), r.data.end());
                if (r.data.size() < maxPacket) break;
            } else if (r.handshake != Handshake::Nak) {
                ADD_FAILURE() << "IN on endpoint " << ep << " answered " << static_cast<int>(r.handshake);
                break;
            }
            settle();
        }
        return sizes;
    }

    Handshake out(unsigned ep, const std::vector<std::uint8_t>& data)
    {
        Handshake h = host->outTransaction(ep, data);
        settle();
        return h;
    }

    ControlResult control(const SetupPacket& s, std::vector<std::uint8_t> data = {})
    {
        return host->controlSync(s, std::move(data), ms(50));
    }

    std::unique_ptr<UsbHost> host;
};

// ---------------------------------------------------------------- endpoint 0

struct Ep0WriteCase {
    const char* name;
    friend void PrintTo(const Ep0WriteCase& c, std::ostream* os) { *os << c.name; }
    std::uint16_t size;                 // bytes the device writes
    std::vector<std::size_t> packets;   // packets the host sees, in order
};

class UsbEngineEp0Write : public UsbEngineTest, public ::testing::WithParamInterface<Ep0WriteCase> {};

// A control IN transfer always ends with a packet shorter than 8 bytes, so a
// multiple of 8 (0 included) gets a zero-length packet and nothing else.
TEST_P(UsbEngineEp0Write, PacketsAndEnding)
{
    const Ep0WriteCase& c = GetParam();
    enumerate();
    ASSERT_EQ(host->setupTransaction(vendorWrite(c.size, 64)), Handshake::Ack);
    settle();
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(inPackets(0, 8, &bytes), c.packets);
    EXPECT_EQ(bytes, pattern(c.size));
    EXPECT_EQ(host->inTransaction(0).handshake, Handshake::Nak) << "a packet after the short one";
    EXPECT_EQ(out(0, {}), Handshake::Ack);  // status stage
    EXPECT_EQ(endings(), (std::vector<Ending>{{1, kSuccess, c.size, 0}}));
}

INSTANTIATE_TEST_SUITE_P(Sizes, UsbEngineEp0Write,
                         ::testing::Values(Ep0WriteCase{"Sixteen", 16, {8, 8, 0}}, Ep0WriteCase{"Eighteen", 18, {8, 8, 2}},
                                           Ep0WriteCase{"Eight", 8, {8, 0}}, Ep0WriteCase{"ZeroLength", 0, {0}},
                                           Ep0WriteCase{"Seven", 7, {7}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The host asked for exactly 8 bytes: it takes one packet and sends its
// status packet while the zero-length packet still waits; the status packet
// ends the transfer.
TEST_F(UsbEngineTest, Ep0StatusPacketEndsAWriteThatStillWaitsForItsZeroLengthPacket)
{
    enumerate();
    ControlResult r = control(vendorWrite(8, 8));
    ASSERT_EQ(r.status, UsbStatus::Ok);
    EXPECT_EQ(r.data, pattern(8));
    settle();
    EXPECT_EQ(endings(), (std::vector<Ending>{{1, kSuccess, 8, 0}}));
    // The device serves the next request normally.
    EXPECT_EQ(control(SetupPacket::getDescriptor(1, 0, 18)).data.size(), 18u);
}

TEST_F(UsbEngineTest, SetupDuringASendEndsItBeforeTheNewRequestIsServed)
{
    enumerate();
    ASSERT_EQ(host->setupTransaction(vendorWrite(64, 64)), Handshake::Ack);
    settle();
    EXPECT_EQ(inPackets(0, 8, nullptr, 1), (std::vector<std::size_t>{8}));
    // The host gives up on the data stage and sends a new request.
    ControlResult r = control(SetupPacket::getStatus(0, 0));
    ASSERT_EQ(r.status, UsbStatus::Ok);
    EXPECT_EQ(r.data, (std::vector<std::uint8_t>{0x01, 0x00}));  // configured and self-powered
    // 8 acknowledged; 8 in the FIFO and 48 never loaded count as remaining.
    EXPECT_EQ(endings(), (std::vector<Ending>{{1, kSuccess, 8, 56}}));
}

TEST_F(UsbEngineTest, Ep0ReadOfTheDataStage)
{
    enumerate();
    auto data = pattern(12, 40);
    ControlResult r = control(vendorRead(12), data);
    ASSERT_EQ(r.status, UsbStatus::Ok);
    settle();
    EXPECT_EQ(endings(), (std::vector<Ending>{{2, kSuccess, 12, 0}}));
    EXPECT_EQ(b().readBytes(sym("rxBuffer"), 12), data);
}

// OUT data on endpoint 0 that no read asked for is dropped: endpoint 0 keeps
// serving SETUP packets.
TEST_F(UsbEngineTest, Ep0DataNobodyReadsIsDroppedAndTheNextRequestIsServed)
{
    enumerate();
    // SET_INTERFACE with a data stage: answered at once, its data not read.
    ControlResult r = control(request(0x01, 11, 0, 0, 4), {1, 2, 3, 4});
    EXPECT_EQ(r.status, UsbStatus::Ok);
    EXPECT_EQ(b().peripheralRead(UDP_IMR) & 1u, 1u) << "endpoint 0's interrupt was switched off";
    r = control(SetupPacket::getDescriptor(1, 0, 18));
    EXPECT_EQ(r.status, UsbStatus::Ok);
    EXPECT_EQ(r.data.size(), 18u);
}

// ---------------------------------------------------------------- bulk endpoints

// A FIFO reset (reconfiguration, CLEAR_FEATURE of a halt) brings the port
// back to bank 0 of a dual-bank endpoint; the engine follows, so each packet
// after it is read once, from the bank the port filled.
TEST_F(UsbEngineTest, OutPacketsAfterAFifoResetAreReadOnceEach)
{
    enumerate();
    ASSERT_EQ(read(2, 64, 1), kSuccess);
    EXPECT_EQ(out(2, pattern(10, 1)), Handshake::Ack);  // bank 0: the engine's next bank is 1
    ASSERT_EQ(control(SetupPacket::setConfiguration(1)).status, UsbStatus::Ok);
    settle();
    for (std::uint32_t tag = 2; tag <= 3; ++tag) {
        ASSERT_EQ(read(2, 64, tag), kSuccess);
        EXPECT_EQ(out(2, pattern(10, 10 * tag)), Handshake::Ack);
        EXPECT_EQ(b().readBytes(sym("rxBuffer"), 10), pattern(10, 10 * tag)) << "read " << tag;
    }
    ASSERT_EQ(control(SetupPacket::feature(false, 2, 0, 0x02)).status, UsbStatus::Ok);  // CLEAR_FEATURE(ENDPOINT_HALT)
    settle();
    ASSERT_EQ(read(2, 64, 4), kSuccess);
    EXPECT_EQ(out(2, pattern(10, 40)), Handshake::Ack);
    EXPECT_EQ(b().readBytes(sym("rxBuffer"), 10), pattern(10, 40)) << "read after the halt was cleared";
    ASSERT_EQ(read(2, 64, 5), kSuccess);
    settle();
    EXPECT_EQ(endings(), (std::vector<Ending>{{1, kSuccess, 10, 54}, {2, kSuccess, 10, 54}, {3, kSuccess, 10, 54},
                                              {4, kSuccess, 10, 54}}))
        << "a packet was read twice";
}


struct BulkWriteCase {
    const char* name;
    friend void PrintTo(const BulkWriteCase& c, std::ostream* os) { *os << c.name; }
    unsigned size;
    std::vector<std::size_t> packets;
};

class UsbEngineBulkWrite : public UsbEngineTest, public ::testing::WithParamInterface<BulkWriteCase> {};

// A dual-bank 64-byte endpoint: packets back to back, no zero-length packet
// after a full last one (only a 0-byte write sends one).
TEST_P(UsbEngineBulkWrite, PacketsAndEnding)
{
    const BulkWriteCase& c = GetParam();
    enumerate();
    ASSERT_EQ(write(1, c.size, 7), kSuccess);
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(inPackets(1, 64, &bytes, static_cast<unsigned>(c.packets.size())), c.packets);
    EXPECT_EQ(bytes, pattern(c.size));
    settle();
    EXPECT_EQ(host->inTransaction(1).handshake, Handshake::Nak) << "a packet after the last one";
    EXPECT_EQ(endings(), (std::vector<Ending>{{7, kSuccess, c.size, 0}}));
    EXPECT_EQ(b().peripheralRead(UDP_IMR) & (1u << 1), 0u) << "interrupt left on after the transfer";
}

INSTANTIATE_TEST_SUITE_P(Sizes, UsbEngineBulkWrite,
                         ::testing::Values(BulkWriteCase{"TwoFullPackets", 128, {64, 64}},
                                           BulkWriteCase{"TwoHundred", 200, {64, 64, 64, 8}},
                                           BulkWriteCase{"OneFullPacket", 64, {64}},
                                           BulkWriteCase{"ZeroLength", 0, {0}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ReadCase {
    const char* name;
    friend void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }
    std::vector<std::size_t> packets;   // sent by the host
    std::uint32_t transferred, remaining;
};

class UsbEngineRead : public UsbEngineTest, public ::testing::WithParamInterface<ReadCase> {};

// Reads into a 100-byte buffer on a 64-byte endpoint: the transfer ends when
// the buffer is full (the surplus of the last packet dropped and counted) or
// at a short packet; nothing is stored past the buffer.
TEST_P(UsbEngineRead, EndingAndData)
{
    const ReadCase& c = GetParam();
    enumerate();
    std::vector<std::uint8_t> guard(412, 0xEE);
    b().writeBytes(sym("rxBuffer"), guard.data(), guard.size());
    ASSERT_EQ(read(2, 100, 9), kSuccess);

    std::vector<std::uint8_t> sent;
    unsigned seed = 1;
    for (std::size_t size : c.packets) {
        auto p = pattern(size, seed++ * 50);
        EXPECT_EQ(out(2, p), Handshake::Ack);
        sent.insert(sent.end(), p.begin(), p.end());
    }
    EXPECT_EQ(endings(), (std::vector<Ending>{{9, kSuccess, c.transferred, c.remaining}}));
    auto rx = b().readBytes(sym("rxBuffer"), 412);
    EXPECT_TRUE(std::equal(sent.begin(), sent.begin() + c.transferred, rx.begin()));
    EXPECT_EQ(std::count(rx.begin() + c.transferred, rx.end(), 0xEE), static_cast<long>(412 - c.transferred))
        << "bytes stored past the data";
}

INSTANTIATE_TEST_SUITE_P(Buffers, UsbEngineRead,
                         ::testing::Values(ReadCase{"MoreThanFits", {64, 64}, 100, 28},
                                           ReadCase{"ShortSecondPacket", {64, 10}, 74, 26},
                                           ReadCase{"ZeroLengthPacketEndsIt", {64, 0}, 64, 36},
                                           ReadCase{"ZeroLengthPacketAlone", {0}, 0, 100}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UsbEngineTest, PacketWithNoReadArmedWaitsInTheFifoForTheNextRead)
{
    enumerate();
    // An idle endpoint whose interrupt is on (halted, then made idle again).
    b().call("t_Halt", {2});
    b().call("t_Unhalt", {2});
    ASSERT_NE(b().peripheralRead(UDP_IMR) & (1u << 2), 0u);

    auto p = pattern(10, 90);
    EXPECT_EQ(out(2, p), Handshake::Ack);
    EXPECT_EQ(b().peripheralRead(UDP_IMR) & (1u << 2), 0u) << "the unrequested packet left the interrupt on";
    EXPECT_TRUE(endings().empty());

    ASSERT_EQ(read(2, 100, 4), kSuccess);
    settle();
    EXPECT_EQ(endings(), (std::vector<Ending>{{4, kSuccess, 10, 90}}));
    EXPECT_EQ(b().readBytes(sym("rxBuffer"), 10), p);
}

TEST_F(UsbEngineTest, BusyAndHaltedEndpointsRefuseAndHaltAbortsOnce)
{
    enumerate();
    ASSERT_EQ(write(1, 200, 1), kSuccess);
    EXPECT_EQ(write(1, 10, 2), kLocked) << "a second write on a sending endpoint";
    EXPECT_EQ(read(1, 10, 2), kLocked);
    EXPECT_TRUE(endings().empty());

    b().call("t_Halt", {1});
    // 128 bytes were in the banks, 72 not yet loaded: none acknowledged.
    EXPECT_EQ(endings(), (std::vector<Ending>{{1, kAborted, 0, 200}}));
    EXPECT_EQ(b().call("t_IsHalted", {1}), 1u);
    EXPECT_EQ(write(1, 10, 3), kLocked);
    EXPECT_EQ(read(1, 10, 3), kLocked);
    b().terminal().clearTranscript();
    EXPECT_EQ(b().call("t_Stall", {1}), kLocked);
    EXPECT_EQ(b().terminal().transcript(), "USBD_Stall: Endpoint1 locked\n\r");
    b().call("t_Halt", {1});
    EXPECT_EQ(endings().size(), 1u) << "a second halt called back";

    // Every token is stalled while halted.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(host->inTransaction(1).handshake, Handshake::Stall);
        settle();
    }
    // Unhalt: idle, the FIFO emptied, no callback for the abandoned data.
    b().call("t_Unhalt", {1});
    EXPECT_EQ(b().call("t_IsHalted", {1}), 0u);
    EXPECT_EQ(host->inTransaction(1).handshake, Handshake::Nak);
    ASSERT_EQ(write(1, 5, 4), kSuccess);
    EXPECT_EQ(inPackets(1, 64), (std::vector<std::size_t>{5}));
    settle();
    EXPECT_EQ(endings().size(), 2u);
    EXPECT_EQ(endings().back(), (Ending{4, kSuccess, 5, 0}));
}

TEST_F(UsbEngineTest, DisabledAndMissingEndpointsRefuse)
{
    enumerate();
    // Endpoint 4 is not in the configuration; 6 does not exist.
    for (unsigned ep : {4u, 6u, 200u}) {
        SCOPED_TRACE("endpoint " + std::to_string(ep));
        EXPECT_EQ(write(ep, 10, 1), kLocked);
        EXPECT_EQ(read(ep, 10, 1), kLocked);
        b().call("t_Halt", {ep});
        EXPECT_EQ(b().call("t_IsHalted", {ep}), 0u);
    }
    EXPECT_TRUE(endings().empty());
    settle();
    EXPECT_EQ(state(), kConfigured);
}

TEST_F(UsbEngineTest, ConfiguringAnEndpointTheChipLacksWarnsAndChangesNothing)
{
    enumerate();
    // Bulk IN endpoint 7, 64 bytes: the port has endpoints 0 to 5.
    const std::uint8_t descriptor[7] = {7, 5, 0x87, 0x02, 64, 0, 0};
    std::uint32_t at = sym("txBuffer");
    b().writeBytes(at, descriptor, sizeof descriptor);
    b().terminal().clearTranscript();
    b().call("t_ConfigureEndpoint", {at});
    EXPECT_EQ(b().terminal().transcript(), "USBD_ConfigureEndpoint: Endpoint7 does not exist\n\r");
    ASSERT_EQ(write(1, 5, 4), kSuccess) << "the configured endpoints still work";
    EXPECT_EQ(inPackets(1, 64), (std::vector<std::size_t>{5}));
}

TEST_F(UsbEngineTest, ReconfigurationEndsABusyTransferWithResetAndABusResetEndsItSilently)
{
    enumerate();
    ASSERT_EQ(write(1, 200, 5), kSuccess);
    ASSERT_EQ(control(SetupPacket::setConfiguration(1)).status, UsbStatus::Ok);
    EXPECT_EQ(endings(), (std::vector<Ending>{{5, kReset, 0, 200}}));
    EXPECT_EQ(word("configurationChanges"), 2u);
    EXPECT_EQ(word("lastConfiguration"), 1u);
    EXPECT_EQ(host->inTransaction(1).handshake, Handshake::Nak) << "old data left in the FIFO";

    ASSERT_EQ(read(2, 100, 6), kSuccess);
    host->resetSync();
    EXPECT_EQ(endings().size(), 1u) << "a bus reset called back";
    EXPECT_EQ(state(), kDefault);
    EXPECT_EQ(read(2, 100, 7), kLocked) << "endpoint 2 still enabled after the bus reset";
}

// A halted endpoint configured anew is idle in the port too: it no longer
// stalls.
TEST_F(UsbEngineTest, ReconfigurationClearsAHalt)
{
    enumerate();
    ASSERT_EQ(control(SetupPacket::feature(true, 2, 0, 0x02)).status, UsbStatus::Ok);
    EXPECT_EQ(out(2, {1, 2, 3}), Handshake::Stall);
    ASSERT_EQ(control(SetupPacket::setConfiguration(1)).status, UsbStatus::Ok);
    EXPECT_EQ(control(SetupPacket::getStatus(2, 0x02)).data, (std::vector<std::uint8_t>{0, 0}));
    EXPECT_EQ(out(2, {1, 2, 3}), Handshake::Ack);
}

TEST_F(UsbEngineTest, DeconfigurationAbortsTransfersAndAReadRearmedByItsCallbackNeverCompletes)
{
    enumerate();
    ASSERT_EQ(write(1, 200, 1), kSuccess);
    ASSERT_EQ(read(2, 100, kRestart | 2), kSuccess);
    ASSERT_EQ(control(SetupPacket::setConfiguration(0)).status, UsbStatus::Ok);
    settle();
    EXPECT_EQ(endings(), (std::vector<Ending>{{1, kAborted, 0, 200}, {kRestart | 2, kAborted, 0, 100}}));
    EXPECT_EQ(logWord(1, 5), kSuccess) << "the read re-armed in the callback was refused";
    EXPECT_EQ(logWord(1, 4), kAddressed);
    EXPECT_EQ(state(), kAddressed);
    EXPECT_EQ(word("lastConfiguration"), 0u);

    // The endpoint is disabled all the same: data for it never completes a transfer.
    EXPECT_EQ(out(2, pattern(10)), Handshake::Ack);
    runOk(ms(2));
    EXPECT_EQ(endings().size(), 2u);
    EXPECT_EQ(read(2, 100, 3), kLocked);
}

// ---------------------------------------------------------------- device states

TEST_F(UsbEngineTest, SuspendedAfterInitAndAResetSeenWhileSuspendedIsIgnored)
{
    EXPECT_EQ(state(), kSuspended);
    EXPECT_EQ(b().peripheralRead(UDP_IMR) & ~Udp::kIsrEndOfBusReset, Udp::kIsrWakeUp) << "only wake-up enabled";
    EXPECT_FALSE(b().udp().transceiverEnabled());

    // Wake-up and end of bus reset at once: the wake-up is served, the reset dropped.
    b().udp().busReset();
    runOk(ms(1));
    EXPECT_EQ(state(), kPowered);
    EXPECT_FALSE(b().udp().transceiverEnabled()) << "a device the host has not reset switched its transceiver on";
    EXPECT_EQ(b().udp().interruptStatus() & Udp::kIsrEndOfBusReset, 0u);

    host->resetSync();
    EXPECT_EQ(state(), kDefault);
    EXPECT_TRUE(b().udp().transceiverEnabled());
}

TEST_F(UsbEngineTest, SuspendPowersDownAndResumeReturnsToConfigured)
{
    enumerate();
    host->suspend();
    runOk(ms(5));
    EXPECT_EQ(state(), kSuspended);
    EXPECT_FALSE(b().udp().transceiverEnabled());
    EXPECT_EQ(b().peripheralRead(PMC_SCSR) & kUdpClock, 0u);
    EXPECT_EQ(b().peripheralRead(PMC_PCSR) & kUdpPeripheral, 0u);
    EXPECT_FALSE(b().leds().lit(0));
    EXPECT_FALSE(b().leds().lit(1));

    host->resume();
    runOk(ms(2));
    EXPECT_EQ(state(), kConfigured);
    EXPECT_TRUE(b().udp().transceiverEnabled());
    EXPECT_NE(b().peripheralRead(PMC_SCSR) & kUdpClock, 0u);
    EXPECT_TRUE(b().leds().lit(0)) << "awake LED";
    EXPECT_FALSE(b().leds().lit(1)) << "activity LED after the interrupt";
    EXPECT_EQ(control(SetupPacket::getDescriptor(1, 0, 18)).data.size(), 18u);
}

// Suspend flagged together with endpoint activity: the endpoint is served
// first (in the configured state), the suspend by the next call.
TEST_F(UsbEngineTest, SuspendFlaggedWithEndpointActivityComesSecond)
{
    enumerate();
    ASSERT_EQ(write(3, 4, 8), kSuccess);
    settle();
    b().call("t_DisableUsbInterrupt", {});
    EXPECT_EQ(host->inTransaction(3).handshake, Handshake::Ack);
    host->suspend();
    runOk(ms(5));
    ASSERT_NE(b().udp().interruptStatus() & Udp::kIsrSuspend, 0u);
    b().call("t_EnableUsbInterrupt", {});
    runOk(ms(1));
    ASSERT_EQ(endings(), (std::vector<Ending>{{8, kSuccess, 4, 0}}));
    EXPECT_EQ(logWord(0, 4), kConfigured) << "the suspend was served before the endpoint";
    EXPECT_EQ(state(), kSuspended);
}

TEST_F(UsbEngineTest, DisconnectFallsBackToPoweredAndLeavesTransfersPending)
{
    enumerate();
    ASSERT_EQ(write(1, 200, 1), kSuccess);
    b().call("t_Disconnect", {});
    EXPECT_FALSE(b().udp().attached());
    EXPECT_EQ(state(), kPowered);
    EXPECT_EQ(write(1, 10, 2), kLocked) << "the pending transfer was dropped";
    EXPECT_TRUE(endings().empty());
}

TEST_F(UsbEngineTest, RemoteWakeUpAfterTheHostEnabledIt)
{
    enumerate();
    ASSERT_EQ(control(SetupPacket::feature(true, 0, 1, 0)).status, UsbStatus::Ok);
    EXPECT_EQ(b().call("t_IsRemoteWakeUpEnabled", {}), 1u);
    EXPECT_EQ(control(SetupPacket::getStatus(0, 0)).data, (std::vector<std::uint8_t>{0x03, 0x00}));

    host->suspend();
    runOk(ms(5));
    ASSERT_EQ(state(), kSuspended);
    b().call("t_RemoteWakeUp", {});
    runOk(ms(10));
    EXPECT_TRUE(host->running()) << "the host did not see the resume signalling";
    EXPECT_EQ(state(), kConfigured);

    ASSERT_EQ(control(SetupPacket::feature(false, 0, 1, 0)).status, UsbStatus::Ok);
    EXPECT_EQ(b().call("t_IsRemoteWakeUpEnabled", {}), 0u);
    EXPECT_EQ(control(SetupPacket::getStatus(0, 0)).data, (std::vector<std::uint8_t>{0x01, 0x00}));
}

// ---------------------------------------------------------------- standard requests

struct RequestCase {
    const char* name;
    SetupPacket setup;
    UsbStatus status;
    std::vector<std::uint8_t> data;  // expected reply (checked when status is Ok)
    const char* warning;             // console text, "" for none
};

// Requests to the configured device, one after the other: a stalled request
// does not keep the next one from being served.
TEST_F(UsbEngineTest, StandardRequestsAnswersAndRefusals)
{
    enumerate();
    const std::vector<std::uint8_t> languages = {4, 3, 0x09, 0x04};
    const std::vector<std::uint8_t> product = {10, 3, 'U', 0, 'n', 0, 'i', 0, 't', 0};
    const RequestCase cases[] = {
        {"ConfigurationHead", SetupPacket::getDescriptor(2, 0, 9), UsbStatus::Ok, {9, 2, 39, 0, 1, 1, 0, 0xC0, 50}, ""},
        {"Languages", SetupPacket::getDescriptor(3, 0, 255), UsbStatus::Ok, languages, ""},
        {"Product", SetupPacket::getDescriptor(3, 2, 255, 0x0409), UsbStatus::Ok, product, ""},
        {"StringCapped", SetupPacket::getDescriptor(3, 2, 3, 0x0409), UsbStatus::Ok, {10, 3, 'U'}, ""},
        {"StringPastTheTable", SetupPacket::getDescriptor(3, 4, 255, 0x0409), UsbStatus::Stall, {}, ""},
        {"Qualifier", SetupPacket::getDescriptor(6, 0, 10), UsbStatus::Stall, {}, ""},
        {"OtherSpeed", SetupPacket::getDescriptor(7, 0, 9), UsbStatus::Stall, {}, ""},
        {"UnknownType", SetupPacket::getDescriptor(0x22, 0, 9), UsbStatus::Stall, {},
         "USBDDriver_GetDescriptor: Unknown descriptor type (34)\n\r"},
        {"ZeroLength", SetupPacket::getDescriptor(1, 0, 0), UsbStatus::Ok, {}, ""},
        {"StatusOfEndpointIn1", SetupPacket::getStatus(2, 0x81), UsbStatus::Ok, {0, 0}, ""},
        {"StatusOfEndpoint6", SetupPacket::getStatus(2, 6), UsbStatus::Stall, {}, ""},
        {"StatusOfEndpoint15", SetupPacket::getStatus(2, 0x0F), UsbStatus::Stall, {}, ""},
        {"StatusOfInterface", SetupPacket::getStatus(1, 0), UsbStatus::Stall, {},
         "W: USBDDriver_RequestHandler: Unknown recipient (1)\n\r"},
        {"SetDescriptor", request(0x00, 7, 0x0100, 0, 0), UsbStatus::Stall, {},
         "USBDDriver_RequestHandler: Unknown request code (7)\n\r"},
        {"TestMode", SetupPacket::feature(true, 0, 2, 0x0400), UsbStatus::Stall, {},
         "USBDDriver_RequestHandler: Unknown feature selector (2)\n\r"},
        {"ClearUnknownFeature", SetupPacket::feature(false, 0, 9, 0), UsbStatus::Stall, {},
         "USBDDriver_RequestHandler: Unknown feature selector (9)\n\r"},
        {"HaltEndpoint6", SetupPacket::feature(true, 2, 0, 6), UsbStatus::Stall, {}, ""},
        {"GetConfiguration", request(0x80, 8, 0, 0, 1), UsbStatus::Ok, {1}, ""},
        {"GetInterface", request(0x81, 10, 0, 0, 1), UsbStatus::Ok, {0}, ""},
        {"GetInterfacePastTheTable", request(0x81, 10, 0, 1, 1), UsbStatus::Stall, {}, ""},
        {"SetInterfacePastTheTable", request(0x01, 11, 0, 1, 0), UsbStatus::Stall, {}, ""},
    };
    for (const RequestCase& c : cases) {
        SCOPED_TRACE(c.name);
        b().terminal().clearTranscript();
        ControlResult r = control(c.setup);
        EXPECT_EQ(r.status, c.status) << "ended in the " << r.stage << " stage";
        if (c.status == UsbStatus::Ok) EXPECT_EQ(r.data, c.data);
        settle();
        EXPECT_EQ(b().terminal().transcript(), c.warning);
    }
    EXPECT_EQ(word("settingChanges"), 0u);
}

TEST_F(UsbEngineTest, DeviceDescriptorCappedToTheRequestedLength)
{
    enumerate();
    ControlResult full = control(SetupPacket::getDescriptor(1, 0, 64));
    ASSERT_EQ(full.status, UsbStatus::Ok);
    ASSERT_EQ(full.data.size(), 18u);
    EXPECT_EQ(full.data[8] | full.data[9] << 8, KV32_USB_VENDOR_ID);
    ControlResult head = control(SetupPacket::getDescriptor(1, 0, 8));
    ASSERT_EQ(head.status, UsbStatus::Ok);
    EXPECT_EQ(head.data, std::vector<std::uint8_t>(full.data.begin(), full.data.begin() + 8));
    ControlResult block = control(SetupPacket::getDescriptor(2, 0, 255));
    ASSERT_EQ(block.status, UsbStatus::Ok);
    EXPECT_EQ(block.data.size(), 39u);
}

TEST_F(UsbEngineTest, SetAddressTakesEffectAfterItsStatusStage)
{
    b().call("t_Init", {});  // (already done by main: the state is the same)
    b().call("t_Connect", {});
    runOk(ms(1));
    host->resetSync();
    ASSERT_EQ(state(), kDefault);
    host->setMaxPacket(0, 8);
    ASSERT_EQ(host->setupTransaction(SetupPacket::setAddress(5)), Handshake::Ack);
    runOk(ms(1));
    EXPECT_EQ(b().udp().address(), 0) << "the address changed before the status stage";
    EXPECT_EQ(state(), kDefault);
    EXPECT_EQ(host->inTransaction(0).handshake, Handshake::Ack);  // status stage at address 0
    runOk(ms(1));
    EXPECT_EQ(b().udp().address(), 5);
    EXPECT_EQ(state(), kAddressed);
    host->setAddress(5);

    // Not configured yet: self-powered is not reported.
    EXPECT_EQ(control(SetupPacket::getStatus(0, 0)).data, (std::vector<std::uint8_t>{0, 0}));
    ASSERT_EQ(control(SetupPacket::setConfiguration(1)).status, UsbStatus::Ok);
    EXPECT_EQ(state(), kConfigured);
    EXPECT_EQ(control(SetupPacket::getStatus(0, 0)).data, (std::vector<std::uint8_t>{1, 0}));
    EXPECT_EQ(word("configurationChanges"), 1u);
}

TEST_F(UsbEngineTest, EndpointHaltFeature)
{
    enumerate();
    ASSERT_EQ(control(SetupPacket::feature(true, 2, 0, 0x02)).status, UsbStatus::Ok);
    EXPECT_EQ(control(SetupPacket::getStatus(2, 0x02)).data, (std::vector<std::uint8_t>{1, 0}));
    EXPECT_EQ(out(2, {1}), Handshake::Stall);
    EXPECT_EQ(out(2, {1}), Handshake::Stall) << "a halt stalls until it is cleared";
    ASSERT_EQ(control(SetupPacket::feature(false, 2, 0, 0x02)).status, UsbStatus::Ok);
    EXPECT_EQ(control(SetupPacket::getStatus(2, 0x02)).data, (std::vector<std::uint8_t>{0, 0}));
    EXPECT_EQ(out(2, {1}), Handshake::Ack);

    // Endpoint 4 is disabled: the halt changes nothing.
    ASSERT_EQ(control(SetupPacket::feature(true, 2, 0, 0x84)).status, UsbStatus::Ok);
    EXPECT_EQ(control(SetupPacket::getStatus(2, 0x84)).data, (std::vector<std::uint8_t>{0, 0}));
}

// Halting endpoint 0 refuses its own status answer; the host's next
// CLEAR_FEATURE makes it idle again and is acknowledged.
TEST_F(UsbEngineTest, HaltOfEndpointZeroUntilTheHostClearsIt)
{
    enumerate();
    ControlResult r = control(SetupPacket::feature(true, 2, 0, 0x00));
    EXPECT_EQ(r.status, UsbStatus::Stall);
    EXPECT_EQ(r.stage, "status");
    EXPECT_EQ(control(SetupPacket::getDescriptor(1, 0, 18)).status, UsbStatus::Stall);
    r = control(SetupPacket::feature(false, 2, 0, 0x00));
    EXPECT_EQ(r.status, UsbStatus::Ok);
    EXPECT_EQ(control(SetupPacket::getDescriptor(1, 0, 18)).data.size(), 18u);
}

TEST_F(UsbEngineTest, SetInterfaceCallsTheHookOnlyOnAChange)
{
    enumerate();
    ASSERT_EQ(control(request(0x01, 11, 0, 0, 0)).status, UsbStatus::Ok);
    EXPECT_EQ(word("settingChanges"), 0u);
    ASSERT_EQ(control(request(0x01, 11, 1, 0, 0)).status, UsbStatus::Ok);
    EXPECT_EQ(word("settingChanges"), 1u);
    EXPECT_EQ(word("lastSetting"), 0x0001u);
    EXPECT_EQ(control(request(0x81, 10, 0, 0, 1)).data, (std::vector<std::uint8_t>{1}));
}

}  // namespace
}  // namespace kv32::test

namespace kv32::test {
namespace {

TEST_F(UsbEngineTest, WakeUpWhileConfiguredLeavesTheStateAndTheActivityLedFollowsEachCall)
{
    // Below the powered state the activity LED is never touched.
    EXPECT_EQ(b().leds().changes(1), 0u);
    enumerate();
    std::size_t flashes = b().leds().changes(1);
    EXPECT_GT(flashes, 0u) << "each served interrupt lights and clears the activity LED";
    EXPECT_EQ(flashes % 2, 0u);
    EXPECT_FALSE(b().leds().lit(1));

    // A wake-up reaching the handler while the device is configured: the
    // suspend stays masked so the device never notices the idle bus.
    constexpr std::uint32_t UDP_IER = 0xFFFA4010, UDP_IDR = 0xFFFA4014;
    b().peripheralWrite(UDP_IDR, Udp::kIsrSuspend);
    b().peripheralWrite(UDP_IER, Udp::kIsrWakeUp);
    host->suspend();
    runOk(ms(5));
    ASSERT_EQ(state(), kConfigured);
    host->resume();
    runOk(ms(2));
    EXPECT_EQ(state(), kConfigured);
    EXPECT_EQ(b().udp().interruptStatus() & (Udp::kIsrWakeUp | Udp::kIsrResume | Udp::kIsrSuspend), 0u) << "flags cleared";
    EXPECT_EQ(b().udp().interruptMask() & (Udp::kIsrWakeUp | Udp::kIsrResume), 0u) << "wake-up and resume disabled again";
    EXPECT_TRUE(b().leds().lit(0)) << "the resume hook lights the awake LED";
    EXPECT_EQ(control(SetupPacket::getDescriptor(1, 0, 18)).data.size(), 18u);
}

}  // namespace
}  // namespace kv32::test

namespace kv32::test {
namespace {

TEST_F(UsbEngineTest, InterruptEndpointIsPolledOncePerIntervalUntilTheDeviceHasData)
{
    enumerate();
    host->setMaxPacket(3, 8);
    std::optional<DataResult> got;
    Picos asked = b().now();
    Picos answered = 0;
    host->interruptIn(3, 8, 10, [&](const DataResult& r) {
        got = r;
        answered = b().now();
    });
    runOk(ms(12));
    EXPECT_FALSE(got) << "nothing to send yet: every poll is NAKed";
    ASSERT_EQ(write(3, 4, 7), kSuccess);
    Picos loaded = b().now();
    RunResult r = b().runUntil([&] { return got.has_value(); }, ms(30));
    ASSERT_EQ(r.reason, StopReason::Condition);
    EXPECT_EQ(got->status, UsbStatus::Ok);
    EXPECT_EQ(got->data.size(), 4u);
    // Taken at the next poll of the 10 ms interval, not at once.
    double sinceAsked = secondsFromPicos(answered - asked) * 1000;
    EXPECT_GT(answered - loaded, ms(5)) << "polled again before the interval was over";
    EXPECT_NEAR(sinceAsked, 20.0, 0.5) << "the polls fall on the interval";
    runOk(ms(1));
    EXPECT_EQ(endings(), (std::vector<Ending>{{7, kSuccess, 4, 0}}));
}

}  // namespace
}  // namespace kv32::test
