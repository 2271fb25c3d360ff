// The usbredir bridge against a guest's side made with the same parser, with
// no real operating system: what it announces, how requests reach the device
// port and come back, what it does on the emulated bus on its own (reset,
// SET_ADDRESS, configuration), and how it stands up to a peer that is wrong.
//
// The device is a small function driven from the host side through the port's
// registers (the board runs an idle image), so that bulk and interrupt
// endpoints can be exercised before any firmware class driver exists.
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <deque>
#include <functional>
#include <random>

#include "board/kv32rmx4470_ek.hpp"
#include "guest_peer.hpp"
#include "usb/usbredir_bridge.hpp"

namespace kv32::test {
namespace {

// Takes a double so that callers can write fractions of a millisecond. The result is virtual board
// time; limits on host time in these tests are std::chrono durations instead, and the two must not
// be mixed.
constexpr Picos ms(double v) { return picosFromSeconds(v / 1000.0); }

// ---------------------------------------------------------------- the device

// A vendor-class device with a bulk OUT (1, 64 bytes), a bulk IN (2, 32 bytes)
// and an interrupt IN endpoint (3, 8 bytes, every 4 ms); endpoint 0 of 8 bytes. It answers the standard
// requests a host needs, a vendor OUT request with data (0x40/0x55, kept in
// vendorData), stalls the rest (SET_INTERFACE among them), and keeps every
// SETUP it saw and every bus reset.
class Function {
public:
    // Also the expected answer in the tests below, so a changed byte shows up there. Two-byte
    // fields are little-endian: 0x34, 0x12 is announced as vendor 0x1234. The announcement test
    // spells out the ids and the class as numbers and has to follow a change here.
    static constexpr std::uint8_t kDevice[18] = {18, 1, 0x00, 0x02, 0xFF, 0x00, 0x00, 8, 0x34, 0x12,
                                                 0x78, 0x56, 0x00, 0x01, 0, 0, 0, 1};
    // The third byte is the total length and must equal the array size: 9 + 9 + 3 * 7 = 39. The
    // endpoint sizes are repeated in the feed() calls in service() and in the announcement test,
    // so they have to change together.
    static constexpr std::uint8_t kConfiguration[39] = {
        9, 2, 39, 0, 1, 1, 0, 0xC0, 50,          // configuration 1, one interface
        9, 4, 0, 0, 3, 0xFF, 0x01, 0x02, 0,      // interface 0: three endpoints
        7, 5, 0x01, 2, 64, 0, 0,                 // bulk OUT 1
        7, 5, 0x82, 2, 32, 0, 0,                 // bulk IN 2, 32 bytes
        7, 5, 0x83, 3, 8, 0, 4,                  // interrupt IN 3, 4 ms
    };

    // One request as the device decoded it, with the two-byte fields already put together. The
    // tests look at the last entries to learn which requests the bridge made on its own.
    struct Setup {
        std::uint8_t type, request;
        std::uint16_t value, index, length;
    };

    // Clocks are switched on before the pull-up, so the port is ready when the host side sees a
    // device. The first tick() runs at once and starts the chain of events that drives everything
    // else. The constructor does not advance board time itself.
    explicit Function(Board& b) : b_(b), udp_(b.udp())
    {
        b_.pmc().write(Pmc::PCER, 1u << 10);
        b_.pmc().write(Pmc::SCER, Pmc::kScUsbClock);
        wr(Udp::TXVC, 0);
        connect(true);
        tick();
    }
    // The pending event's callback holds `this`, so it must be taken out of the scheduler before
    // the object goes. For the same reason the board has to outlive the device.
    ~Function() { b_.scheduler().cancel(event_); }

    // Switches only the pull-up. Queues, records and the polling event stay as they are, so a test
    // can unplug the device and plug it in again with the same object.
    void connect(bool on) { b_.matrix().write(Matrix::USBPUCR, on ? Matrix::kUsbpucrPullUp : 0); }
    // One call is one whole transfer, which feed() cuts into packets. An empty vector is a
    // transfer too: it goes out as a single empty packet.
    void sendBulk(std::vector<std::uint8_t> d) { bulkIn_.push_back(std::move(d)); }
    // One call is one packet. At most 8 bytes of it are sent, because feed() drops what is left of
    // a report after its first packet.
    void sendReport(std::vector<std::uint8_t> d) { reports_.push_back(std::move(d)); }

    // Grows for the whole life of the object, across bus resets as well. Tests therefore compare
    // its size before and after a step, or look at its end.
    std::vector<Setup> setups;
    unsigned resets = 0;
    bool configured = false;
    // Collects the bytes of successive transfers until a test clears it, whereas vendorData starts
    // afresh with each vendor request.
    std::vector<std::uint8_t> bulkOut;
    std::vector<std::size_t> bulkOutPackets;
    std::vector<std::uint8_t> vendorData;

private:
    std::uint32_t rd(std::uint32_t off)
    {
        std::uint32_t v = 0;
        udp_.read(off, v);
        return v;
    }
    void wr(std::uint32_t off, std::uint32_t v) { udp_.write(off, v); }
    std::uint32_t csr(unsigned n) { return rd(Udp::CSR0 + 4 * n); }
    // Writes a CSR keeping its flags and plain bits except `clear`, adding `set`.
    void modify(unsigned n, std::uint32_t clear, std::uint32_t set)
    {
        // The ready-to-send bit is dropped from the value read back, so it is written as one only
        // when packet() asks for it in `set`. Without that, clearing some other flag while a
        // packet waits would write the bit as one again.
        std::uint32_t v = csr(n) & ~(Udp::kCsrTxPacketReady | clear);
        wr(Udp::CSR0 + 4 * n, v | set);
    }
    // The bytes must be in the FIFO before the ready bit is set, since that bit hands the packet
    // to the port. With len 0 the loop does not run, so `d` may be null and an empty packet goes
    // out. The caller makes sure that no earlier packet is still waiting.
    void packet(unsigned n, const std::uint8_t* d, std::size_t len)
    {
        for (std::size_t i = 0; i < len; ++i) wr(Udp::FDR0 + 4 * n, d[i]);
        modify(n, 0, Udp::kCsrTxPacketReady);
    }

    // Polls the port every 20 us of virtual time, which is 50 times in each 1 ms slice of the
    // fixture. event_ is replaced on every round, so the destructor cancels the event that is
    // actually pending.
    void tick()
    {
        service();
        event_ = b_.scheduler().after(picosFromSeconds(20e-6), [this] { tick(); });
    }

    void service()
    {
        // Handled before anything else, so that a SETUP seen in the same round is answered from a
        // fresh state. An address not yet applied is forgotten, and clearing `configured` makes
        // feed() hold its data back. The bulk and report queues survive the reset and are sent
        // after the next configuration.
        if (rd(Udp::ISR) & Udp::kIsrEndOfBusReset) {
            wr(Udp::ICR, Udp::kIsrEndOfBusReset);
            ++resets;
            configured = false;
            ep0_.clear();
            pendingAddress_ = -1;
            wr(Udp::CSR0, Udp::kCsrEndpointEnable);
        }
        std::uint32_t c0 = csr(0);
        if (c0 & Udp::kCsrRxSetup) {
            std::uint8_t s[8];
            // All eight bytes are read out before the SETUP flag is cleared in the register below.
            for (auto& x : s) x = static_cast<std::uint8_t>(rd(Udp::FDR0));
            // The shift binds tighter than the OR, so each pair is low byte first: 0x00, 0x01
            // gives value 0x0100.
            Setup st{s[0], s[1], static_cast<std::uint16_t>(s[2] | s[3] << 8), static_cast<std::uint16_t>(s[4] | s[5] << 8),
                     static_cast<std::uint16_t>(s[6] | s[7] << 8)};
            setups.push_back(st);
            // A new SETUP ends whatever endpoint 0 was doing, its last
            // packet's TXCOMP included.
            modify(0, Udp::kCsrRxSetup | Udp::kCsrTxComplete | Udp::kCsrForceStall | Udp::kCsrStallSent | Udp::kCsrDirection, (s[0] & 0x80) ? Udp::kCsrDirection : 0);
            setup(st);
            // Read again because the copy from before the SETUP is stale. A TXCOMP left over in it
            // would count as the end of the packet setup() has just loaded, and a SET_ADDRESS
            // would then take effect before its status stage had gone out.
            c0 = csr(0);
        }
        if (c0 & Udp::kCsrTxComplete) {
            modify(0, Udp::kCsrTxComplete, 0);
            // The new address is applied only once the status packet is through, because the host
            // still collects that packet under the old address. Address 0 is a valid value here
            // and puts the global state back to 0, which is why "none" is -1.
            if (pendingAddress_ >= 0) {
                wr(Udp::FADDR, 0x100 | static_cast<std::uint32_t>(pendingAddress_));
                wr(Udp::GLB_STAT, pendingAddress_ ? 1 : 0);
                pendingAddress_ = -1;
            }
            // One packet has gone, so the next one of a longer answer follows. After a status
            // stage, or at the end of the data, sendEp0() finds nothing to do and returns.
            sendEp0();
        }
        if (c0 & Udp::kCsrRxDataBank0) {
            // The register carries the byte count of the received packet in bits 16 to 26. It
            // comes from the copy c0, and the FIFO is emptied before the flag is cleared.
            std::size_t count = (c0 >> 16) & 0x7FF;
            for (std::size_t i = 0; i < count; ++i) vendorData.push_back(static_cast<std::uint8_t>(rd(Udp::FDR0)));
            modify(0, Udp::kCsrRxDataBank0, 0);
            // Eleven bytes arrive as 8 and 3: outExpected_ goes 11, 3, 0, and only then is the
            // status packet sent. The empty packet with which a host ends an IN request finds
            // outExpected_ at 0 and gets no reply.
            if (outExpected_ > 0) {
                outExpected_ -= std::min(outExpected_, count);
                if (outExpected_ == 0) packet(0, nullptr, 0);  // status stage
            }
        }
        // Clears just the report that a stall went out. The order to stall stays set until the
        // next SETUP clears it above.
        if (c0 & Udp::kCsrStallSent) modify(0, Udp::kCsrStallSent, 0);

        std::uint32_t c1 = csr(1);
        // The endpoint has two receive banks, and both may be full when a round starts. Each is
        // emptied and released by itself, and the register is read again after that because the
        // byte count has to be the one of the bank handled next.
        for (std::uint32_t bank : {Udp::kCsrRxDataBank0, Udp::kCsrRxDataBank1}) {
            if (!(c1 & bank)) continue;
            std::size_t count = (c1 >> 16) & 0x7FF;
            for (std::size_t i = 0; i < count; ++i) bulkOut.push_back(static_cast<std::uint8_t>(rd(Udp::FDR0 + 4)));
            bulkOutPackets.push_back(count);
            modify(1, bank, 0);
            c1 = csr(1);
        }
        // The sizes are those of the endpoint descriptors. The last argument picks the rule for
        // the end of a transfer: a short packet for bulk, the first packet for reports.
        feed(2, bulkIn_, 32, false);
        feed(3, reports_, 8, true);
    }

    // Gives the port the next packet of the next queued transfer (a report
    // is one packet; a bulk transfer ends with a short or empty packet).
    void feed(unsigned n, std::deque<std::vector<std::uint8_t>>& q, std::size_t mps, bool report)
    {
        std::uint32_t c = csr(n);
        if (c & Udp::kCsrTxComplete) modify(n, Udp::kCsrTxComplete, 0);
        // One packet at a time: the register is read again after the flag was cleared, and a
        // packet the host has not collected yet stays where it is. Before configuration the queue
        // just waits.
        if (!configured || (csr(n) & Udp::kCsrTxPacketReady) || q.empty()) return;
        std::vector<std::uint8_t>& d = q.front();
        std::size_t len = std::min(mps, d.size());
        packet(n, d.data(), len);
        // 100 bytes go out as 32, 32, 32 and 4, and the 4 ends the transfer. 64 bytes go out as 32
        // and 32 without ending it; the vector, now empty, stays at the front and the next round
        // sends it as an empty packet.
        bool last = report || len < mps;
        // Bytes leave the queue when the port takes them, not when the host has read them. `d`
        // refers to the front element, so the pop must come last.
        d.erase(d.begin(), d.begin() + static_cast<long>(len));
        if (last) q.pop_front();
    }

    // Copies at most as much as the host asked for into ep0_, so the caller's buffer may be a
    // local variable, as it is for the configuration value. sendEp0() sends the first packet now
    // and service() the others, one per TXCOMP.
    void reply(const std::uint8_t* d, std::size_t len, std::uint16_t asked)
    {
        ep0_.assign(d, d + std::min<std::size_t>(len, asked));
        // An answer shorter than asked that fills its last packet needs an empty packet to mark
        // its end: 16 bytes for 64 asked go out as 8, 8, 0. The 18-byte descriptor ends by itself
        // with 8, 8, 2.
        zlp_ = ep0_.size() < asked && ep0_.size() % 8 == 0;
        sendEp0();
    }
    void sendEp0()
    {
        if (ep0_.empty() && !zlp_) return;
        std::size_t len = std::min<std::size_t>(8, ep0_.size());
        packet(0, ep0_.data(), len);
        ep0_.erase(ep0_.begin(), ep0_.begin() + static_cast<long>(len));
        // A packet of less than 8 bytes ends the answer, the empty one included, so it must not be
        // followed by another.
        if (len < 8) zlp_ = false;
    }
    // Lasts until the next SETUP, which clears it in service(); that is why a request after a
    // refused one can be answered normally.
    void stall() { modify(0, 0, Udp::kCsrForceStall); }
    // An empty IN packet, the end of a request that carries no data to the host.
    void status() { packet(0, nullptr, 0); }

    // Decides the answer to one request; service() has already cleared the flags and set the
    // direction. What the previous request left is dropped first, so an answer the host broke off
    // cannot leak into this one. A request that matches no case falls through to the stall at the
    // end.
    void setup(const Setup& s)
    {
        ep0_.clear();
        zlp_ = false;
        outExpected_ = 0;
        // The high byte of value is the descriptor type and the low byte its index. Here the index
        // is not looked at; for the configuration below it must be 0.
        if (s.type == 0x80 && s.request == 6 && (s.value >> 8) == 1) return reply(kDevice, sizeof kDevice, s.length);
        if (s.type == 0x80 && s.request == 6 && (s.value >> 8) == 2 && (s.value & 0xFF) == 0)
            return reply(kConfiguration, sizeof kConfiguration, s.length);
        if (s.type == 0x00 && s.request == 5) {
            // Only noted here. service() writes it to the port after the status packet.
            pendingAddress_ = s.value & 0x7F;
            return status();
        }
        // Configurations 0 and 1 are accepted and anything higher is stalled. The endpoints are
        // switched before the status packet is loaded, so they are in place when the host learns
        // of the success. The type field above bit 8 is the descriptor's transfer type, plus 4 for
        // IN: 2 for bulk OUT, 6 for bulk IN, 7 for interrupt IN.
        if (s.type == 0x00 && s.request == 9 && s.value <= 1) {
            configured = s.value == 1;
            wr(Udp::CSR0 + 4, configured ? Udp::kCsrEndpointEnable | (2u << 8) : 0);
            wr(Udp::CSR0 + 8, configured ? Udp::kCsrEndpointEnable | (6u << 8) : 0);
            wr(Udp::CSR0 + 12, configured ? Udp::kCsrEndpointEnable | (7u << 8) : 0);
            wr(Udp::GLB_STAT, configured ? 3 : 1);
            return status();
        }
        if (s.type == 0x80 && s.request == 8) {
            std::uint8_t v = configured ? 1 : 0;
            return reply(&v, 1, s.length);
        }
        if (s.type == 0x40 && s.request == 0x55 && s.length > 0) {
            vendorData.clear();
            // No status packet yet: service() sends it when this many bytes have come in. A vendor
            // request of length 0 does not get here and is stalled.
            outExpected_ = s.length;
            return;
        }
        stall();
    }

    Board& b_;
    Udp& udp_;
    Scheduler::EventId event_ = 0;
    std::vector<std::uint8_t> ep0_;
    // Set while the answer in ep0_ still owes an empty packet at its end.
    bool zlp_ = false;
    std::size_t outExpected_ = 0;
    // The address from SET_ADDRESS until its status packet is through; -1 when there is none.
    int pendingAddress_ = -1;
    std::deque<std::vector<std::uint8_t>> bulkIn_, reports_;
};

// ---------------------------------------------------------------- fixture

class BridgeTest : public ::testing::Test {
protected:
    // The image runs up to its "--" before anything touches USB. The message handler is set before
    // any test can connect, so no message about a peer is missed, and the device comes last, when
    // the bridge already exists to see it.
    void SetUp() override
    {
        board.load(std::string(KV32_IMAGE_DIR) + "/skeleton-sram.elf");
        ASSERT_TRUE(board.runUntilText("--", ms(100)).ok());
        board.setVbus(true);
        bridge = std::make_unique<UsbRedirBridge>(board, 0, bridgeOptions);
        bridge->onMessage([this](const std::string& m) { messages.push_back(m); });
        device = std::make_unique<Function>(board);
    }

    // Runs the board in slices of 1 ms, with both sides looking at the socket
    // between slices, until `done` or a bound of virtual and wall-clock time.
    bool runUntil(const std::function<bool()>& done, Picos limit = ms(2000))
    {
        auto wallEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        Picos end = board.now() + limit;
        // The condition is looked at before the limits, so the result of the last slice still
        // counts, and a condition that already holds returns true without running the board.
        while (!done()) {
            if (board.now() >= end || std::chrono::steady_clock::now() > wallEnd) return false;
            EXPECT_TRUE(bridge->runFor(ms(1)).ok());
            // Tests that work on raw sockets have no GuestPeer, so the pointer may be null here.
            if (peer) peer->service();
        }
        return true;
    }
    // Looks at the socket, without running the board, until `done` or 10 s of
    // wall-clock time: for what takes wall time while no peer is attached
    // and virtual time would run unpaced.
    bool serviceUntil(const std::function<bool()>& done)
    {
        auto wallEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > wallEnd) return false;
            bridge->service(std::chrono::milliseconds(1));
        }
        return true;
    }
    // Counts exact matches, not parts of a text. `from` is an earlier messages.size(), which keeps
    // one peer's messages apart from those before it.
    std::size_t told(const std::string& message, std::size_t from = 0) const
    {
        return static_cast<std::size_t>(std::count(messages.begin() + static_cast<std::ptrdiff_t>(from), messages.end(), message));
    }
    void runFor(Picos t)
    {
        Picos end = board.now() + t;
        // The limit is 1 ms beyond the goal so that the condition, not the limit, ends the loop.
        // Time goes in whole slices, and runFor(0) returns at once without looking at the socket,
        // so what was sent before it stays queued.
        runUntil([&] { return board.now() >= end; }, t + ms(1));
    }
    // A guest that has been offered the device.
    void connectGuest()
    {
        // The new peer connects before the old one is destroyed by the assignment. A test that
        // replaces a guest must therefore drop the first one and let the bridge notice, or the
        // newcomer is the second peer and is turned away.
        peer = std::make_unique<GuestPeer>(bridge->port());
        ASSERT_TRUE(runUntil([&] { return peer->connected; })) << "no device_connect";
    }
    const GuestPeer::Control& awaitControl(std::uint64_t id)
    {
        // A missing answer is recorded but does not end the test: the caller goes on with whatever
        // the lookup below returns, and its own checks will probably fail as well.
        EXPECT_TRUE(runUntil([&] { return peer->controls.count(id) != 0; })) << "no answer to control packet " << id;
        return peer->controls[id];
    }
    const GuestPeer::Data& awaitBulk(std::uint64_t id)
    {
        EXPECT_TRUE(runUntil([&] { return peer->bulks.count(id) != 0; })) << "no answer to bulk packet " << id;
        return peer->bulks[id];
    }

    // Declared before the bridge and the device, which both work on it, so that it is destroyed
    // after them.
    Board board;
    UsbRedirBridge::Options bridgeOptions = [] {
        UsbRedirBridge::Options o;
        // Without pacing a test waits only as long as the emulation takes. The options are a
        // member so that a derived fixture can change them in its constructor, before SetUp()
        // builds the bridge from them.
        o.paceToWallClock = false;
        return o;
    }();
    std::unique_ptr<UsbRedirBridge> bridge;
    std::unique_ptr<Function> device;
    std::unique_ptr<GuestPeer> peer;
    std::vector<std::string> messages;
};

std::vector<std::uint8_t> bytes(const std::uint8_t* d, std::size_t n) { return {d, d + n}; }

// ---------------------------------------------------------------- announcement

TEST_F(BridgeTest, OffersTheDeviceWithItsInterfacesAndEndpointsAtAnAddressOfItsOwn)
{
    connectGuest();
    // The exact list also fixes the order: interfaces and endpoints are known to the guest when
    // the device is announced, and nothing is told twice.
    ASSERT_EQ(peer->events, (std::vector<std::string>{"interface_info", "ep_info", "device_connect"}));
    const auto& d = *peer->device;
    EXPECT_EQ(d.speed, usb_redir_speed_full);
    EXPECT_EQ(d.vendor_id, 0x1234);
    EXPECT_EQ(d.product_id, 0x5678);
    EXPECT_EQ(d.device_version_bcd, 0x0100);
    EXPECT_EQ(d.device_class, 0xFF);

    const auto& i = *peer->interfaces;
    ASSERT_EQ(i.interface_count, 1u);
    EXPECT_EQ(i.interface_class[0], 0xFF);
    EXPECT_EQ(i.interface_subclass[0], 0x01);
    EXPECT_EQ(i.interface_protocol[0], 0x02);

    // Index: OUT endpoints 0-15, IN endpoints 16-31.
    const auto& e = *peer->endpoints;
    struct Expect {
        unsigned index;
        std::uint8_t type;
        std::uint16_t maxPacket;
        std::uint8_t interval;
    };
    // IN endpoint 2 is index 16 + 2 = 18 and IN endpoint 3 is 19. The last three entries are the
    // opposite directions of declared endpoints, which must not be announced just because the
    // number is in use.
    for (Expect x : {Expect{0, usb_redir_type_control, 8, 0}, Expect{16, usb_redir_type_control, 8, 0},
                     Expect{1, usb_redir_type_bulk, 64, 0}, Expect{18, usb_redir_type_bulk, 32, 0},
                     Expect{19, usb_redir_type_interrupt, 8, 4}, Expect{2, usb_redir_type_invalid, 0, 0},
                     Expect{17, usb_redir_type_invalid, 0, 0}, Expect{3, usb_redir_type_invalid, 0, 0}}) {
        EXPECT_EQ(e.type[x.index], x.type) << "endpoint index " << x.index;
        EXPECT_EQ(e.max_packet_size[x.index], x.maxPacket) << "endpoint index " << x.index;
        EXPECT_EQ(e.interval[x.index], x.interval) << "endpoint index " << x.index;
    }

    // The bridge read the descriptors itself and left the device addressed.
    EXPECT_EQ(board.udp().address(), UsbRedirBridge::kDeviceAddress);
    EXPECT_EQ(bridge->deviceDescriptor(), bytes(Function::kDevice, 18));
    EXPECT_FALSE(device->configured) << "configuring is the guest's business";
}

TEST_F(BridgeTest, NoDeviceIsOfferedWhileTheBusHasNone)
{
    // No board time has passed since the constructor switched the pull-up on, so the bridge had no
    // chance to talk to the device. The empty list of SETUPs below confirms it.
    device->connect(false);
    peer = std::make_unique<GuestPeer>(bridge->port());
    runFor(ms(300));
    EXPECT_FALSE(peer->connected);
    EXPECT_TRUE(device->setups.empty());

    device->connect(true);
    // The same connection is used: a guest that came too early is offered the device as soon as
    // there is one.
    EXPECT_TRUE(runUntil([&] { return peer->connected; }));
}

// ---------------------------------------------------------------- control

TEST_F(BridgeTest, ControlPacketsReachTheDeviceAndComeBack)
{
    connectGuest();
    struct Case {
        const char* what;
        std::uint8_t type, request;
        std::uint16_t value, index, length;
        std::vector<std::uint8_t> out;
        std::uint8_t status;
        std::vector<std::uint8_t> in;
    };
    // The order matters: the descriptor is asked for once more right after the stalled string
    // request and an OUT request, to show that neither leaves endpoint 0 stuck. The lengths 64 and
    // 255 exceed what the device has, 9 cuts the answer short.
    const std::vector<Case> cases = {
        {"device descriptor, 64 asked", 0x80, 6, 0x0100, 0, 64, {}, usb_redir_success, bytes(Function::kDevice, 18)},
        {"configuration head", 0x80, 6, 0x0200, 0, 9, {}, usb_redir_success, bytes(Function::kConfiguration, 9)},
        {"configuration block", 0x80, 6, 0x0200, 0, 255, {}, usb_redir_success, bytes(Function::kConfiguration, 39)},
        {"string 0 (none)", 0x80, 6, 0x0300, 0, 255, {}, usb_redir_stall, {}},
        {"vendor OUT with data", 0x40, 0x55, 0, 0, 11, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, usb_redir_success, {}},
        {"device descriptor after a stall", 0x80, 6, 0x0100, 0, 18, {}, usb_redir_success, bytes(Function::kDevice, 18)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::uint64_t id = peer->control(c.type, c.request, c.value, c.index, c.length, c.out);
        const auto& r = awaitControl(id);
        EXPECT_EQ(r.header.status, c.status);
        EXPECT_EQ(r.data, c.in);
        EXPECT_EQ(r.header.requesttype, c.type);
        EXPECT_EQ(r.header.request, c.request);
        // For OUT requests the answer reports the number of bytes taken. For IN requests the
        // comparison of the data above already covers the length.
        if (!(c.type & 0x80) && c.status == usb_redir_success) {
            EXPECT_EQ(r.header.length, c.length);
        }
        if (!c.out.empty()) {
            EXPECT_EQ(device->vendorData, c.out);
        }
    }
}

TEST_F(BridgeTest, SetAddressFromThePeerNeverReachesTheDevice)
{
    connectGuest();
    std::size_t before = device->setups.size();
    // The bridge answers this itself with success. Passed on, address 9 would make the device deaf
    // to the bridge, which goes on using kDeviceAddress; the descriptor request at the end shows
    // that the two still agree.
    const auto& r = awaitControl(peer->control(0x00, 5, 9, 0, 0));
    EXPECT_EQ(r.header.status, usb_redir_success);
    EXPECT_EQ(device->setups.size(), before);
    EXPECT_EQ(board.udp().address(), UsbRedirBridge::kDeviceAddress);
    EXPECT_EQ(awaitControl(peer->control(0x80, 6, 0x0100, 0, 18)).data, bytes(Function::kDevice, 18));
}

TEST_F(BridgeTest, ResetFromThePeerResetsTheBusAndGivesTheAddressBack)
{
    connectGuest();
    unsigned resets = device->resets;
    peer->reset();
    // Asked at once: it waits until the reset and the new address are done.
    std::uint64_t id = peer->control(0x80, 6, 0x0100, 0, 18);
    EXPECT_EQ(awaitControl(id).data, bytes(Function::kDevice, 18));
    EXPECT_EQ(device->resets, resets + 1);
    // The last entry is the descriptor request, so the one before it is what the bridge did after
    // the reset. It gives the address back and does not read the descriptors again.
    ASSERT_GE(device->setups.size(), 2u);
    const auto& a = device->setups[device->setups.size() - 2];
    EXPECT_EQ(a.request, 5) << "SET_ADDRESS between the reset and the request";
    EXPECT_EQ(a.value, UsbRedirBridge::kDeviceAddress);
    EXPECT_EQ(board.udp().address(), UsbRedirBridge::kDeviceAddress);
}

TEST_F(BridgeTest, ARequestBeforeAResetFailsAndOneAfterItWaitsForIt)
{
    connectGuest();
    unsigned resets = device->resets;
    // The four messages are sent without running the board in between, so the first request is
    // still waiting when the second reset arrives. It is answered with an error, not silently
    // repeated after that reset.
    peer->reset();
    std::uint64_t before = peer->control(0x80, 6, 0x0100, 0, 18);
    peer->reset();
    std::uint64_t after = peer->control(0x80, 6, 0x0100, 0, 18);
    EXPECT_EQ(awaitControl(after).data, bytes(Function::kDevice, 18));
    EXPECT_EQ(awaitControl(before).header.status, usb_redir_ioerror) << "ended by the second reset";
    EXPECT_EQ(device->resets, resets + 2);
    EXPECT_EQ(board.udp().address(), UsbRedirBridge::kDeviceAddress);
    // Extra time for a reset that might have been queued twice; the count must stay the same.
    runFor(ms(50));
    EXPECT_EQ(device->resets, resets + 2) << "no reset left over";
}

TEST_F(BridgeTest, ConfigurationAndAlternateSettingMessagesBecomeStandardRequests)
{
    connectGuest();
    // Drops the events of the first announcement so that the comparison below sees those of the
    // configuration alone.
    peer->events.clear();
    std::uint64_t set = peer->setConfiguration(1);
    ASSERT_TRUE(runUntil([&] { return peer->configurationStatus.count(set) != 0; }));
    EXPECT_EQ(peer->configurationStatus[set].status, usb_redir_success);
    EXPECT_EQ(peer->configurationStatus[set].a, 1);
    EXPECT_TRUE(device->configured);
    EXPECT_EQ(device->setups.back().request, 9);
    // The endpoints of the configuration are told again, before the status.
    EXPECT_EQ(peer->events, (std::vector<std::string>{"interface_info", "ep_info"}));

    std::uint64_t get = peer->getConfiguration();
    ASSERT_TRUE(runUntil([&] { return peer->configurationStatus.count(get) != 0; }));
    EXPECT_EQ(peer->configurationStatus[get].status, usb_redir_success);
    EXPECT_EQ(peer->configurationStatus[get].a, 1);

    // This device has no alternate setting 1: it stalls SET_INTERFACE.
    std::uint64_t alt = peer->setAltSetting(0, 1);
    ASSERT_TRUE(runUntil([&] { return peer->altSettingStatus.count(alt) != 0; }));
    EXPECT_EQ(peer->altSettingStatus[alt].status, usb_redir_stall);
    EXPECT_EQ(peer->altSettingStatus[alt].b, 0) << "the setting in force stays";
    EXPECT_EQ(device->setups.back().request, 11);
    EXPECT_EQ(device->setups.back().value, 1);
}

// ---------------------------------------------------------------- bulk and interrupt

class ConfiguredBridgeTest : public BridgeTest {
protected:
    // Leaves the device in configuration 1 with its three endpoints open, the state in which
    // feed() gives out data.
    void SetUp() override
    {
        BridgeTest::SetUp();
        connectGuest();
        std::uint64_t id = peer->setConfiguration(1);
        ASSERT_TRUE(runUntil([&] { return peer->configurationStatus.count(id) != 0; }));
        ASSERT_TRUE(device->configured);
    }
};

TEST_F(ConfiguredBridgeTest, BulkOutIsSentInPacketsOfTheEndpointsSize)
{
    std::vector<std::uint8_t> data(150);
    // 7 is odd, so i * 7 modulo 256 gives 150 different values: a lost, repeated or swapped packet
    // cannot go unnoticed.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    const auto& r = awaitBulk(peer->bulk(0x01, 150, data));
    EXPECT_EQ(r.status, usb_redir_success);
    EXPECT_EQ(r.length, 150u);
    EXPECT_EQ(device->bulkOut, data);
    EXPECT_EQ(device->bulkOutPackets, (std::vector<std::size_t>{64, 64, 22}));
}

TEST_F(ConfiguredBridgeTest, BulkInIsHeldUntilTheDeviceHasData)
{
    std::uint64_t id = peer->bulk(0x82, 512);
    // During these 50 ms the device has nothing to send. The request must neither time out nor
    // come back empty.
    runFor(ms(50));
    EXPECT_EQ(peer->bulks.count(id), 0u) << "answered before the device had anything";

    std::vector<std::uint8_t> data(100, 0x5A);
    // A last byte of its own value shows whether the 4-byte packet at the end, after 96 bytes in
    // full packets, arrived too.
    data[99] = 0x01;
    device->sendBulk(data);
    const auto& r = awaitBulk(id);
    EXPECT_EQ(r.status, usb_redir_success);
    EXPECT_EQ(r.data, data) << "three packets of 32 and a short one make the transfer";
    EXPECT_EQ(r.length, 100u);
}

TEST_F(ConfiguredBridgeTest, ACancelledBulkInTakesNothingFromTheDevice)
{
    std::uint64_t first = peer->bulk(0x82, 64);
    // Long enough for the bridge to have taken the request up, so the cancel meets one in
    // progress.
    runFor(ms(5));
    peer->cancel(first);
    const auto& c = awaitBulk(first);
    EXPECT_EQ(c.status, usb_redir_cancelled);
    EXPECT_TRUE(c.data.empty());

    device->sendBulk({1, 2, 3});
    // Data is ready now and no request is open. A bridge still polling for the cancelled one would
    // take the three bytes in this time, and the request below would wait in vain.
    runFor(ms(20));
    const auto& r = awaitBulk(peer->bulk(0x82, 64));
    EXPECT_EQ(r.data, (std::vector<std::uint8_t>{1, 2, 3})) << "the cancelled request must not have swallowed the data";
}

TEST_F(ConfiguredBridgeTest, InterruptInIsPushedAfterReceivingStartsAndStopsWithIt)
{
    device->sendReport({9, 9});  // before receiving starts: waits in the device
    runFor(ms(20));
    EXPECT_TRUE(peer->interruptIn.empty());

    std::uint64_t start = peer->startInterruptReceiving(0x83);
    ASSERT_TRUE(runUntil([&] { return peer->receivingStatus.count(start) != 0; }));
    EXPECT_EQ(peer->receivingStatus[start].status, usb_redir_success);
    device->sendReport({1, 2, 3, 4, 5, 6, 7, 8});
    device->sendReport({0xAA});
    // Waits for three or more and then insists on exactly three, so a surplus packet fails and the
    // indexing below stays in range.
    ASSERT_TRUE(runUntil([&] { return peer->interruptIn.size() >= 3; }));
    ASSERT_EQ(peer->interruptIn.size(), 3u);
    EXPECT_EQ(peer->interruptIn[0].data, (std::vector<std::uint8_t>{9, 9}));
    EXPECT_EQ(peer->interruptIn[1].data, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(peer->interruptIn[2].data, (std::vector<std::uint8_t>{0xAA}));
    for (const auto& p : peer->interruptIn) {
        EXPECT_EQ(p.endpoint, 0x83);
        EXPECT_EQ(p.status, usb_redir_success);
    }

    std::uint64_t stop = peer->stopInterruptReceiving(0x83);
    ASSERT_TRUE(runUntil([&] { return peer->receivingStatus.count(stop) != 0; }));
    device->sendReport({7});
    runFor(ms(30));
    EXPECT_EQ(peer->interruptIn.size(), 3u) << "pushed after receiving stopped";
}

// Each case needs an answer of its own kind, so `answer` says in which of the peer's tables to
// look. The requests must fail in the bridge: the device sees no SETUP and no bulk data.
TEST_F(ConfiguredBridgeTest, RequestsForEndpointsTheDeviceHasNotDeclaredAreRefused)
{
    struct Case {
        const char* what;
        std::function<std::uint64_t(GuestPeer&)> send;
        enum { Control, Bulk, Interrupt, Receiving } answer;
    };
    const std::vector<Case> cases = {
        {"bulk on an endpoint that does not exist", [](GuestPeer& p) { return p.bulk(0x85, 64); }, Case::Bulk},
        {"bulk OUT on an endpoint that does not exist", [](GuestPeer& p) { return p.bulk(0x04, 3, {1, 2, 3}); }, Case::Bulk},
        {"bulk on the interrupt endpoint", [](GuestPeer& p) { return p.bulk(0x83, 8); }, Case::Bulk},
        {"bulk IN beyond the bound", [](GuestPeer& p) { return p.bulk(0x82, UsbRedirBridge::kMaxTransfer + 1); }, Case::Bulk},
        {"interrupt OUT on a bulk endpoint", [](GuestPeer& p) { return p.interruptOut(0x01, {1}); }, Case::Interrupt},
        {"receiving on a bulk endpoint", [](GuestPeer& p) { return p.startInterruptReceiving(0x82); }, Case::Receiving},
        {"control on endpoint 1", [](GuestPeer& p) {
             usb_redir_control_packet_header h{};
             // 0x81 is endpoint 1, while the rest is a valid descriptor request, so the endpoint
             // is the only reason to refuse it.
             h.endpoint = 0x81;
             h.requesttype = 0x80;
             h.request = 6;
             h.value = 0x0100;
             h.length = 18;
             return p.controlRaw(h);
         }, Case::Control},
        {"control whose direction contradicts its request type", [](GuestPeer& p) {
             usb_redir_control_packet_header h{};
             // The endpoint says OUT and the request type 0x80 says IN; the bridge must not pick
             // one of the two.
             h.endpoint = 0x00;
             h.requesttype = 0x80;
             h.request = 6;
             h.value = 0x0100;
             h.length = 0;
             return p.controlRaw(h);
         }, Case::Control},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::size_t setups = device->setups.size();
        std::uint64_t id = c.send(*peer);
        // -1 stands for "no answer yet". Success would be a status too and would end the wait, to
        // be reported by the comparison below rather than as a timeout.
        int status = -1;
        ASSERT_TRUE(runUntil([&] {
            switch (c.answer) {
            case Case::Control: if (peer->controls.count(id)) status = peer->controls[id].header.status; break;
            case Case::Bulk: if (peer->bulks.count(id)) status = peer->bulks[id].status; break;
            case Case::Interrupt: if (peer->interrupts.count(id)) status = peer->interrupts[id].status; break;
            case Case::Receiving: if (peer->receivingStatus.count(id)) status = peer->receivingStatus[id].status; break;
            }
            return status >= 0;
        }));
        EXPECT_EQ(status, usb_redir_inval);
        EXPECT_EQ(device->setups.size(), setups);
    }
    EXPECT_TRUE(device->bulkOut.empty());
    EXPECT_FALSE(peer->closed()) << "a refused request is no reason to hang up";
}

TEST_F(ConfiguredBridgeTest, AtMostABoundedNumberOfRequestsWaitOnAnEndpoint)
{
    std::vector<std::uint64_t> ids;
    // The device has no data, so none of these can finish. With kMaxQueued of them held, the last
    // ten are left over and come back with an I/O error.
    for (std::size_t i = 0; i < UsbRedirBridge::kMaxQueued + 10; ++i) ids.push_back(peer->bulk(0x82, 64));
    ASSERT_TRUE(runUntil([&] { return peer->bulks.size() >= 10; }));
    // Time for an eleventh answer, which would mean that a held request was given up.
    runFor(ms(10));
    ASSERT_EQ(peer->bulks.size(), 10u) << "only the requests beyond the bound are answered at once";
    for (std::size_t i = UsbRedirBridge::kMaxQueued; i < ids.size(); ++i) EXPECT_EQ(peer->bulks[ids[i]].status, usb_redir_ioerror);
    // The queued ones are still served in order.
    device->sendBulk({0x11});
    device->sendBulk({0x22});
    ASSERT_TRUE(runUntil([&] { return peer->bulks.count(ids[1]) != 0; }));
    EXPECT_EQ(peer->bulks[ids[0]].data, (std::vector<std::uint8_t>{0x11}));
    EXPECT_EQ(peer->bulks[ids[1]].data, (std::vector<std::uint8_t>{0x22}));
}

TEST_F(ConfiguredBridgeTest, EveryRequestOfARandomStormIsAnsweredOnceAndTheDeviceStillWorks)
{
    // A fixed seed, so that a failure can be repeated with the same program.
    std::mt19937 rng(2024);
    auto pick = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
    std::vector<std::uint64_t> ids;
    // Each list has one bulk endpoint the device really has, 0x82 and 0x01; the others are of
    // another type, of the other direction or do not exist.
    const std::uint8_t in[] = {0x82, 0x83, 0x85, 0x81}, out[] = {0x01, 0x04, 0x03};
    for (int i = 0; i < 400; ++i) {
        switch (pick(12)) {
        case 0: ids.push_back(peer->control(0x80, 6, 0x0100, 0, static_cast<std::uint16_t>(pick(80)))); break;
        case 1: ids.push_back(peer->control(0x80, 6, static_cast<std::uint16_t>(0x0100 * (1 + pick(7))), 0, 255)); break;
        case 2: ids.push_back(peer->control(0x40, 0x55, 0, 0, 5, {1, 2, 3, 4, 5})); break;
        case 3: ids.push_back(peer->bulk(in[pick(4)], pick(200))); break;
        case 4: ids.push_back(peer->bulk(out[pick(3)], 70, std::vector<std::uint8_t>(70, 0x33))); break;
        // The id may belong to a request answered long ago. Cancelling it must not produce a
        // second answer, which the count at the end would show.
        case 5: if (!ids.empty()) peer->cancel(ids[pick(static_cast<unsigned>(ids.size()))]); break;
        case 6: if (pick(4) == 0) peer->reset(); break;
        // 0 takes the configuration away, 1 sets it and 2 is stalled, so bulk requests meet the
        // device in each of these states.
        case 7: ids.push_back(peer->setConfiguration(static_cast<std::uint8_t>(pick(3)))); break;
        case 8: ids.push_back(peer->startInterruptReceiving(in[pick(4)])); break;
        case 9: ids.push_back(peer->stopInterruptReceiving(0x83)); break;
        case 10: device->sendBulk(std::vector<std::uint8_t>(pick(100), 0x44)); break;
        case 11: device->sendReport({static_cast<std::uint8_t>(i)}); break;
        }
        // With 0 the board does not run and the next message joins those already sent; 1 or 2 ms
        // let some of them be worked off.
        runFor(ms(pick(3)));
    }
    runFor(ms(200));
    // What still waits is a bulk IN held for data: cancelled, it is answered too.
    for (std::uint64_t id : ids)
        if (!peer->answers.count(id)) peer->cancel(id);
    runFor(ms(50));
    // Exactly one answer each: 0 is a forgotten request, 2 is one answered twice, for instance by
    // a reset and by its own completion.
    for (std::uint64_t id : ids) EXPECT_EQ(peer->answers[id], 1u) << "request " << id;
    ASSERT_FALSE(peer->closed());

    // The storm may have ended with the device unconfigured, so it is brought back to a known
    // state before the last checks. bulkOut still holds storm data and is cleared for the same
    // reason.
    peer->reset();
    std::uint64_t set = peer->setConfiguration(1);
    ASSERT_TRUE(runUntil([&] { return peer->configurationStatus.count(set) != 0; }));
    EXPECT_EQ(peer->configurationStatus[set].status, usb_redir_success);
    EXPECT_EQ(awaitControl(peer->control(0x80, 6, 0x0100, 0, 18)).data, bytes(Function::kDevice, 18));
    device->bulkOut.clear();
    EXPECT_EQ(awaitBulk(peer->bulk(0x01, 3, {7, 8, 9})).status, usb_redir_success);
    EXPECT_EQ(device->bulkOut, (std::vector<std::uint8_t>{7, 8, 9}));
}

// ---------------------------------------------------------------- detach

TEST_F(ConfiguredBridgeTest, PullUpOffWithdrawsTheDeviceAndOnOffersItAgain)
{
    std::uint64_t held = peer->bulk(0x82, 64);
    runFor(ms(5));  // taken up: the device NAKs it
    device->connect(false);
    ASSERT_TRUE(runUntil([&] { return !peer->connected; }));
    EXPECT_EQ(peer->events.back(), "device_disconnect");
    EXPECT_FALSE(bridge->deviceConnected());

    // While gone, requests are answered at once with an error.
    const auto& r = awaitControl(peer->control(0x80, 6, 0x0100, 0, 18));
    EXPECT_EQ(r.header.status, usb_redir_ioerror);

    device->connect(true);
    ASSERT_TRUE(runUntil([&] { return peer->connected; }));
    EXPECT_EQ(peer->connects, 2u);
    // Unlike a bus reset, which ends waiting requests with an error, a withdrawn device takes its
    // requests with it. An answer arriving after the new announcement could be mistaken for one of
    // the new device.
    EXPECT_EQ(peer->bulks.count(held), 0u) << "a request of the old device was answered after it left";
}

TEST_F(BridgeTest, VbusOffWithdrawsTheDevice)
{
    connectGuest();
    // The pull-up stays on throughout. Losing VBUS alone must withdraw the device, and its return
    // alone must bring it back.
    board.setVbus(false);
    ASSERT_TRUE(runUntil([&] { return !peer->connected; }));
    board.setVbus(true);
    EXPECT_TRUE(runUntil([&] { return peer->connected; }));
}

// ---------------------------------------------------------------- peers

TEST_F(BridgeTest, OnePeerAtATime)
{
    connectGuest();
    int second = connectLoopback(bridge->port());
    bool turnedAway = runUntil([&] { return closedByPeer(second); });
    ::close(second);
    EXPECT_TRUE(turnedAway);
    EXPECT_EQ(awaitControl(peer->control(0x80, 6, 0x0100, 0, 18)).data, bytes(Function::kDevice, 18))
        << "the first peer is still served";
}

TEST_F(BridgeTest, APeerThatLeavesMakesRoomForTheNext)
{
    connectGuest();
    // Closes the connection before connectGuest() makes a new one, and the 20 ms let the bridge
    // see it and free the slot.
    peer.reset();
    runFor(ms(20));
    EXPECT_FALSE(bridge->peerAttached());
    connectGuest();

    EXPECT_EQ(awaitControl(peer->control(0x80, 6, 0x0100, 0, 18)).data, bytes(Function::kDevice, 18));
}

TEST_F(BridgeTest, APeerThatHasJustClosedDoesNotCostTheNextItsTurn)
{
    // The first peer is taken, sends nothing and closes; the next connects
    // before the server has looked at the socket again.
    int first = connectLoopback(bridge->port());
    // Waits with service() alone, so the first peer is known to be attached although the board
    // does not run. Between the close and the next connect the bridge gets no turn, so it finds
    // both in the same look.
    ASSERT_TRUE(serviceUntil([&] { return told("peer connected") == 1; }));
    ::close(first);
    connectGuest();
    EXPECT_EQ(awaitControl(peer->control(0x80, 6, 0x0100, 0, 18)).data, bytes(Function::kDevice, 18));
    // The text must be the bridge's own, word for word: as the expected count is 0, a different
    // wording would match nothing and the check would pass without testing anything.
    EXPECT_EQ(told("a second peer was turned away (one at a time)"), 0u);
}

// A usbredir header (with 64-bit ids, as both sides announce them).
std::vector<std::uint8_t> header(std::uint32_t type, std::uint32_t length, std::uint64_t id = 1)
{
    // Layout: type at byte 0, length at 4, id at 8. The length is whatever the caller says and is
    // not checked against the body, because several cases need the two to disagree.
    std::vector<std::uint8_t> h(16);
    std::memcpy(&h[0], &type, 4);
    std::memcpy(&h[4], &length, 4);
    std::memcpy(&h[8], &id, 8);
    return h;
}

// The hello a guest sends first: 32-bit ids until both hellos are through.
std::vector<std::uint8_t> hello()
{
    std::uint32_t type = usb_redir_hello, length = 64 + 4, id = 0;
    // 12 bytes of header, 64 of version text and 4 of capabilities, 80 in all. The length field
    // counts the 68 after the header, and the capabilities start at 12 + 64 = 76.
    std::vector<std::uint8_t> m(12 + 64 + 4, 0);
    std::memcpy(&m[0], &type, 4);
    std::memcpy(&m[4], &length, 4);
    std::memcpy(&m[8], &id, 4);
    std::memcpy(&m[12], "hostile", 7);
    std::uint32_t caps = 0;
    // The 64-bit id capability is what makes the 16-byte headers from header() valid after this
    // hello. Each capability is a bit number, hence the shift.
    for (int c : {usb_redir_cap_connect_device_version, usb_redir_cap_ep_info_max_packet_size, usb_redir_cap_64bits_ids,
                  usb_redir_cap_32bits_bulk_length})
        caps |= 1u << c;
    std::memcpy(&m[76], &caps, 4);
    return m;
}

// Lets the cases below be written as a chain of parts; the left side is taken by value and
// extended.
std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(BridgeTest, AMalformedStreamIsRefusedAndTheNextPeerIsServed)
{
    std::mt19937 rng(7);
    std::vector<std::uint8_t> noise(4096);
    for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
    usb_redir_control_packet_header shortControl{};
    std::vector<std::uint8_t> controlBytes(reinterpret_cast<std::uint8_t*>(&shortControl),
                                           reinterpret_cast<std::uint8_t*>(&shortControl) + sizeof shortControl);
    usb_redir_bulk_packet_header bulkHeader{};
    bulkHeader.endpoint = 0x01;
    bulkHeader.length = 100;  // but only 10 data bytes follow
    std::vector<std::uint8_t> bulkBytes(reinterpret_cast<std::uint8_t*>(&bulkHeader),
                                        reinterpret_cast<std::uint8_t*>(&bulkHeader) + sizeof bulkHeader);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> stream;
    };
    // In the last case the length field alone must be enough for a refusal: just the control
    // header follows, so a bridge waiting for the claimed body would keep the connection open.
    const std::vector<Case> cases = {
        {"noise instead of a hello", noise},
        {"a packet type that does not exist", hello() + header(0xBADBAD, 0)},
        {"a message only the device's side sends", hello() + header(usb_redir_device_connect, 10) + std::vector<std::uint8_t>(10)},
        {"a control packet shorter than its header", hello() + header(usb_redir_control_packet, 3) + std::vector<std::uint8_t>(3)},
        {"bulk OUT data shorter than its length field",
         hello() + header(usb_redir_bulk_packet, static_cast<std::uint32_t>(bulkBytes.size() + 10)) + bulkBytes + std::vector<std::uint8_t>(10)},
        {"a control packet claiming 2 GiB", hello() + header(usb_redir_control_packet, 0x7FFFFFF0u) + controlBytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int fd = connectLoopback(bridge->port());
        // The whole stream goes out in one call; a partial send would turn the case into a
        // different one, so it ends the test.
        ASSERT_EQ(::send(fd, c.stream.data(), c.stream.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.stream.size()));
        bool refused = runUntil([&] { return closedByPeer(fd); }, ms(500));
        ::close(fd);
        EXPECT_TRUE(refused) << "the connection stayed open";
        runFor(ms(5));
        EXPECT_FALSE(bridge->peerAttached());
    }
    // Nothing of it stuck: a proper guest gets the device.
    connectGuest();
    EXPECT_EQ(awaitControl(peer->control(0x80, 6, 0x0100, 0, 18)).data, bytes(Function::kDevice, 18));
}

// ---------------------------------------------------------------- bad peers

// Peers that stall the server if they can: short limits, so that each case
// ends in a fraction of a second of host time.
class BadPeerTest : public BridgeTest {
protected:
    // Runs before SetUp(), so the bridge is built with these limits. The 300 ms appear again in
    // the message texts the tests wait for and must be changed there too.
    BadPeerTest()
    {
        bridgeOptions.limits.maxQueuedPackets = 64;
        bridgeOptions.limits.stallTimeout = std::chrono::milliseconds(300);
        bridgeOptions.limits.idleTimeout = std::chrono::milliseconds(300);
        bridgeOptions.limits.socketBuffer = 4096;
    }

    // A raw connection whose own kernel buffers are small too, so that what
    // it does not read soon stays on the server's side.
    int connectSmall()
    {
        // The buffer sizes are set before connect(), so they hold from the first byte of the
        // connection.
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int size = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(bridge->port());
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return fd;
    }

    // Sends what the socket takes now; returns how much that was.
    static std::size_t sendSome(int fd, const std::vector<std::uint8_t>& bytes, std::size_t from)
    {
        // Does not block, as the same thread also has to run the bridge. A full buffer and a
        // closed connection both count as 0 bytes, and MSG_NOSIGNAL keeps the latter from ending
        // the test program with a signal.
        ssize_t n = ::send(fd, bytes.data() + from, bytes.size() - from, MSG_DONTWAIT | MSG_NOSIGNAL);
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }

    // Finds the text anywhere in any message kept so far, so a test with several cases clears
    // `messages` before each one.
    bool said(const std::string& text) const
    {
        return std::any_of(messages.begin(), messages.end(), [&](const std::string& m) { return m.find(text) != std::string::npos; });
    }

    // The server is free again: a proper guest gets the device.
    void expectTheNextPeerServed()
    {
        connectGuest();
        EXPECT_EQ(awaitControl(peer->control(0x80, 6, 0x0100, 0, 18)).data, bytes(Function::kDevice, 18));
    }
};

// A bulk packet for an endpoint the device has not declared: answered at
// once, without the bus.
std::vector<std::uint8_t> undeclaredBulk(std::uint64_t id)
{
    usb_redir_bulk_packet_header b{};
    // OUT endpoint 15 with length 0 and no data. Every such request costs the bridge an answer and
    // no bus time, so answers pile up quickly when they are not read.
    b.endpoint = 0x0F;
    std::vector<std::uint8_t> m = header(usb_redir_bulk_packet, sizeof b, id);
    m.insert(m.end(), reinterpret_cast<std::uint8_t*>(&b), reinterpret_cast<std::uint8_t*>(&b) + sizeof b);
    return m;
}

std::vector<std::uint8_t> prefix(const std::vector<std::uint8_t>& v, std::size_t n) { return {v.begin(), v.begin() + n}; }

TEST_F(BadPeerTest, APeerThatNeverReadsIsNoLongerReadAndIsDroppedAfterTheStallTime)
{
    // 2 MiB of requests, far more answers than the server lets wait.
    std::vector<std::uint8_t> stream = hello();
    for (std::uint64_t id = 1; stream.size() < (2u << 20); ++id) {
        std::vector<std::uint8_t> m = undeclaredBulk(id);
        stream.insert(stream.end(), m.begin(), m.end());
    }
    int fd = connectSmall();
    std::size_t sent = 0;
    bool dropped = runUntil(
        [&] {
            // Offers more in every slice and keeps count in `sent`, which stops growing once the
            // bridge no longer reads and the small buffers are full.
            sent += sendSome(fd, stream, sent);
            return said("peer gone: it has left too many of its answers unread for 300 ms");
        },
        ms(20000));
    EXPECT_TRUE(dropped) << "still attached after " << sent << " bytes; " << (messages.empty() ? "" : messages.back());
    // A quarter is 512 KiB, far more than the 4 KiB buffers asked for. Getting past it would mean
    // that the bridge kept reading with its 64 waiting answers already used up.
    EXPECT_LT(sent, stream.size() / 4) << "the server went on reading requests whose answers were not read";
    EXPECT_TRUE(runUntil([&] { return closedByPeer(fd); }));
    ::close(fd);
    expectTheNextPeerServed();
}

TEST_F(BadPeerTest, APeerThatLeavesAPacketHalfSentIsDroppedAndFreesTheSlot)
{
    struct Case {
        const char* what;
        std::vector<std::uint8_t> stream;
    } cases[] = {
        {"half a header after the hello", hello() + prefix(undeclaredBulk(1), 7)},
        {"a packet's header without all of its body", hello() + prefix(undeclaredBulk(1), undeclaredBulk(1).size() - 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        messages.clear();
        int fd = connectLoopback(bridge->port());
        ASSERT_EQ(::send(fd, c.stream.data(), c.stream.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.stream.size()));
        EXPECT_TRUE(runUntil([&] { return said("peer gone: it left a packet half sent for 300 ms"); }, ms(20000)));
        EXPECT_TRUE(runUntil([&] { return closedByPeer(fd); }));
        ::close(fd);
    }
    expectTheNextPeerServed();
}

// The one slot is not held by a peer that never greets: its hello must be
// through 300 ms (here) after it connected, however it spends them.
TEST_F(BadPeerTest, APeerWhoseHelloIsNotThroughInTimeIsDroppedAndFreesTheSlot)
{
    // A packet the parser takes before any hello: a reset, with a 32-bit id.
    std::vector<std::uint8_t> reset(12, 0);
    reset[0] = usb_redir_reset;
    struct Case {
        const char* what;
        std::vector<std::uint8_t> stream;
        bool trickle;  // a byte every 100 ms: never a packet half sent for 300 ms
    } cases[] = {
        {"nothing at all", {}, false},
        {"half a hello", prefix(hello(), 20), false},
        {"a packet, but no hello", reset, false},
        {"a hello a byte at a time", hello(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        messages.clear();
        int fd = connectLoopback(bridge->port());
        std::size_t sent = 0;
        auto nextByte = std::chrono::steady_clock::now();
        if (!c.trickle) sent = BadPeerTest::sendSome(fd, c.stream, 0);
        // Uses serviceUntil() because the limit counts host time. In the trickle case the 80 bytes
        // of the hello would take about 8 s at one per 100 ms, so only a few are out when the 300
        // ms end.
        EXPECT_TRUE(serviceUntil([&] {
            if (c.trickle && sent < c.stream.size() && std::chrono::steady_clock::now() >= nextByte) {
                // The prefix ends one byte after what was sent, so a single byte goes out. If the
                // socket takes none, `sent` stays and the same byte is tried again.
                sent += BadPeerTest::sendSome(fd, prefix(c.stream, sent + 1), sent);
                nextByte += std::chrono::milliseconds(100);
            }
            return said("peer gone: it sent no hello within 300 ms of connecting");
        }));
        EXPECT_LT(sent, hello().size()) << "the hello went through before the drop";
        EXPECT_TRUE(runUntil([&] { return closedByPeer(fd); }));
        ::close(fd);
    }
    expectTheNextPeerServed();
}

TEST_F(BadPeerTest, APeerSilentBetweenPacketsStaysAttached)
{
    connectGuest();
    // Twice the idle limit, in host time, hence a loop of its own: runFor() counts virtual time,
    // which may pass much faster here. This peer has sent its hello and owes nothing.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
    while (std::chrono::steady_clock::now() < until) {
        EXPECT_TRUE(bridge->runFor(ms(1)).ok());
        peer->service();
    }
    EXPECT_TRUE(bridge->peerAttached());
    EXPECT_FALSE(said("peer gone")) << messages.back();
    EXPECT_EQ(awaitControl(peer->control(0x80, 6, 0x0100, 0, 18)).data, bytes(Function::kDevice, 18));
}

// Seeded streams of sound and damaged packets, read or left unread, one peer
// after the other: each is answered or dropped, and the next one is served.
TEST_F(BadPeerTest, RandomStreamsFromRawPeersNeverStallTheServer)
{
    // Shorter limits let more peers have their turn. They apply to a new bridge, so it is built
    // again, and the message handler has to be set again with it.
    bridgeOptions.limits.stallTimeout = std::chrono::milliseconds(60);
    bridgeOptions.limits.idleTimeout = std::chrono::milliseconds(60);
    bridge = std::make_unique<UsbRedirBridge>(board, 0, bridgeOptions);
    bridge->onMessage([this](const std::string& m) { messages.push_back(m); });
    std::mt19937 rng(14);
    // Gives 0 to n - 1, so n must be at least 1. That is why the cut further down asks for the
    // size plus 1, which also covers an empty stream.
    auto pick = [&](std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng); };
    const std::uint32_t types[] = {usb_redir_hello, usb_redir_reset, usb_redir_set_configuration, usb_redir_get_configuration,
                                   usb_redir_set_alt_setting, usb_redir_start_interrupt_receiving, usb_redir_cancel_data_packet,
                                   usb_redir_control_packet, usb_redir_bulk_packet, usb_redir_interrupt_packet, usb_redir_filter_reject,
                                   usb_redir_device_disconnect_ack, 0xBADBAD};
    // Host time, so the number of peers depends on how fast the machine is; the check at the end
    // asks for at least four.
    const auto wallEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    unsigned peers = 0;
    while (std::chrono::steady_clock::now() < wallEnd) {
        // One stream in eight starts without a hello, so its packets arrive while the bridge still
        // expects one.
        std::vector<std::uint8_t> stream = pick(8) ? hello() : std::vector<std::uint8_t>{};
        for (unsigned n = pick(40); n-- > 0;) {
            std::vector<std::uint8_t> body(pick(4) ? pick(24) : pick(3000));
            for (auto& b : body) b = static_cast<std::uint8_t>(rng());
            if (pick(2)) body.assign(body.size(), 0);
            std::uint32_t length = static_cast<std::uint32_t>(body.size());
            if (!pick(10)) length = static_cast<std::uint32_t>(rng());  // a length field that lies
            stream = stream + header(types[pick(std::size(types))], length, pick(1000)) + body;
        }
        if (!pick(4)) stream.resize(pick(static_cast<std::uint32_t>(stream.size()) + 1));  // cut anywhere
        bool reads = pick(2);
        const std::size_t since = messages.size();
        int fd = connectSmall();
        // Each peer's turn starts when the server has taken it and ends when
        // it has let it go, so that no peer's end is read as the next one's.
        ASSERT_TRUE(serviceUntil([&] { return told("peer connected", since) == 1; })) << "peer " << peers << " was never taken";
        // True once a "peer gone: " message has come since this peer's turn began, whatever the
        // reason given after it.
        auto letGo = [&] {
            return std::any_of(messages.begin() + static_cast<std::ptrdiff_t>(since), messages.end(),
                               [](const std::string& m) { return m.rfind("peer gone: ", 0) == 0; });
        };
        std::size_t sent = 0;
        // Until the server drops the peer, or a few milliseconds of virtual
        // time after the whole stream went out and the answers were read.
        Picos quietSince = kNever;
        bool gone = runUntil(
            [&] {
                sent += sendSome(fd, stream, sent);
                // A reading peer learns of the drop from its socket as well. One that does not
                // read leaves its answers where they are, which is what fills the bridge's queue.
                if (reads && closedByPeer(fd)) return true;
                if (letGo()) return true;
                // The quiet time starts once, when the last byte is out. 20 ms of virtual time
                // after that end the turn of a peer the bridge has no reason to drop.
                if (sent == stream.size() && quietSince == kNever) quietSince = board.now();
                return quietSince != kNever && board.now() - quietSince > ms(20);
            },
            ms(2000));
        EXPECT_TRUE(gone) << "peer " << peers << ": neither answered to the end nor dropped";
        ::close(fd);
        // Holds at once if the bridge had dropped the peer earlier. Otherwise the close must free
        // the slot, or the next peer would not be taken.
        EXPECT_TRUE(serviceUntil(letGo)) << "peer " << peers << " still held after it left";
        EXPECT_FALSE(bridge->peerAttached());
        ++peers;
    }
    EXPECT_GT(peers, 3u);
    expectTheNextPeerServed();
}

// ---------------------------------------------------------------- pacing

TEST(BridgePacing, VirtualTimeKeepsToTheWallClockOnlyWhileAPeerIsAttached)
{
    // Sets up its own board because the fixture turns pacing off; the bridge here keeps its
    // default options. No device is made, as only the peer's presence matters.
    Board board;
    board.load(std::string(KV32_IMAGE_DIR) + "/skeleton-sram.elf");
    UsbRedirBridge bridge(board, 0);
    using clock = std::chrono::steady_clock;

    auto t0 = clock::now();
    ASSERT_TRUE(bridge.runFor(ms(1000)).ok());
    EXPECT_LT(clock::now() - t0, std::chrono::milliseconds(500)) << "an idle board without a peer runs ahead";

    GuestPeer peer(bridge.port());
    // service() does not run the board, so the peer is taken before the paced stretch begins. The
    // 5 s count from the start of the test.
    while (!bridge.peerAttached() && clock::now() - t0 < std::chrono::seconds(5)) {
        bridge.service(std::chrono::milliseconds(1));
        peer.service();
    }
    ASSERT_TRUE(bridge.peerAttached());
    Picos v0 = board.now();
    auto w0 = clock::now();
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE(bridge.runFor(ms(10)).ok());
        peer.service();
        double virt = secondsFromPicos(board.now() - v0);
        double wall = std::chrono::duration<double>(clock::now() - w0).count();
        // Checked after every slice, with 2 ms to spare: a total at the end would not show a board
        // that ran ahead and was then held back.
        ASSERT_LE(virt, wall + 0.002) << "virtual time ran ahead of the wall clock after " << i + 1 << " slices";
    }
    double wall = std::chrono::duration<double>(clock::now() - w0).count();
    // 30 slices of 10 ms are 0.3 s of virtual time, so up to twice that is accepted for a busy
    // machine.
    EXPECT_LT(wall, 0.6) << "the board was held back more than pacing needs";
}

}  // namespace
}  // namespace kv32::test
