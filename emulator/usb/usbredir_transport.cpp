/*
 * Carries bytes between one loopback TCP connection and the usbredir parser, and holds virtual
 * time back to the wall clock while anchored. service() makes one pass of waiting, reading,
 * accepting, writing and checking time-outs, and waitForWallClock() repeats it until its target is
 * due. The parser reaches the socket through receive() and send(); a failure there only sets
 * dropReason_, and readPeer() or writePeer() drops the peer after the parser has returned. Any of
 * these steps may drop the peer, so parser_ has to be tested again before the next one uses it.
 */
#include "usb/usbredir_transport.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <usbredirparser.h>

namespace kv32 {

namespace {
const auto kMaxLag = std::chrono::milliseconds(100);
}  // namespace

UsbRedirTransport::UsbRedirTransport(std::uint16_t port, Hooks hooks, Limits limits) : hooks_(std::move(hooks)), limits_(limits)
{
    // Non-blocking, so that acceptPeer() can call accept until nothing is waiting without stopping
    // the board.
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw std::runtime_error(std::string("usbredir: no socket: ") + std::strerror(errno));
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd_, 1) != 0) {
        // close() may overwrite errno, so it is saved first. The descriptor is closed here because
        // the destructor does not run when the constructor throws.
        int e = errno;
        ::close(listenFd_);
        throw std::runtime_error("usbredir: cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(e));
    }
    // With port 0 the system picks the port at bind; reading the address back is how port() learns
    // it.
    socklen_t len = sizeof a;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
}

UsbRedirTransport::~UsbRedirTransport()
{
    // Still calls the gone hook when a peer is held, so whatever the hooks refer to must outlive
    // the transport.
    drop({});
    if (listenFd_ >= 0) ::close(listenFd_);
}

void UsbRedirTransport::service(std::chrono::microseconds wait)
{
    if (wait.count() > 0) {
        pollfd fds[2];
        nfds_t n = 0;
        fds[n++] = {listenFd_, POLLIN, 0};
        if (peerFd_ >= 0) {
            // A peer not read for now is not looked at for input either:
            // its pending bytes would end every wait at once.
            short events = parser_ && backedUp() ? 0 : POLLIN;
            if (parser_ && usbredirparser_has_data_to_write(parser_)) events |= POLLOUT;
            fds[n++] = {peerFd_, events, 0};
        }
        // Splits microseconds into seconds and nanoseconds: 1,500,000 becomes 1 s and 500,000,000
        // ns. The result of ppoll is not needed, as the socket calls below cope with nothing being
        // ready.
        timespec ts{static_cast<time_t>(wait.count() / 1000000), static_cast<long>(wait.count() % 1000000) * 1000};
        ::ppoll(fds, n, &ts, nullptr);
    }
    // The peer held is read before new connections are taken: one that has
    // just closed is let go first, and does not cost the next its turn. A
    // peer taken now is read at once; each is read once a service.
    bool held = parser_ != nullptr;
    if (held && !backedUp()) readPeer();
    acceptPeer();
    if (!held && parser_ && !backedUp()) readPeer();
    if (parser_) writePeer();
    if (parser_) checkTimeouts();
}

// Needs a non-null parser_. Reaching either limit is enough, by packets or by bytes.
bool UsbRedirTransport::backedUp() const
{
    return static_cast<std::size_t>(usbredirparser_has_data_to_write(parser_)) >= limits_.maxQueuedPackets ||
           usbredirparser_get_bufferered_output_size(parser_) >= limits_.maxQueuedBytes;
}

void UsbRedirTransport::checkTimeouts()
{
    using namespace std::chrono;
    auto now = steady_clock::now();
    auto ms = [](milliseconds d) { return std::to_string(d.count()) + " ms"; };
    // A peer that reads its answers keeps the queue short; one whose queue
    // stays too long, however much the kernel still takes in driblets, has
    // stopped reading.
    if (!backedUp()) {
        lastFlowing_ = now;
    } else if (now - lastFlowing_ > limits_.stallTimeout) {
        drop("it has left too many of its answers unread for " + ms(limits_.stallTimeout) + " (" +
             std::to_string(usbredirparser_has_data_to_write(parser_)) + " packets, " +
             std::to_string(usbredirparser_get_bufferered_output_size(parser_)) + " bytes unsent)");
        return;
    }
    // A peer that connects must say hello within the same time: one that
    // sends nothing, or its hello a byte now and then, would hold the one
    // slot for ever.
    if (!greeted_ && now - connected_ > limits_.idleTimeout) {
        // This clock runs from connected_, which incoming bytes do not move; only anchor(), by
        // setting greeted_, ends it.
        drop("it sent no hello within " + ms(limits_.idleTimeout) + " of connecting");
        return;
    }
    // While the peer is not read, its silence is ours: the idle clock starts
    // when reading resumes.
    if (backedUp() || (!inBody_ && headerGot_ == 0)) {
        lastReceived_ = now;
        return;
    }
    // Reached only in the middle of a packet: with 5 bytes of a 12-byte header in and nothing more
    // for over idleTimeout, the peer goes.
    if (now - lastReceived_ > limits_.idleTimeout) drop("it left a packet half sent for " + ms(limits_.idleTimeout));
}

// Follows packet boundaries only, across reads of any size. A 12-byte header with length 4 sets
// bodyLeft_ to 4, and the packet ends when those 4 bytes have passed, however they were split.
void UsbRedirTransport::frame(const std::uint8_t* data, std::size_t n)
{
    while (n) {
        if (inBody_) {
            std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(bodyLeft_, n));
            bodyLeft_ -= take;
            data += take, n -= take;
        } else {
            // Ids are 32 bits wide until both hellos announce 64-bit ones.
            bool wide = helloDone_ && usbredirparser_have_cap(parser_, usb_redir_cap_64bits_ids) &&
                        usbredirparser_peer_has_cap(parser_, usb_redir_cap_64bits_ids);
            std::size_t headerSize = wide ? 16 : 12;
            std::size_t take = std::min(headerSize - headerGot_, n);
            std::memcpy(header_ + headerGot_, data, take);
            headerGot_ += take;
            data += take, n -= take;
            if (headerGot_ < headerSize) return;
            std::uint32_t length = 0;
            std::memcpy(&length, header_ + 4, 4);
            headerGot_ = 0;
            bodyLeft_ = length;
            inBody_ = true;
        }
        // Tested in the same round as the header, so a packet with length 0 ends at once instead
        // of leaving inBody_ set until more bytes come.
        if (inBody_ && bodyLeft_ == 0) {
            inBody_ = false;
            helloDone_ = true;
        }
    }
}

void UsbRedirTransport::acceptPeer()
{
    for (;;) {
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        if (parser_) {
            ::close(fd);
            hooks_.say("a second peer was turned away (one at a time)");
            continue;
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (limits_.socketBuffer > 0) {
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &limits_.socketBuffer, sizeof limits_.socketBuffer);
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &limits_.socketBuffer, sizeof limits_.socketBuffer);
        }
        // The descriptor and the per-peer state are set before the hook runs, so nothing of the
        // previous peer's framing, clocks or drop reason carries over. A peer the hook turns away
        // gets no gone call.
        peerFd_ = fd;
        dropReason_.clear();
        anchored_ = false;
        headerGot_ = 0;
        bodyLeft_ = 0;
        inBody_ = helloDone_ = greeted_ = false;
        connected_ = lastReceived_ = lastFlowing_ = std::chrono::steady_clock::now();
        parser_ = hooks_.connected();
        if (!parser_) {
            ::close(fd);
            peerFd_ = -1;
            return;
        }
        // Sends what the new parser has already queued. If this drops the peer, the loop goes on
        // and may take the next connection.
        writePeer();
    }
}

// Must not be called from inside a parser call, since the gone hook destroys the parser. Clearing
// parser_ first makes a nested drop() return at once, and clearing anchored_ ends a wait in
// waitForWallClock().
void UsbRedirTransport::drop(const std::string& why)
{
    if (!parser_) return;
    parser_ = nullptr;
    anchored_ = false;
    hooks_.gone(why);
    ::close(peerFd_);
    peerFd_ = -1;
    // Cleared last: `why` may be a reference to this very string, and the hook has to read it
    // before it is emptied.
    dropReason_.clear();
}

void UsbRedirTransport::readPeer()
{
    readBudget_ = kReadBudget;
    int r = usbredirparser_do_read(parser_);
    // receive() may already have stored a more exact reason, which is kept.
    if (r == usbredirparser_read_parse_error && dropReason_.empty()) dropReason_ = "malformed usbredir stream";
    if (r == usbredirparser_read_io_error && dropReason_.empty()) dropReason_ = "read error";
    if (!dropReason_.empty()) drop(dropReason_);
}

void UsbRedirTransport::writePeer()
{
    if (usbredirparser_get_bufferered_output_size(parser_) > limits_.maxOutput)
        dropReason_ = "it does not read its answers (more than " + std::to_string(limits_.maxOutput) + " bytes unsent)";
    if (dropReason_.empty() && usbredirparser_has_data_to_write(parser_) && usbredirparser_do_write(parser_) != 0 &&
        dropReason_.empty())
        dropReason_ = "write error";
    if (!dropReason_.empty()) drop(dropReason_);
}

int UsbRedirTransport::receive(std::uint8_t* data, int count)
{
    // Returning 0 on a spent budget makes the parser stop for now; the rest stays in the kernel
    // until the next service. Ruling out a zero count also means that a 0 from recv below can only
    // be the peer's close.
    if (count <= 0 || readBudget_ == 0 || !dropReason_.empty()) return 0;
    std::size_t want = std::min<std::size_t>(static_cast<std::size_t>(count), readBudget_);
    ssize_t n = ::recv(peerFd_, data, want, MSG_DONTWAIT);
    if (n > 0) {
        readBudget_ -= static_cast<std::size_t>(n);
        frame(data, static_cast<std::size_t>(n));
        lastReceived_ = std::chrono::steady_clock::now();
        return static_cast<int>(n);
    }
    if (n == 0) {
        dropReason_ = "it closed the connection";
        return -1;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    dropReason_ = std::string("read error: ") + std::strerror(errno);
    return -1;
}

int UsbRedirTransport::send(std::uint8_t* data, int count)
{
    if (count <= 0) return 0;
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // could end the process. A short count is fine, as the parser keeps the remainder.
    ssize_t n = ::send(peerFd_, data, static_cast<std::size_t>(count), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    if (dropReason_.empty()) dropReason_ = std::string("write error: ") + std::strerror(errno);
    return -1;
}

void UsbRedirTransport::anchor(Picos now)
{
    greeted_ = true;
    anchored_ = true;
    anchorVirtual_ = now;
    anchorWall_ = std::chrono::steady_clock::now();
}

void UsbRedirTransport::waitForWallClock(Picos now, Picos target)
{
    if (!anchored_) return;
    using namespace std::chrono;
    // Picoseconds to nanoseconds from the anchor: 1 ms of virtual time is 1,000,000,000 ps, so
    // 1,000,000 ns later on the wall. The anchor is read at each call, so `due` below uses a moved
    // one.
    auto wallFor = [this](Picos v) { return anchorWall_ + nanoseconds((v - anchorVirtual_) / 1000); };
    auto wall = steady_clock::now();
    // At a lag of 250 ms the anchor moves and the lost time is not made up. At 40 ms it stays, and
    // waits return at once until the board has caught up.
    if (wall - wallFor(now) > kMaxLag) {
        // The board fell behind (a slow host): time goes on from here.
        anchorVirtual_ = now;
        anchorWall_ = wall;
    }
    const auto due = wallFor(target);
    while (anchored_) {
        wall = steady_clock::now();
        if (wall >= due) return;
        // The cast rounds down, so the extra microsecond keeps the wait above zero; with zero,
        // service() would skip ppoll and this loop would spin.
        service(duration_cast<microseconds>(due - wall) + microseconds(1));
    }
}

}  // namespace kv32
