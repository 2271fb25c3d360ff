// The guest's side of a usbredir connection, as a program such as QEMU holds
// it: connects to the bridge, records what the device's side announces and
// answers, and sends requests. Used by the bridge tests in place of a real
// operating system.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <usbredirparser.h>

namespace kv32::test {

// A TCP connection to 127.0.0.1:port, with Nagle off.
inline int connectLoopback(std::uint16_t port)
{
    // The socket is blocking while it connects, so connect() reports success or failure directly
    // and the caller gets either a connected descriptor, which it then owns, or an exception.
    // SOCK_CLOEXEC keeps the descriptor out of programs the test starts.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
    }
    // Without this, TCP may hold back a small packet while earlier data is unacknowledged, and the
    // requests sent here are mostly a few bytes long.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Whether the other end has closed `fd` (reads what is there and drops it).
inline bool closedByPeer(int fd)
{
    char buf[4096];
    for (;;) {
        // Loops until the receive queue is empty, because an orderly close shows as 0 only after
        // the data before it has been read. An empty queue on a live connection gives EAGAIN and
        // so false; another error, such as a reset connection, counts as closed.
        ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0) return true;
        if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
    }
}

// Wraps a usbredirparser in the guest role around one socket. A request method takes a fresh id,
// queues the packet in the parser and calls service() once; it does not wait for the answer.
// Callbacks set up by install() run inside service() and store what arrives in the public members,
// so a test goes on calling service() until the id it was given appears there. It has no locking,
// so one thread should use it at a time.
class GuestPeer {
public:
    // An own copy of the answer, since the packet's data is freed before the callback returns.
    struct Control {
        usb_redir_control_packet_header header;
        std::vector<std::uint8_t> data;
    };
    // `length` is what the header states and `data` what came with it. They can differ: the answer
    // to an OUT packet states the bytes written and carries none.
    struct Data {
        std::uint8_t endpoint, status;
        std::uint32_t length;
        std::vector<std::uint8_t> data;
    };
    // One shape for three kinds of answer. For interrupt receiving, a = endpoint and b stays 0.
    struct Status {
        std::uint8_t status, a, b;  // configuration status: a = configuration; alt setting: a = interface, b = alt
    };

    // fd_ is declared before parser_ and so initialised first: if connecting throws, no parser
    // exists yet that would leak.
    explicit GuestPeer(std::uint16_t port) : fd_(connectLoopback(port)), parser_(usbredirparser_create())
    {
        // The callbacks and `priv` must be in place before usbredirparser_init(), which may
        // already log through them.
        install();
        // A capability takes effect only when both sides announce it. Bulk streams and bulk
        // receiving are not announced, in keeping with their empty callbacks in install().
        std::uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
        for (int cap : {usb_redir_cap_connect_device_version, usb_redir_cap_filter, usb_redir_cap_device_disconnect_ack,
                        usb_redir_cap_ep_info_max_packet_size, usb_redir_cap_64bits_ids, usb_redir_cap_32bits_bulk_length})
            usbredirparser_caps_set_cap(caps, cap);
        char version[] = "bridge test guest";
        // Flags of 0 leave out usbredirparser_fl_usb_host, which makes this the guest's end. The
        // call only queues the hello; service() sends it.
        usbredirparser_init(parser_, version, caps, USB_REDIR_CAPS_SIZE, 0);
        service();
    }
    ~GuestPeer()
    {
        usbredirparser_destroy(parser_);
        if (fd_ >= 0) ::close(fd_);
    }
    // The parser's `priv` points at this very object, and the destructor releases the socket and
    // the parser, so a copy would release both twice. Declaring these also rules out moving.
    GuestPeer(const GuestPeer&) = delete;
    GuestPeer& operator=(const GuestPeer&) = delete;

    // Reads before it writes, so that replies the parser queues while reading, such as a
    // disconnect acknowledgement, leave in the same call.
    void service()
    {
        // Closing is final: later requests still return ids, but nothing is sent or recorded for
        // them.
        if (closed_) return;
        // Handles everything that has arrived, until read_func returns 0. A packet that cannot be
        // parsed gives a negative result too, so closed() covers protocol errors as well as a lost
        // connection.
        if (usbredirparser_do_read(parser_) < 0) closed_ = true;
        // A full socket buffer is no error here: the parser keeps the rest for the next call.
        if (usbredirparser_has_data_to_write(parser_) && usbredirparser_do_write(parser_) != 0) closed_ = true;
    }
    bool closed() const { return closed_; }

    // ---- what the device's side said, in order of arrival
    std::vector<std::string> events;  // "interface_info", "ep_info", "device_connect", "device_disconnect"
    // The latest announcement. It stays set after a disconnect, so `connected` tells whether the
    // device is there now.
    std::optional<usb_redir_device_connect_header> device;
    std::optional<usb_redir_interface_info_header> interfaces;
    std::optional<usb_redir_ep_info_header> endpoints;
    // Follows the device's connect and disconnect messages only; a lost TCP connection shows in
    // closed() and leaves this as it was.
    bool connected = false;
    unsigned connects = 0;
    // A second answer to the same id overwrites the first here, but `answers` then reads 2.
    std::map<std::uint64_t, Control> controls;
    std::map<std::uint64_t, Data> bulks;
    std::map<std::uint64_t, Data> interrupts;      // answers to interrupt OUT packets
    std::vector<Data> interruptIn;                 // pushed interrupt IN packets
    std::map<std::uint64_t, Status> configurationStatus, altSettingStatus, receivingStatus;
    std::map<std::uint64_t, unsigned> answers;  // how often each request id was answered

    // ---- requests; each returns its packet id
    std::uint64_t control(std::uint8_t requestType, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                          std::uint16_t length, std::vector<std::uint8_t> out = {})
    {
        usb_redir_control_packet_header h{};
        // Keeps only the direction bit: request type 0x80 gives endpoint 0x80, and 0x21 gives
        // 0x00.
        h.endpoint = requestType & 0x80;
        h.requesttype = requestType;
        h.request = request;
        h.value = value;
        h.index = index;
        // Taken from the caller, not from `out`: an IN request asks for this many bytes while
        // `out` stays empty.
        h.length = length;
        return controlRaw(h, std::move(out));
    }
    // Sends the header as given, so a test can choose an endpoint that control() would not derive
    // from the request type.
    std::uint64_t controlRaw(usb_redir_control_packet_header h, std::vector<std::uint8_t> out = {})
    {
        std::uint64_t id = nextId_++;
        usbredirparser_send_control_packet(parser_, id, &h, out.empty() ? nullptr : out.data(), static_cast<int>(out.size()));
        service();
        return id;
    }
    std::uint64_t bulk(std::uint8_t endpoint, std::uint32_t length, std::vector<std::uint8_t> out = {})
    {
        std::uint64_t id = nextId_++;
        usb_redir_bulk_packet_header h{};
        h.endpoint = endpoint;
        // The length travels in two halves: 0x12345 becomes 0x2345 here and 0x0001 in length_high.
        // The upper half is carried only if both sides announced usb_redir_cap_32bits_bulk_length.
        h.length = static_cast<std::uint16_t>(length & 0xFFFF);
        h.length_high = static_cast<std::uint16_t>(length >> 16);
        usbredirparser_send_bulk_packet(parser_, id, &h, out.empty() ? nullptr : out.data(), static_cast<int>(out.size()));
        service();
        return id;
    }
    std::uint64_t interruptOut(std::uint8_t endpoint, std::vector<std::uint8_t> out)
    {
        std::uint64_t id = nextId_++;
        // The length field has 16 bits, so `out` may hold at most 65535 bytes.
        usb_redir_interrupt_packet_header h{endpoint, 0, static_cast<std::uint16_t>(out.size())};
        usbredirparser_send_interrupt_packet(parser_, id, &h, out.empty() ? nullptr : out.data(), static_cast<int>(out.size()));
        service();
        return id;
    }
    // Has no id and gets no answer; what was recorded so far stays.
    void reset()
    {
        usbredirparser_send_reset(parser_);
        service();
    }
    std::uint64_t setConfiguration(std::uint8_t value)
    {
        std::uint64_t id = nextId_++;
        usb_redir_set_configuration_header h{value};
        usbredirparser_send_set_configuration(parser_, id, &h);
        service();
        return id;
    }
    // Answered in configurationStatus, as setConfiguration() is; the id tells the two apart.
    std::uint64_t getConfiguration()
    {
        std::uint64_t id = nextId_++;
        usbredirparser_send_get_configuration(parser_, id);
        service();
        return id;
    }
    std::uint64_t setAltSetting(std::uint8_t interface, std::uint8_t alt)
    {
        std::uint64_t id = nextId_++;
        usb_redir_set_alt_setting_header h{interface, alt};
        usbredirparser_send_set_alt_setting(parser_, id, &h);
        service();
        return id;
    }
    // The answer goes to receivingStatus. The packets that follow are pushed by the device's side
    // and collect in interruptIn.
    std::uint64_t startInterruptReceiving(std::uint8_t endpoint)
    {
        std::uint64_t id = nextId_++;
        usb_redir_start_interrupt_receiving_header h{endpoint};
        usbredirparser_send_start_interrupt_receiving(parser_, id, &h);
        service();
        return id;
    }
    std::uint64_t stopInterruptReceiving(std::uint8_t endpoint)
    {
        std::uint64_t id = nextId_++;
        usb_redir_stop_interrupt_receiving_header h{endpoint};
        usbredirparser_send_stop_interrupt_receiving(parser_, id, &h);
        service();
        return id;
    }
    // Takes the id of an earlier request and uses up none itself. Any answer is recorded under
    // that earlier id.
    void cancel(std::uint64_t id)
    {
        usbredirparser_send_cancel_data_packet(parser_, id);
        service();
    }

private:
    // The callbacks are C function pointers, so their lambdas cannot capture; the object comes
    // back through `priv`.
    static GuestPeer& self(void* p) { return *static_cast<GuestPeer*>(p); }

    void install()
    {
        usbredirparser* p = parser_;
        p->priv = this;
        // Drops the parser's messages; a failure shows only through the return values service()
        // checks.
        p->log_func = [](void*, int, const char*) {};
        p->read_func = [](void* priv, std::uint8_t* data, int count) -> int {
            ssize_t n = ::recv(self(priv).fd_, data, static_cast<std::size_t>(count), MSG_DONTWAIT);
            if (n > 0) return static_cast<int>(n);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
            // recv() returns 0 at the end of the stream, but to the parser 0 means "nothing yet".
            // Without turning it into -1, a closed connection would look idle forever.
            return -1;
        };
        p->write_func = [](void* priv, std::uint8_t* data, int count) -> int {
            // MSG_NOSIGNAL makes a write to a closed connection fail with an error instead of
            // raising SIGPIPE, which would end the test program. A short count is fine, as the
            // parser sends the remainder later.
            ssize_t n = ::send(self(priv).fd_, data, static_cast<std::size_t>(count), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n >= 0) return static_cast<int>(n);
            return errno == EAGAIN ? 0 : -1;
        };
        p->hello_func = [](void*, usb_redir_hello_header*) {};
        p->device_connect_func = [](void* priv, usb_redir_device_connect_header* h) {
            GuestPeer& g = self(priv);
            g.device = *h;
            g.connected = true;
            ++g.connects;
            g.events.push_back("device_connect");
        };
        p->device_disconnect_func = [](void* priv) {
            GuestPeer& g = self(priv);
            g.connected = false;
            g.events.push_back("device_disconnect");  // the parser sends the acknowledgement itself
        };
        p->interface_info_func = [](void* priv, usb_redir_interface_info_header* h) {
            self(priv).interfaces = *h;
            self(priv).events.push_back("interface_info");
        };
        p->ep_info_func = [](void* priv, usb_redir_ep_info_header* h) {
            self(priv).endpoints = *h;
            self(priv).events.push_back("ep_info");
        };
        p->configuration_status_func = [](void* priv, std::uint64_t id, usb_redir_configuration_status_header* h) {
            self(priv).configurationStatus[id] = {h->status, h->configuration, 0};
            // operator[] starts a new id at 0, so one answer makes it 1.
            ++self(priv).answers[id];
        };
        p->alt_setting_status_func = [](void* priv, std::uint64_t id, usb_redir_alt_setting_status_header* h) {
            self(priv).altSettingStatus[id] = {h->status, h->interface, h->alt};
            ++self(priv).answers[id];
        };
        p->interrupt_receiving_status_func = [](void* priv, std::uint64_t id, usb_redir_interrupt_receiving_status_header* h) {
            self(priv).receivingStatus[id] = {h->status, h->endpoint, 0};
            ++self(priv).answers[id];
        };
        p->control_packet_func = [](void* priv, std::uint64_t id, usb_redir_control_packet_header* h, std::uint8_t* d, int n) {
            GuestPeer& g = self(priv);
            // With no data `d` is null and the range is empty, whatever `n` says.
            g.controls[id] = {*h, std::vector<std::uint8_t>(d, d + (d ? n : 0))};
            ++g.answers[id];
            // The parser hands the data over to the callback, which must free it, and only after
            // the copy above.
            if (d) usbredirparser_free_packet_data(g.parser_, d);
        };
        p->bulk_packet_func = [](void* priv, std::uint64_t id, usb_redir_bulk_packet_header* h, std::uint8_t* d, int n) {
            GuestPeer& g = self(priv);
            // Joins the halves that bulk() splits: 0x2345 | 0x0001 << 16 = 0x12345. The widening
            // comes first so that the shift is done in 32 unsigned bits.
            g.bulks[id] = {h->endpoint, h->status, h->length | (std::uint32_t{h->length_high} << 16),
                           std::vector<std::uint8_t>(d, d + (d ? n : 0))};
            ++g.answers[id];
            if (d) usbredirparser_free_packet_data(g.parser_, d);
        };
        p->interrupt_packet_func = [](void* priv, std::uint64_t id, usb_redir_interrupt_packet_header* h, std::uint8_t* d, int n) {
            GuestPeer& g = self(priv);
            Data x{h->endpoint, h->status, h->length, std::vector<std::uint8_t>(d, d + (d ? n : 0))};
            // The direction bit tells pushed data from answers: 0x81 is appended to the list, 0x02
            // is filed under its id. Pushed packets carry ids that the device's side chose, which
            // could equal ours, so they are not counted in `answers`.
            if (h->endpoint & 0x80)
                g.interruptIn.push_back(x);
            else
                g.interrupts[id] = x, ++g.answers[id];
            if (d) usbredirparser_free_packet_data(g.parser_, d);
        };
        // The rest never comes from a device's side that behaves; none is left null.
        p->reset_func = [](void*) {};
        p->set_configuration_func = [](void*, std::uint64_t, usb_redir_set_configuration_header*) {};
        p->get_configuration_func = [](void*, std::uint64_t) {};
        p->set_alt_setting_func = [](void*, std::uint64_t, usb_redir_set_alt_setting_header*) {};
        p->get_alt_setting_func = [](void*, std::uint64_t, usb_redir_get_alt_setting_header*) {};
        p->start_iso_stream_func = [](void*, std::uint64_t, usb_redir_start_iso_stream_header*) {};
        p->stop_iso_stream_func = [](void*, std::uint64_t, usb_redir_stop_iso_stream_header*) {};
        p->iso_stream_status_func = [](void*, std::uint64_t, usb_redir_iso_stream_status_header*) {};
        p->start_interrupt_receiving_func = [](void*, std::uint64_t, usb_redir_start_interrupt_receiving_header*) {};
        p->stop_interrupt_receiving_func = [](void*, std::uint64_t, usb_redir_stop_interrupt_receiving_header*) {};
        p->alloc_bulk_streams_func = [](void*, std::uint64_t, usb_redir_alloc_bulk_streams_header*) {};
        p->free_bulk_streams_func = [](void*, std::uint64_t, usb_redir_free_bulk_streams_header*) {};
        p->bulk_streams_status_func = [](void*, std::uint64_t, usb_redir_bulk_streams_status_header*) {};
        p->cancel_data_packet_func = [](void*, std::uint64_t) {};
        // Although the packet is ignored, its data belongs to the callback and would leak if not
        // freed.
        p->iso_packet_func = [](void* priv, std::uint64_t, usb_redir_iso_packet_header*, std::uint8_t* d, int) {
            if (d) usbredirparser_free_packet_data(self(priv).parser_, d);
        };
        p->filter_reject_func = [](void*) {};
        // The rules are handed over as well, as a malloc'ed array, hence free() and not the
        // parser's own function.
        p->filter_filter_func = [](void*, usbredirfilter_rule* r, int) { free(r); };
        p->device_disconnect_ack_func = [](void*) {};
        p->start_bulk_receiving_func = [](void*, std::uint64_t, usb_redir_start_bulk_receiving_header*) {};
        p->stop_bulk_receiving_func = [](void*, std::uint64_t, usb_redir_stop_bulk_receiving_header*) {};
        p->bulk_receiving_status_func = [](void*, std::uint64_t, usb_redir_bulk_receiving_status_header*) {};
        p->buffered_bulk_packet_func = [](void* priv, std::uint64_t, usb_redir_buffered_bulk_packet_header*, std::uint8_t* d, int) {
            if (d) usbredirparser_free_packet_data(self(priv).parser_, d);
        };
    }

    int fd_;
    usbredirparser* parser_;
    bool closed_ = false;
    // One counter serves every kind of request, so an id alone identifies a request in `answers`.
    std::uint64_t nextId_ = 1;
};

}  // namespace kv32::test
