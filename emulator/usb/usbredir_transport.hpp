// The socket side of the usbredir export: a listening TCP socket on
// 127.0.0.1, one peer at a time (a second connection is closed at once), the
// peer's byte stream fed to and drained from the protocol parser within
// bounds, and the pacing of virtual time to the wall clock while a peer is
// attached. What the messages mean is the device proxy's business
// (usbredir_bridge.hpp); the transport never looks into them.
//
// Bounds: at most kReadBudget bytes are read from the peer per service. While
// too many of its answers wait unsent (Limits: packets or bytes) the peer is
// not read, so that a peer that sends requests and never reads the answers
// cannot make the queue long; when too many have waited for stallTimeout it
// is dropped, and at once with more than maxOutput bytes waiting. A peer that
// has not sent its whole hello idleTimeout after it connected, or that leaves
// a packet half sent for idleTimeout, is dropped, so that the one slot is
// free again (the transport follows the stream's packet framing for that,
// nothing more; the proxy tells it when the hello has come); so is a stream
// the parser cannot read. Every drop is told with its reason.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/scheduler.hpp"

struct usbredirparser;

namespace kv32 {

// What a peer of the usbredir transport may leave unread or half sent.
struct UsbRedirLimits {
    std::size_t maxQueuedPackets = 256;     // answers waiting: the peer is not read beyond
    std::size_t maxQueuedBytes = 1u << 20;  // the same in bytes
    std::size_t maxOutput = 32u << 20;      // answers waiting: the peer is dropped beyond
    std::chrono::milliseconds stallTimeout{10000};  // too many answers waiting for this long: dropped
    std::chrono::milliseconds idleTimeout{10000};   // no hello this long after connecting, or a packet half sent
                                                    // and nothing more for this long: dropped
    int socketBuffer = 0;  // the peer socket's kernel buffers, each way, in bytes (0: the system's)
};

class UsbRedirTransport {
public:
    static constexpr std::size_t kReadBudget = 1u << 20;  // bytes read from the peer per service

    using Limits = UsbRedirLimits;

    struct Hooks {
        // A peer connected: the proxy makes its parser (with its read and
        // write functions calling receive() and send()), or returns null to
        // turn the peer away.
        std::function<usbredirparser*()> connected;
        // The peer goes (`why`, empty when the transport itself closes): the
        // proxy ends what is under way and destroys its parser.
        std::function<void(const std::string& why)> gone;
        std::function<void(const std::string&)> say;
    };

    // Listens on 127.0.0.1:port (0: any free port); throws std::runtime_error
    // when it cannot.
    UsbRedirTransport(std::uint16_t port, Hooks hooks, Limits limits = {});
    ~UsbRedirTransport();
    UsbRedirTransport(const UsbRedirTransport&) = delete;
    UsbRedirTransport& operator=(const UsbRedirTransport&) = delete;

    std::uint16_t port() const { return port_; }

    // Looks at the socket once, waiting at most `wait` for something to
    // arrive: accepts, reads and writes.
    void service(std::chrono::microseconds wait);
    // Closes the connection to the peer now.
    void drop(const std::string& why);

    // The parser's read and write functions: the bytes the peer sent, within
    // the read budget, and the bytes to send it. 0: nothing now; -1: the
    // connection failed (it is dropped once the parser call returns).
    int receive(std::uint8_t* data, int count);
    int send(std::uint8_t* data, int count);

    // The peer's hello has come (it is no longer held to the hello's
    // time-out), and from now on virtual time keeps to the wall clock:
    // virtual instant `now` stands for this wall-clock instant.
    void anchor(Picos now);
    // Waits until the wall clock reaches virtual `target` (the board being at
    // `now`), looking at the socket meanwhile; returns at once when nothing is
    // anchored, or as soon as the peer goes. A board more than kMaxLag behind
    // the wall clock (a slow host) is taken up from where it is.
    void waitForWallClock(Picos now, Picos target);

private:
    void acceptPeer();
    void readPeer();
    void writePeer();
    bool backedUp() const;
    void checkTimeouts();
    void frame(const std::uint8_t* data, std::size_t n);

    Hooks hooks_;
    Limits limits_;
    std::uint16_t port_ = 0;
    int listenFd_ = -1;
    int peerFd_ = -1;
    usbredirparser* parser_ = nullptr;
    std::string dropReason_;  // set inside a parser call: the peer goes once the call returns
    std::size_t readBudget_ = 0;

    // The peer's packets as they arrive: the header being read (its length
    // depends on the id width both hellos agree on), then the bytes its length
    // field gives.
    std::uint8_t header_[16] = {};
    std::size_t headerGot_ = 0;
    std::uint64_t bodyLeft_ = 0;
    bool inBody_ = false;
    bool helloDone_ = false;  // the first whole packet has come: ids may be 64 bits wide now
    bool greeted_ = false;    // the peer's hello has come (anchor())
    std::chrono::steady_clock::time_point connected_, lastReceived_, lastFlowing_;

    // Pacing: a virtual instant and the wall-clock instant it stands for.
    bool anchored_ = false;
    Picos anchorVirtual_ = 0;
    std::chrono::steady_clock::time_point anchorWall_;
};

}  // namespace kv32
