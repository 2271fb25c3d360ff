// USB device port model: register semantics as the firmware drives them, and
// the bus side as a host drives it.
#include <gtest/gtest.h>

#include "chip/udp.hpp"

namespace kv32 {
namespace {

class UdpTest : public ::testing::Test {
protected:
    UdpTest()
    {
        udp = std::make_unique<Udp>(sched, [this](bool l) { irq = l; });
        clock(true, true, 48'000'000);
    }

    std::uint32_t rd(std::uint32_t off)
    {
        std::uint32_t v = 0;
        EXPECT_TRUE(udp->read(off, v)) << off;
        return v;
    }
    void wr(std::uint32_t off, std::uint32_t v) { EXPECT_TRUE(udp->write(off, v)) << off; }
    std::uint32_t csr(unsigned n) { return rd(Udp::CSR0 + 4 * n); }
    void setCsr(unsigned n, std::uint32_t bits) { wr(Udp::CSR0 + 4 * n, csr(n) | bits | 0x42); }
    void clearCsr(unsigned n, std::uint32_t bits) { wr(Udp::CSR0 + 4 * n, (csr(n) & ~bits) | 0x42); }
    void later(double s) { sched.advanceTo(sched.now() + picosFromSeconds(s)); }

    // Attached, reset, transceiver on, endpoint 0 enabled as control, others
    // as given (type field value).
    void ready(std::initializer_list<std::pair<unsigned, unsigned>> eps = {})
    {
        udp->setVbus(true);
        udp->setPullUp(true);
        udp->busResetBegin();
        udp->busReset();
        wr(Udp::TXVC, 0);
        wr(Udp::CSR0, 0x8000 | 0x42);
        for (auto [n, type] : eps) wr(Udp::CSR0 + 4 * n, 0x8000 | (type << 8) | 0x42);
    }
    void fifoWrite(unsigned n, std::initializer_list<std::uint8_t> bytes)
    {
        for (std::uint8_t b : bytes) wr(Udp::FDR0 + 4 * n, b);
    }

    Scheduler sched;
    std::unique_ptr<Udp> udp;
    bool irq = false;

    // The port's clock inputs: the peripheral clock and the USB clock at `usbHz`.
    void clock(bool peripheral, bool usb, std::uint64_t usbHz)
    {
        udp->setClock({.on = peripheral, .hz = 99'328'000, .systemOn = usb, .systemHz = usbHz});
    }
};

TEST_F(UdpTest, HostSeesTheDeviceOnlyWithVbusAndPullUp)
{
    std::vector<bool> changes;
    udp->onAttachChange([&](bool a) { changes.push_back(a); });
    udp->setPullUp(true);
    EXPECT_FALSE(udp->attached());
    udp->setVbus(true);
    EXPECT_TRUE(udp->attached());
    udp->setPullUp(false);
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
}

TEST_F(UdpTest, ResetWakesASuspendedPortAndEndOfResetIsUnmaskable)
{
    udp->setVbus(true);
    udp->setPullUp(true);
    wr(Udp::IER, Udp::kIsrWakeUp);
    udp->busResetBegin();
    EXPECT_TRUE(rd(Udp::ISR) & Udp::kIsrWakeUp);
    EXPECT_TRUE(irq);
    wr(Udp::ICR, Udp::kIsrWakeUp);
    EXPECT_FALSE(irq);
    later(10e-3);  // a bus in reset is not idle
    EXPECT_FALSE(rd(Udp::ISR) & Udp::kIsrSuspend);
    udp->busReset();
    EXPECT_TRUE(rd(Udp::ISR) & Udp::kIsrEndOfBusReset);
    EXPECT_TRUE(rd(Udp::IMR) & Udp::kIsrEndOfBusReset) << "shown in the mask though never enabled";
    EXPECT_TRUE(irq);
    EXPECT_EQ(rd(Udp::FADDR), 0x100u) << "address 0, function enabled";
    wr(Udp::ICR, Udp::kIsrEndOfBusReset);
    EXPECT_FALSE(irq);
}

TEST_F(UdpTest, IdleBusSuspendsAfterThreeMillisecondsAndResumeWakesIt)
{
    ready();
    udp->startOfFrame(1);
    later(2.9e-3);
    EXPECT_FALSE(rd(Udp::ISR) & Udp::kIsrSuspend);
    later(0.2e-3);
    EXPECT_TRUE(rd(Udp::ISR) & Udp::kIsrSuspend);
    EXPECT_TRUE(udp->suspended());
    wr(Udp::ICR, 0xFFFFFFFF);
    udp->resumeSignal();
    EXPECT_EQ(rd(Udp::ISR) & (Udp::kIsrResume | Udp::kIsrWakeUp), Udp::kIsrResume | Udp::kIsrWakeUp);
    EXPECT_FALSE(udp->suspended());
}

TEST_F(UdpTest, SetupLandsInTheFifoWithItsFlagAndByteCount)
{
    ready();
    const std::uint8_t pkt[8] = {0x80, 6, 0, 1, 0, 0, 64, 0};
    EXPECT_EQ(udp->setup(0, 0, pkt), Handshake::Ack);
    std::uint32_t c = csr(0);
    EXPECT_TRUE(c & Udp::kCsrRxSetup);
    EXPECT_EQ((c >> 16) & 0x7FF, 8u);
    EXPECT_TRUE(rd(Udp::ISR) & 1);
    for (std::uint8_t b : pkt) EXPECT_EQ(rd(Udp::FDR0), b);
    clearCsr(0, Udp::kCsrRxSetup);
    EXPECT_FALSE(csr(0) & Udp::kCsrRxSetup);
    EXPECT_FALSE(rd(Udp::ISR) & 1);
}

// A host faster than the firmware: the last IN packet of a control read
// taken, the status packet and the next SETUP sent, all before the firmware
// has looked. The SETUP ends the old transfer: the firmware sees the SETUP
// alone, and nothing of the old transfer is left to answer the next IN.
TEST_F(UdpTest, SetupEndsTheControlTransferInProgress)
{
    ready();
    fifoWrite(0, {1, 2, 3, 4, 5, 6, 7, 8});
    setCsr(0, 0x10);  // transmit packet ready
    later(2e-6);
    ASSERT_EQ(udp->in(0, 0).handshake, Handshake::Ack);
    ASSERT_TRUE(csr(0) & 0x01);  // packet sent
    ASSERT_EQ(udp->out(0, 0, 1, nullptr, 0), Handshake::Ack);
    const std::uint8_t pkt[8] = {0x80, 6, 0, 3, 0, 0, 255, 0};
    ASSERT_EQ(udp->setup(0, 0, pkt), Handshake::Ack);
    const std::uint32_t c = csr(0);
    EXPECT_EQ(c & 0x57, 0x04u) << "only the SETUP is left: csr 0x" << std::hex << c;
    EXPECT_EQ(udp->in(0, 0).handshake, Handshake::Nak) << "nothing of the old transfer goes out";
}

TEST_F(UdpTest, FlagsClearOnlyByWritingZero)
{
    ready();
    fifoWrite(0, {1, 2});
    setCsr(0, Udp::kCsrTxPacketReady);
    later(2e-6);
    EXPECT_EQ(udp->in(0, 0).handshake, Handshake::Ack);
    EXPECT_TRUE(csr(0) & Udp::kCsrTxComplete);
    wr(Udp::CSR0, csr(0) | Udp::kCsrTxComplete);  // writing 1 keeps it
    EXPECT_TRUE(csr(0) & Udp::kCsrTxComplete);
    clearCsr(0, Udp::kCsrTxComplete);
    EXPECT_FALSE(csr(0) & Udp::kCsrTxComplete);
}

TEST_F(UdpTest, InPacketIsTakenOnlyAfterTransmitReadyAndTheSyncDelay)
{
    ready();
    fifoWrite(0, {0xAA, 0xBB, 0xCC});
    EXPECT_EQ(udp->in(0, 0).handshake, Handshake::Nak) << "bytes written but not handed over";
    setCsr(0, Udp::kCsrTxPacketReady);
    EXPECT_TRUE(csr(0) & Udp::kCsrTxPacketReady) << "the firmware's poll sees the bit it set";
    EXPECT_EQ(udp->in(0, 0).handshake, Handshake::Nak);
    later(2e-6);
    Udp::InResult r = udp->in(0, 0);
    ASSERT_EQ(r.handshake, Handshake::Ack);
    EXPECT_EQ(r.data, (std::vector<std::uint8_t>{0xAA, 0xBB, 0xCC}));
    EXPECT_FALSE(csr(0) & Udp::kCsrTxPacketReady);
    EXPECT_TRUE(csr(0) & Udp::kCsrTxComplete);
    EXPECT_EQ(udp->in(0, 0).handshake, Handshake::Nak) << "nothing more to send";
}

TEST_F(UdpTest, DualBankOutAlternatesBanksAndNaksWhenBothAreFull)
{
    ready({{2, 2}});  // bulk OUT
    std::vector<std::uint8_t> a(64, 1), b(10, 2), c(5, 3);
    EXPECT_EQ(udp->out(0, 2, 0, a.data(), a.size()), Handshake::Ack);
    EXPECT_EQ(udp->out(0, 2, 1, b.data(), b.size()), Handshake::Ack);
    EXPECT_EQ(udp->out(0, 2, 0, c.data(), c.size()), Handshake::Nak) << "both banks hold data";
    std::uint32_t s = csr(2);
    EXPECT_EQ(s & (Udp::kCsrRxDataBank0 | Udp::kCsrRxDataBank1), Udp::kCsrRxDataBank0 | Udp::kCsrRxDataBank1);
    EXPECT_EQ((s >> 16) & 0x7FF, 64u) << "count of the older bank";
    EXPECT_EQ(rd(Udp::FDR0 + 8), 1u);
    // Writing 1 to both bank flags (the set/clear idioms do) releases nothing.
    setCsr(2, 0);
    EXPECT_EQ(csr(2) & Udp::kCsrRxDataBank0, Udp::kCsrRxDataBank0);
    wr(Udp::CSR0 + 8, csr(2) & ~Udp::kCsrRxDataBank0);
    EXPECT_FALSE(csr(2) & Udp::kCsrRxDataBank0);
    EXPECT_EQ((csr(2) >> 16) & 0x7FF, 10u) << "now the second bank";
    EXPECT_EQ(rd(Udp::FDR0 + 8), 2u);
    EXPECT_EQ(udp->out(0, 2, 0, c.data(), c.size()), Handshake::Ack) << "bank 0 free again";
}

TEST_F(UdpTest, SingleBankEndpointHoldsOnePacket)
{
    ready({{3, 3}});  // interrupt OUT on single-bank endpoint 3
    std::vector<std::uint8_t> a(4, 1);
    EXPECT_EQ(udp->out(0, 3, 0, a.data(), a.size()), Handshake::Ack);
    EXPECT_EQ(udp->out(0, 3, 1, a.data(), a.size()), Handshake::Nak);
    EXPECT_FALSE(csr(3) & Udp::kCsrRxDataBank1);
}

TEST_F(UdpTest, RepeatedOutPacketWithTheOldToggleIsAckedAndDropped)
{
    ready({{1, 2}});
    std::vector<std::uint8_t> a(8, 7);
    EXPECT_EQ(udp->out(0, 1, 0, a.data(), a.size()), Handshake::Ack);
    EXPECT_EQ(udp->out(0, 1, 0, a.data(), a.size()), Handshake::Ack);
    EXPECT_FALSE(csr(1) & Udp::kCsrRxDataBank1) << "the repeat did not fill the second bank";
}

TEST_F(UdpTest, ForceStallAnswersEveryTokenAndFlagsStallSent)
{
    ready({{1, 6}});  // bulk IN
    setCsr(1, Udp::kCsrForceStall);
    EXPECT_EQ(udp->in(0, 1).handshake, Handshake::Stall);
    EXPECT_TRUE(csr(1) & Udp::kCsrStallSent);
    EXPECT_EQ(udp->in(0, 1).handshake, Handshake::Stall);
    const std::uint8_t pkt[8] = {0, 5, 1, 0, 0, 0, 0, 0};
    setCsr(0, Udp::kCsrForceStall);
    EXPECT_EQ(udp->setup(0, 0, pkt), Handshake::Ack) << "a SETUP is taken even by a stalled control endpoint";
}

TEST_F(UdpTest, NoAnswerWithoutClocksTransceiverEnableOrMatchingAddress)
{
    ready();
    const std::uint8_t pkt[8] = {0x80, 6, 0, 1, 0, 0, 8, 0};
    struct Case {
        const char* what;
        std::function<void()> spoil;
    } cases[] = {
        {"peripheral clock off", [&] { clock(false, true, 48'000'000); }},
        {"USB clock off", [&] { clock(true, false, 48'000'000); }},
        {"USB clock not 48 MHz", [&] { clock(true, true, 46'000'000); }},
        {"transceiver off", [&] { wr(Udp::TXVC, Udp::kTxvcDisable); }},
        {"other address", [&] { wr(Udp::FADDR, 0x105); }},
        {"function disabled", [&] { wr(Udp::FADDR, 0); }},
        {"endpoint disabled", [&] { wr(Udp::CSR0, 0x42); }},
    };
    for (const Case& c : cases) {
        clock(true, true, 48'000'000);
        ready();
        ASSERT_EQ(udp->setup(0, 0, pkt), Handshake::Ack) << c.what;
        c.spoil();
        EXPECT_EQ(udp->setup(0, 0, pkt), Handshake::Timeout) << c.what;
    }
}

TEST_F(UdpTest, EndpointResetEmptiesTheFifoAndRestartsTheToggle)
{
    ready({{1, 6}});
    fifoWrite(1, {1});
    setCsr(1, Udp::kCsrTxPacketReady);
    later(2e-6);
    EXPECT_EQ(udp->in(0, 1).toggle, 0u);
    fifoWrite(1, {2});
    setCsr(1, Udp::kCsrTxPacketReady);
    wr(Udp::RST_EP, 1u << 1);
    wr(Udp::RST_EP, 0);
    EXPECT_FALSE(csr(1) & Udp::kCsrTxPacketReady);
    later(2e-6);
    EXPECT_EQ(udp->in(0, 1).handshake, Handshake::Nak);
    fifoWrite(1, {3});
    setCsr(1, Udp::kCsrTxPacketReady);
    later(2e-6);
    EXPECT_EQ(udp->in(0, 1).toggle, 0u) << "DATA0 again after the reset";
}

TEST_F(UdpTest, SendResumeWhileSuspendedSignalsRemoteWakeUp)
{
    ready();
    int wakeUps = 0;
    udp->onRemoteWakeUp = [&] { ++wakeUps; };
    later(4e-3);
    ASSERT_TRUE(udp->suspended());
    wr(Udp::GLB_STAT, 4);
    wr(Udp::GLB_STAT, 0);
    EXPECT_EQ(wakeUps, 1);
}

TEST_F(UdpTest, UndefinedOffsetsAreRefused)
{
    std::uint32_t v;
    for (std::uint32_t off : {0x0Cu, 0x24u, 0x2Cu, 0x48u, 0x70u, 0x78u}) EXPECT_FALSE(udp->read(off, v)) << off;
}

}  // namespace
}  // namespace kv32
