// Exports the emulated board's USB device to a real operating system's USB
// stack over the usbredir protocol: a program such as QEMU (`-device
// usb-redir`) connects over TCP, and the guest's own drivers then drive the
// emulated device as they would drive one on a cable.
//
// The bridge is the side that owns the device: the device proxy of the
// export. Its transport (usbredir_transport.hpp) listens on 127.0.0.1 only,
// serves one peer at a time and paces virtual time to the wall clock; the
// proxy here talks to the device through the emulator's USB host model on the
// device port, so every packet the peer sends becomes transactions in virtual
// time, with its queues per endpoint and its interrupt polling.
//
// What it does on the emulated bus:
//  - While VBus is present and the pull-up is on, the device is connected to
//    the peer; when either goes off it is disconnected. Before connecting, the
//    bridge reads the device's descriptors itself (a bus reset, the device
//    descriptor, SET_ADDRESS, every configuration block) and announces the
//    interfaces and endpoints they declare.
//  - The peer performs SET_ADDRESS itself and never sends it: after every bus
//    reset the bridge gives the device address 1 (kDeviceAddress) itself.
//    A SET_ADDRESS control packet from the peer is answered without reaching
//    the device.
//  - SET_CONFIGURATION and the alternate settings arrive as their own
//    messages: they are performed as control transfers and answered with
//    their status; the interface and endpoint announcements follow the new
//    setting.
//  - Control, bulk and interrupt OUT packets are transfers on their endpoint,
//    one at a time per endpoint, in the order they came. A bulk IN request is
//    held (the device NAKs) until the device has data or the peer cancels it.
//    After start_interrupt_receiving the endpoint is polled once per its
//    interval and each packet is pushed to the peer; of a run of equal errors
//    only the first is reported.
//  - While a peer is attached, virtual time never runs ahead of the wall
//    clock, as on a real board; when the board falls more than 100 ms behind
//    (a slow host), the clock is taken up from where the board is.
//
// Everything from the peer is untrusted: lengths are bounded, requests for
// endpoints the device has not declared are refused with "invalid", at most
// kMaxQueued requests and kMaxQueuedBytes of OUT data wait (beyond that a
// request is answered with an I/O error at once), a stream the parser cannot
// read closes the connection, and so does a peer that stops reading its
// answers. The board must not run again once its bridge is gone (transfers
// under way on the emulated bus end without it).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <usbredirfilter.h>

#include "board/kv32rmx4470_ek.hpp"
#include "usb/usb_host.hpp"
#include "usb/usbredir_transport.hpp"

struct usbredirparser;
struct usb_redir_hello_header;
struct usb_redir_control_packet_header;
struct usb_redir_bulk_packet_header;
struct usb_redir_interrupt_packet_header;

namespace kv32 {

class UsbRedirBridge {
public:
    static constexpr std::uint8_t kDeviceAddress = 1;
    static constexpr std::size_t kMaxQueued = 64;                // requests waiting per endpoint
    static constexpr std::size_t kMaxTransfer = 1u << 20;        // bytes in one bulk or interrupt request
    static constexpr std::size_t kMaxQueuedBytes = 16u << 20;    // OUT data waiting on all endpoints together

    struct Options {
        bool paceToWallClock = true;
        Picos slice = picosFromSeconds(1e-3);  // virtual time run between two looks at the socket
        UsbRedirTransport::Limits limits;      // what a peer may leave unread or half sent
    };

    // Listens on 127.0.0.1:port (0: any free port); throws std::runtime_error
    // when it cannot.
    UsbRedirBridge(Board& board, std::uint16_t port, Options options);
    UsbRedirBridge(Board& board, std::uint16_t port) : UsbRedirBridge(board, port, Options{}) {}
    ~UsbRedirBridge();
    UsbRedirBridge(const UsbRedirBridge&) = delete;
    UsbRedirBridge& operator=(const UsbRedirBridge&) = delete;

    std::uint16_t port() const { return transport_.port(); }
    // A peer is connected and has introduced itself.
    bool peerAttached() const { return parser_ != nullptr && helloSeen_; }
    // The device has been announced to the peer and not withdrawn.
    bool deviceConnected() const { return export_ == Export::Connected; }
    // The device descriptor read before the last announcement.
    const std::vector<std::uint8_t>& deviceDescriptor() const { return device_; }

    // Runs the board for `duration` of virtual time, looking at the socket
    // between slices (accepting, reading, answering); paced to the wall clock
    // while a peer is attached. Returns why the board stopped.
    RunResult runFor(Picos duration);
    // Looks at the socket once without running the board, waiting at most
    // `wait` for something to arrive.
    void service(std::chrono::microseconds wait = std::chrono::microseconds(0));

    // Messages worth telling a person (peer connected, device announced,
    // malformed stream, ...). Default: none.
    void onMessage(std::function<void(const std::string&)> f) { message_ = std::move(f); }

private:
    enum class Export { None, Probing, Connected, Refused, AwaitingAck };

    struct Endpoint {
        std::uint8_t type = 255;  // usbredir transfer type; 255: the device has no such endpoint
        std::uint8_t interval = 0;
        std::uint8_t interface = 0;
        std::uint16_t maxPacket = 0;
    };

    struct Request {
        enum class Kind { Reset, Control, Data, SetConfiguration, GetConfiguration, SetAltSetting, GetAltSetting };
        explicit Request(Kind k) : kind(k) {}
        Kind kind;
        std::uint64_t id = 0;     // the peer's packet id
        std::uint64_t seq = 0;    // ours: tells a stale completion from the current one
        bool started = false;
        std::uint8_t endpoint = 0;   // Data: endpoint address with its direction bit
        std::uint8_t type = 0;       // Data: bulk or interrupt
        std::uint32_t streamId = 0;  // Data (bulk): echoed
        std::uint8_t requestType = 0, request = 0;  // Control
        std::uint16_t value = 0, index = 0, length = 0;
        std::vector<std::uint8_t> data;  // OUT data
        std::uint32_t inLength = 0;      // Data IN: bytes asked for
        std::uint8_t interface = 0, alt = 0, configuration = 0;
        UsbHost::Pending transfer;
    };

    struct Receiver {
        std::uint64_t seq = 0;
        UsbHost::Pending transfer;
        Scheduler::EventId next = 0;
        Picos lastStart = 0;
        int lastStatus = 0;  // usbredir status of the last report
    };

    // The peer, as the transport brings and takes it.
    usbredirparser* peerConnected();
    void peerGone(const std::string& why);
    void say(const std::string& m) const
    {
        if (message_) message_(m);
    }

    // The device on the emulated bus.
    void attachChanged(bool attached);
    void startProbe();
    void probe();
    void probeConfiguration(unsigned index);
    void probeFailed(const std::string& why);
    void announce();
    void withdraw();
    void selectEndpoints();
    void sendInterfaceAndEndpoints();
    const std::vector<std::uint8_t>* configurationBlock(std::uint8_t value) const;
    void afterReset(std::function<void()> done);

    // Requests.
    void enqueue(Request r);
    void pump(std::uint8_t key);
    void start(std::uint8_t key, Request& r);
    void complete(std::uint8_t key, std::uint64_t seq);
    bool current(std::uint8_t key, std::uint64_t seq) const;
    void refuse(const Request& r, int status);
    void abortQueue(std::uint8_t key, bool answer, int status);
    void abortAll();
    void startControl(std::uint8_t key, Request& r);
    void startData(std::uint8_t key, Request& r);
    void applyConfiguration(std::uint8_t value);
    void applyAltSetting(std::uint8_t interface, std::uint8_t alt);
    void startReceiving(std::uint8_t endpoint);
    void poll(std::uint8_t endpoint);
    void stopReceiving(std::uint8_t endpoint);
    void stopAllReceivers();
    bool deviceReady() const { return parser_ && export_ == Export::Connected; }
    static int statusOf(UsbStatus s);
    static std::uint8_t queueKey(std::uint8_t endpoint) { return (endpoint & 0x0F) == 0 ? 0 : endpoint; }
    static unsigned endpointIndex(std::uint8_t endpoint) { return ((endpoint & 0x80) >> 3) | (endpoint & 0x0F); }

    // Wraps a completion so that it does nothing once the peer or the device
    // has gone (or the bridge itself).
    template <class F>
    auto guard(F f);

    // Parser callbacks.
    void onHello(usb_redir_hello_header* h);
    void onReset();
    void onControl(std::uint64_t id, usb_redir_control_packet_header* h, std::uint8_t* data, int len);
    void onBulk(std::uint64_t id, usb_redir_bulk_packet_header* h, std::uint8_t* data, int len);
    void onInterrupt(std::uint64_t id, usb_redir_interrupt_packet_header* h, std::uint8_t* data, int len);
    void onFilter(usbredirfilter_rule* rules, int count);
    void installCallbacks();

    Board& board_;
    Scheduler& sched_;
    UsbHost host_;
    Options options_;
    usbredirparser* parser_ = nullptr;
    bool helloSeen_ = false;
    std::function<void(const std::string&)> message_;
    std::shared_ptr<bool> alive_;

    // What the peer has been told about the device, and the device's state.
    Export export_ = Export::None;
    std::uint64_t epoch_ = 0;  // changes whenever the peer or the device goes away
    unsigned probeAttempts_ = 0;
    std::vector<std::uint8_t> device_;
    std::vector<std::vector<std::uint8_t>> configurations_;
    std::uint8_t configuration_ = 0;
    std::map<std::uint8_t, std::uint8_t> altSettings_;
    std::uint8_t maxPacket0_ = 8;
    struct Interface {
        std::uint8_t number, cls, subclass, protocol;
    };
    std::vector<Interface> interfaces_;  // the active setting of each interface
    Endpoint endpoints_[32];              // by index: OUT endpoints 0-15, IN endpoints 16-31
    std::vector<usbredirfilter_rule> filter_;

    std::map<std::uint8_t, std::deque<Request>> queues_;  // by endpoint address; 0 holds every endpoint-0 request
    std::map<std::uint8_t, Receiver> receivers_;
    std::uint64_t nextSeq_ = 1;

    UsbRedirTransport transport_;
};

}  // namespace kv32
