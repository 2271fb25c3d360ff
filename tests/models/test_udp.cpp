// USB device port model: register semantics as the firmware drives them, and
// the bus side as a host drives it.
#include <gtest/gtest.h>

#include "chip/udp.hpp"

namespace kv32 {
namespace {

// Port registers (offsets in its block).
constexpr std::uint32_t GLB_STAT = 0x04;  // global state
constexpr std::uint32_t FADDR = 0x08;     // function address
constexpr std::uint32_t IER = 0x10;       // interrupt enable
constexpr std::uint32_t IMR = 0x18;       // interrupt mask
constexpr std::uint32_t ISR = 0x1C;       // interrupt status
constexpr std::uint32_t ICR = 0x20;       // interrupt clear
constexpr std::uint32_t RST_EP = 0x28;    // endpoint reset
constexpr std::uint32_t CSR0 = 0x30;      // endpoint 0 control and status; endpoint n at + 4n
constexpr std::uint32_t FDR0 = 0x50;      // endpoint 0 FIFO data; endpoint n at + 4n
constexpr std::uint32_t TXVC = 0x74;      // transceiver control
// Control and status bits of an endpoint.
constexpr std::uint32_t CSR_TXCOMP = 1u << 0;      // packet sent
constexpr std::uint32_t CSR_RX_BANK0 = 1u << 1;    // data in bank 0
constexpr std::uint32_t CSR_RXSETUP = 1u << 2;     // SETUP packet received
constexpr std::uint32_t CSR_STALLSENT = 1u << 3;   // stall sent
constexpr std::uint32_t CSR_TXPKTRDY = 1u << 4;    // transmit packet ready
constexpr std::uint32_t CSR_FORCESTALL = 1u << 5;  // force stall
constexpr std::uint32_t CSR_RX_BANK1 = 1u << 6;    // data in bank 1
// Interrupt bits (enable, mask, status, clear).
constexpr std::uint32_t INT_SUSPEND = 1u << 8;         // suspend
constexpr std::uint32_t INT_RESUME = 1u << 9;          // resume
constexpr std::uint32_t INT_END_BUS_RESET = 1u << 12;  // end of bus reset
constexpr std::uint32_t INT_WAKEUP = 1u << 13;         // wake-up
// Transceiver control.
constexpr std::uint32_t TXVC_DISABLE = 1u << 8;  // transceiver disabled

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
    std::uint32_t csr(unsigned n) { return rd(CSR0 + 4 * n); }
    void setCsr(unsigned n, std::uint32_t bits) { wr(CSR0 + 4 * n, csr(n) | bits | 0x42); }
    void clearCsr(unsigned n, std::uint32_t bits) { wr(CSR0 + 4 * n, (csr(n) & ~bits) | 0x42); }
    void later(double s) { sched.advanceTo(sched.now() + picosFromSeconds(s)); }

    // Attached, reset, transceiver on, endpoint 0 enabled as control, others
    // as given (type field value).
    void ready(std::initializer_list<std::pair<unsigned, unsigned>> eps = {})
    {
        udp->setVbus(true);
        udp->setPullUp(true);
        udp->busResetBegin();
        udp->busReset();
        wr(TXVC, 0);
        wr(CSR0, 0x8000 | 0x42);
        for (auto [n, type] : eps) wr(CSR0 + 4 * n, 0x8000 | (type << 8) | 0x42);
    }
    void fifoWrite(unsigned n, std::initializer_list<std::uint8_t> bytes)
    {
        for (std::uint8_t b : bytes) wr(FDR0 + 4 * n, b);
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
    wr(IER, INT_WAKEUP);
    udp->busResetBegin();
    EXPECT_TRUE(rd(ISR) & INT_WAKEUP);
    EXPECT_TRUE(irq);
    wr(ICR, INT_WAKEUP);
    EXPECT_FALSE(irq);
    later(10e-3);  // a bus in reset is not idle
    EXPECT_FALSE(rd(ISR) & INT_SUSPEND);
    udp->busReset();
    EXPECT_TRUE(rd(ISR) & INT_END_BUS_RESET);
    EXPECT_TRUE(rd(IMR) & INT_END_BUS_RESET) << "shown in the mask though never enabled";
    EXPECT_TRUE(irq);
    EXPECT_EQ(rd(FADDR), 0x100u) << "address 0, function enabled";
    wr(ICR, INT_END_BUS_RESET);
    EXPECT_FALSE(irq);
}

TEST_F(UdpTest, IdleBusSuspendsAfterThreeMillisecondsAndResumeWakesIt)
{
    ready();
    udp->startOfFrame(1);
    later(2.9e-3);
    EXPECT_FALSE(rd(ISR) & INT_SUSPEND);
    later(0.2e-3);
    EXPECT_TRUE(rd(ISR) & INT_SUSPEND);
    EXPECT_TRUE(udp->suspended());
    wr(ICR, 0xFFFFFFFF);
    udp->resumeSignal();
    EXPECT_EQ(rd(ISR) & (INT_RESUME | INT_WAKEUP), INT_RESUME | INT_WAKEUP);
    EXPECT_FALSE(udp->suspended());
}

TEST_F(UdpTest, SetupLandsInTheFifoWithItsFlagAndByteCount)
{
    ready();
    const std::uint8_t pkt[8] = {0x80, 6, 0, 1, 0, 0, 64, 0};
    EXPECT_EQ(udp->setup(0, 0, pkt), Handshake::Ack);
    std::uint32_t c = csr(0);
    EXPECT_TRUE(c & CSR_RXSETUP);
    EXPECT_EQ((c >> 16) & 0x7FF, 8u);
    EXPECT_TRUE(rd(ISR) & 1);
    for (std::uint8_t b : pkt) EXPECT_EQ(rd(FDR0), b);
    clearCsr(0, CSR_RXSETUP);
    EXPECT_FALSE(csr(0) & CSR_RXSETUP);
    EXPECT_FALSE(rd(ISR) & 1);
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
    setCsr(0, CSR_TXPKTRDY);
    later(2e-6);
    EXPECT_EQ(udp->in(0, 0).handshake, Handshake::Ack);
    EXPECT_TRUE(csr(0) & CSR_TXCOMP);
    wr(CSR0, csr(0) | CSR_TXCOMP);  // writing 1 keeps it
    EXPECT_TRUE(csr(0) & CSR_TXCOMP);
    clearCsr(0, CSR_TXCOMP);
    EXPECT_FALSE(csr(0) & CSR_TXCOMP);
}

TEST_F(UdpTest, InPacketIsTakenOnlyAfterTransmitReadyAndTheSyncDelay)
{
    ready();
    fifoWrite(0, {0xAA, 0xBB, 0xCC});
    EXPECT_EQ(udp->in(0, 0).handshake, Handshake::Nak) << "bytes written but not handed over";
    setCsr(0, CSR_TXPKTRDY);
    EXPECT_TRUE(csr(0) & CSR_TXPKTRDY) << "the firmware's poll sees the bit it set";
    EXPECT_EQ(udp->in(0, 0).handshake, Handshake::Nak);
    later(2e-6);
    Udp::InResult r = udp->in(0, 0);
    ASSERT_EQ(r.handshake, Handshake::Ack);
    EXPECT_EQ(r.data, (std::vector<std::uint8_t>{0xAA, 0xBB, 0xCC}));
    EXPECT_FALSE(csr(0) & CSR_TXPKTRDY);
    EXPECT_TRUE(csr(0) & CSR_TXCOMP);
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
    EXPECT_EQ(s & (CSR_RX_BANK0 | CSR_RX_BANK1), CSR_RX_BANK0 | CSR_RX_BANK1);
    EXPECT_EQ((s >> 16) & 0x7FF, 64u) << "count of the older bank";
    EXPECT_EQ(rd(FDR0 + 8), 1u);
    // Writing 1 to both bank flags (the set/clear idioms do) releases nothing.
    setCsr(2, 0);
    EXPECT_EQ(csr(2) & CSR_RX_BANK0, CSR_RX_BANK0);
    wr(CSR0 + 8, csr(2) & ~CSR_RX_BANK0);
    EXPECT_FALSE(csr(2) & CSR_RX_BANK0);
    EXPECT_EQ((csr(2) >> 16) & 0x7FF, 10u) << "now the second bank";
    EXPECT_EQ(rd(FDR0 + 8), 2u);
    EXPECT_EQ(udp->out(0, 2, 0, c.data(), c.size()), Handshake::Ack) << "bank 0 free again";
}

TEST_F(UdpTest, SingleBankEndpointHoldsOnePacket)
{
    ready({{3, 3}});  // interrupt OUT on single-bank endpoint 3
    std::vector<std::uint8_t> a(4, 1);
    EXPECT_EQ(udp->out(0, 3, 0, a.data(), a.size()), Handshake::Ack);
    EXPECT_EQ(udp->out(0, 3, 1, a.data(), a.size()), Handshake::Nak);
    EXPECT_FALSE(csr(3) & CSR_RX_BANK1);
}

TEST_F(UdpTest, RepeatedOutPacketWithTheOldToggleIsAckedAndDropped)
{
    ready({{1, 2}});
    std::vector<std::uint8_t> a(8, 7);
    EXPECT_EQ(udp->out(0, 1, 0, a.data(), a.size()), Handshake::Ack);
    EXPECT_EQ(udp->out(0, 1, 0, a.data(), a.size()), Handshake::Ack);
    EXPECT_FALSE(csr(1) & CSR_RX_BANK1) << "the repeat did not fill the second bank";
}

TEST_F(UdpTest, ForceStallAnswersEveryTokenAndFlagsStallSent)
{
    ready({{1, 6}});  // bulk IN
    setCsr(1, CSR_FORCESTALL);
    EXPECT_EQ(udp->in(0, 1).handshake, Handshake::Stall);
    EXPECT_TRUE(csr(1) & CSR_STALLSENT);
    EXPECT_EQ(udp->in(0, 1).handshake, Handshake::Stall);
    const std::uint8_t pkt[8] = {0, 5, 1, 0, 0, 0, 0, 0};
    setCsr(0, CSR_FORCESTALL);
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
        {"transceiver off", [&] { wr(TXVC, TXVC_DISABLE); }},
        {"other address", [&] { wr(FADDR, 0x105); }},
        {"function disabled", [&] { wr(FADDR, 0); }},
        {"endpoint disabled", [&] { wr(CSR0, 0x42); }},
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
    setCsr(1, CSR_TXPKTRDY);
    later(2e-6);
    EXPECT_EQ(udp->in(0, 1).toggle, 0u);
    fifoWrite(1, {2});
    setCsr(1, CSR_TXPKTRDY);
    wr(RST_EP, 1u << 1);
    wr(RST_EP, 0);
    EXPECT_FALSE(csr(1) & CSR_TXPKTRDY);
    later(2e-6);
    EXPECT_EQ(udp->in(0, 1).handshake, Handshake::Nak);
    fifoWrite(1, {3});
    setCsr(1, CSR_TXPKTRDY);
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
    wr(GLB_STAT, 4);
    wr(GLB_STAT, 0);
    EXPECT_EQ(wakeUps, 1);
}

TEST_F(UdpTest, UndefinedOffsetsAreRefused)
{
    std::uint32_t v;
    for (std::uint32_t off : {0x0Cu, 0x24u, 0x2Cu, 0x48u, 0x70u, 0x78u}) EXPECT_FALSE(udp->read(off, v)) << off;
}

}  // namespace
}  // namespace kv32
