/*
 * Offers the USB device on the emulated board's port to a usbredir peer and carries out the peer's
 * requests on the board's bus through host_. A connection gives a parser; after the peer's hello
 * the device is reset, addressed and its descriptors read, and announce() then describes it to the
 * peer. Requests are checked in the on... handlers, wait in queues_, are started from the front by
 * pump(), and their host callbacks send the answer before complete() starts the next one.
 * Interrupt IN endpoints are polled apart from the queues by receivers_. Callbacks are wrapped by
 * guard(), which compares epoch_, so work begun for an earlier peer or an earlier attachment has
 * no effect; code that ends such a phase must raise epoch_.
 */
#include "usb/usbredir_bridge.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <usbredirparser.h>

namespace kv32 {

namespace {
// Time between the start of a probe and its first bus reset.
const Picos kAttachDebounce = picosFromSeconds(100e-3);
// The device may need this long to take up a new address, so no request follows SET_ADDRESS
// sooner, in the probe as well as after a reset asked for by the peer.
const Picos kSetAddressRecovery = picosFromSeconds(10e-3);
// Counts the attempts in all, not the repeats: the first one and two more.
constexpr unsigned kProbeAttempts = 3;
// Bounds how many configuration blocks are read, whatever count the device descriptor gives.
constexpr unsigned kMaxConfigurations = 8;

// These values equal the transfer type bits of an endpoint descriptor's attributes (0 control, 2
// bulk, 3 interrupt), which is why selectEndpoints() can compare the two directly.
constexpr std::uint8_t kTypeControl = usb_redir_type_control;
constexpr std::uint8_t kTypeBulk = usb_redir_type_bulk;
constexpr std::uint8_t kTypeInterrupt = usb_redir_type_interrupt;
constexpr std::uint8_t kTypeInvalid = usb_redir_type_invalid;

// Reads a little-endian 16-bit field: bytes 0x34 0x12 give 0x1234. There is no range check, so the
// caller must have made sure that at + 1 lies inside the block.
unsigned le16(const std::vector<std::uint8_t>& d, std::size_t at) { return d[at] | (d[at + 1] << 8); }

// Four lowercase digits with leading zeros: 0x2F gives "002f". The mask keeps the result at four
// digits, so it fits the buffer.
std::string hex4(unsigned v)
{
    char b[8];
    std::snprintf(b, sizeof b, "%04x", v & 0xFFFF);
    return b;
}

// The parser hands its priv pointer to every callback; installCallbacks() sets it to the bridge.
UsbRedirBridge* self(void* priv) { return static_cast<UsbRedirBridge*>(priv); }

// The parser is used from one thread: its lock is a token that locks nothing.
char lockToken;
}  // namespace

// Wraps a callback so that it runs only while the bridge exists and epoch_ is what it was when
// guard() was called. A caller that starts a new phase must therefore raise epoch_ before it
// wraps, as startProbe() does.
template <class F>
auto UsbRedirBridge::guard(F f)
{
    // The wrapper is mutable because a wrapped function may be so too, as the one in
    // startControl() is.
    return [this, e = epoch_, alive = std::weak_ptr<bool>(alive_), f = std::move(f)](auto&&... a) mutable {
        // The alive token is tested first: once the bridge is destroyed, reading epoch_ through
        // this would touch freed memory.
        if (!alive.lock() || e != epoch_) return;
        f(std::forward<decltype(a)>(a)...);
    };
}

// ---------------------------------------------------------------- set-up

UsbRedirBridge::UsbRedirBridge(Board& board, std::uint16_t port, Options options)
    : board_(board),
      sched_(board.scheduler()),
      host_(board),
      options_(options),
      alive_(std::make_shared<bool>(true)),
      transport_(port, UsbRedirTransport::Hooks{[this] { return peerConnected(); },
                                               [this](const std::string& why) { peerGone(why); },
                                               [this](const std::string& m) { say(m); }},
                 options.limits)
{
    // A slice of zero would give runFor() steps of zero length, and board time would not move
    // towards the end.
    if (options_.slice == 0) options_.slice = picosFromSeconds(1e-3);
    // The port may call this after the bridge is gone, so it holds the alive token. It does not
    // use guard(), since it has to go on working when epoch_ changes.
    board_.udp().onAttachChange([this, alive = std::weak_ptr<bool>(alive_)](bool attached) {
        if (alive.lock()) attachChanged(attached);
    });
    for (Endpoint& e : endpoints_) e = Endpoint{};
}

UsbRedirBridge::~UsbRedirBridge()
{
    // message_ is emptied before the connection is dropped, and the alive token goes last; from
    // then on the callbacks still held by the host or the scheduler return at once.
    message_ = nullptr;
    transport_.drop({});
    alive_.reset();
}

// ---------------------------------------------------------------- running

RunResult UsbRedirBridge::runFor(Picos duration)
{
    // Saturates instead of overflowing: when now + duration would pass kNever, the end becomes
    // kNever.
    const Picos end = duration >= kNever - board_.now() ? kNever : board_.now() + duration;
    for (;;) {
        // The peer is served before the time check, so even a duration of zero serves it once.
        service();
        Picos now = board_.now();
        if (now >= end) return RunResult{StopReason::TimeLimit, {}};
        // The last step is cut so that the run stops exactly at the end: 2.5 ms with a slice of 1
        // ms runs as 1, 1 and 0.5 ms. A longer slice makes the peer wait longer for its messages
        // to be handled.
        Picos step = std::min(options_.slice, end - now);
        if (options_.paceToWallClock) transport_.waitForWallClock(now, now + step);
        RunResult r = board_.runFor(step);
        // The board stopped for a reason of its own. The peer is served once more before the
        // caller gets that reason, so answers made during this step are not held until the next
        // run.
        if (r.reason != StopReason::TimeLimit) {
            service();
            return r;
        }
    }
}

void UsbRedirBridge::service(std::chrono::microseconds wait) { transport_.service(wait); }

// ---------------------------------------------------------------- the peer

usbredirparser* UsbRedirBridge::peerConnected()
{
    usbredirparser* p = usbredirparser_create();
    if (!p) return nullptr;
    parser_ = p;
    helloSeen_ = false;
    // The callbacks must be in place before usbredirparser_init(), which already uses them: it
    // takes its lock through alloc_lock_func and queues the hello message.
    installCallbacks();
    std::uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
    // An optional feature of the protocol counts only when both sides declare it; onBulk() tests
    // both sides for the 32-bit length in this way.
    for (int cap : {usb_redir_cap_connect_device_version, usb_redir_cap_filter, usb_redir_cap_device_disconnect_ack,
                    usb_redir_cap_ep_info_max_packet_size, usb_redir_cap_64bits_ids, usb_redir_cap_32bits_bulk_length})
        usbredirparser_caps_set_cap(caps, cap);
    char version[] = "kv32-emu usbredir bridge";
    // The usb_host flag tells the parser that this end has the device, which decides which
    // messages it accepts and sends.
    usbredirparser_init(parser_, version, caps, USB_REDIR_CAPS_SIZE, usbredirparser_fl_usb_host);
    say("peer connected");
    return parser_;
}

void UsbRedirBridge::peerGone(const std::string& why)
{
    // Without a parser there is nothing to take down, so a second call does nothing.
    if (!parser_) return;
    if (!why.empty()) say("peer gone: " + why);
    // Order matters here: transfers and polls are cancelled first, then epoch_ silences callbacks
    // such as a probe's waiting step, and only then is the parser destroyed. A callback that got
    // through later would send through a null parser_.
    abortAll();
    ++epoch_;
    export_ = Export::None;
    usbredirparser_destroy(parser_);
    parser_ = nullptr;
    helloSeen_ = false;
    // The filter belongs to the peer that sent it; the next peer starts without one.
    filter_.clear();
    // Nobody drives the bus any more: the device sees it idle and suspends.
    host_.suspend();
}

// ---------------------------------------------------------------- the device on the bus

void UsbRedirBridge::attachChanged(bool attached)
{
    if (attached) {
        // In any other state a new probe would be wrong or too early. While a disconnect is
        // awaiting its acknowledgement, device_disconnect_ack_func starts the probe instead.
        if (export_ == Export::None) startProbe();
        return;
    }
    // Only a device the peer holds has to be withdrawn by a message. While probing or after a
    // refusal it is enough to raise epoch_ and go back to None, so that the next attach is probed
    // afresh.
    switch (export_) {
    case Export::Connected: withdraw(); break;
    case Export::Probing:
    case Export::Refused:
        ++epoch_;
        export_ = Export::None;
        break;
    case Export::None:
    case Export::AwaitingAck: break;
    }
}

// Reached from an attach, from the peer's hello and from a disconnect acknowledgement, in
// whichever order these come. It goes ahead only when a peer is there, the device is attached and
// no export is under way, so the callers need not know about each other.
void UsbRedirBridge::startProbe()
{
    if (!peerAttached() || export_ != Export::None || !board_.udp().attached()) return;
    export_ = Export::Probing;
    probeAttempts_ = 0;
    // Raised before the guard() below, so the delayed probe carries the new number and steps left
    // from an earlier probe are dropped.
    ++epoch_;
    sched_.after(kAttachDebounce, guard([this] { probe(); }));
}

// One attempt at reading the descriptors: a bus reset, the device
// descriptor's first 8 bytes (endpoint 0's packet size), SET_ADDRESS, the
// whole device descriptor and every configuration block.
void UsbRedirBridge::probe()
{
    host_.reset(guard([this] {
        // The packet size is not known yet. Eight bytes fit in one packet of the smallest endpoint
        // 0, so this request works for each size the device may have, and byte 7 then gives the
        // real one.
        host_.setMaxPacket(0, 64);
        host_.control(SetupPacket::getDescriptor(1, 0, 8), {}, guard([this](const ControlResult& r) {
            if (r.status != UsbStatus::Ok || r.data.size() < 8)
                return probeFailed(std::string("GET_DESCRIPTOR(device, 8): ") + usbStatusName(r.status));
            unsigned mps = r.data[7];
            if (mps != 8 && mps != 16 && mps != 32 && mps != 64)
                return probeFailed("bMaxPacketSize0 " + std::to_string(mps) + " is not 8, 16, 32 or 64");
            maxPacket0_ = static_cast<std::uint8_t>(mps);
            // Later transfers on endpoint 0 are cut by this size; with a wrong one the host would
            // misjudge which packet is short and ends the transfer.
            host_.setMaxPacket(0, mps);
            host_.control(SetupPacket::setAddress(kDeviceAddress), {}, guard([this](const ControlResult& r) {
                if (r.status != UsbStatus::Ok) return probeFailed(std::string("SET_ADDRESS: ") + usbStatusName(r.status));
                sched_.after(kSetAddressRecovery, guard([this] {
                    host_.control(SetupPacket::getDescriptor(1, 0, 18), {}, guard([this](const ControlResult& r) {
                        // From here on device_ holds at least 18 bytes; the fixed offsets up to 17
                        // in probeConfiguration() and announce() rely on this check.
                        if (r.status != UsbStatus::Ok || r.data.size() < 18 || r.data[1] != 1)
                            return probeFailed(std::string("GET_DESCRIPTOR(device, 18): ") + usbStatusName(r.status));
                        device_ = r.data;
                        // Cleared here because an attempt that failed halfway may have left some
                        // blocks behind.
                        configurations_.clear();
                        probeConfiguration(0);
                    }));
                }));
            }));
        }));
    }));
}

// Reads one configuration and calls itself from the callback with the next index; past the last
// one it goes on to announce(). An error in any block fails the whole attempt.
void UsbRedirBridge::probeConfiguration(unsigned index)
{
    // Byte 17 of the device descriptor is the number of configurations. A device that gives 0 ends
    // in probeFailed(), since no block was collected.
    unsigned count = std::min<unsigned>(device_[17], kMaxConfigurations);
    if (index >= count) {
        if (configurations_.empty()) return probeFailed("the device declares no configuration");
        return announce();
    }
    auto i = static_cast<std::uint8_t>(index);
    // The first 9 bytes are asked for alone because they hold the block's total length in bytes 2
    // and 3: 0x20 0x00 means 32 bytes, which the second request then asks for.
    host_.control(SetupPacket::getDescriptor(2, i, 9), {}, guard([this, i](const ControlResult& r) {
        std::string what = "GET_DESCRIPTOR(configuration " + std::to_string(i) + ")";
        if (r.status != UsbStatus::Ok || r.data.size() < 9 || r.data[1] != 2) return probeFailed(what + ": " + usbStatusName(r.status));
        auto total = static_cast<std::uint16_t>(le16(r.data, 2));
        // The total includes the 9 bytes of the header itself, so a smaller value cannot be right.
        if (total < 9) return probeFailed(what + ": wTotalLength " + std::to_string(total));
        host_.control(SetupPacket::getDescriptor(2, i, total), {}, guard([this, i, what](const ControlResult& r) {
            // A block shorter than its announced total is accepted from 9 bytes on;
            // selectEndpoints() goes by the bytes that are there, not by the total.
            if (r.status != UsbStatus::Ok || r.data.size() < 9) return probeFailed(what + ": " + usbStatusName(r.status));
            configurations_.push_back(r.data);
            probeConfiguration(i + 1u);
        }));
    }));
}

void UsbRedirBridge::probeFailed(const std::string& why)
{
    // The first and second failures make the counter 1 and 2 and begin again with a bus reset,
    // without the attach delay; the third makes it 3 and gives up.
    if (++probeAttempts_ < kProbeAttempts) {
        probe();
        return;
    }
    // Back to None, so that startProbe() accepts the next attach.
    export_ = Export::None;
    say("the device does not answer as it should (" + why + "): not offered to the peer until it connects again");
}

void UsbRedirBridge::announce()
{
    // No configuration is set on the device yet; zero makes selectEndpoints() describe the first
    // one.
    configuration_ = 0;
    altSettings_.clear();
    selectEndpoints();
    if (!filter_.empty()) {
        // The arrays have room for 32 interfaces, the limit that selectEndpoints() keeps for
        // interfaces_.
        std::uint8_t cls[32] = {}, sub[32] = {}, proto[32] = {};
        for (std::size_t i = 0; i < interfaces_.size(); ++i) {
            cls[i] = interfaces_[i].cls;
            sub[i] = interfaces_[i].subclass;
            proto[i] = interfaces_[i].protocol;
        }
        // Zero means that the rules let the device through; another result counts as a refusal.
        int r = usbredirfilter_check(filter_.data(), static_cast<int>(filter_.size()), device_[4], device_[5], device_[6], cls, sub, proto,
                                     static_cast<int>(interfaces_.size()), static_cast<std::uint16_t>(le16(device_, 8)),
                                     static_cast<std::uint16_t>(le16(device_, 10)), static_cast<std::uint16_t>(le16(device_, 12)), 0);
        if (r != 0) {
            // Refused lasts until the device detaches or the peer goes, so the same device is not
            // probed again and again.
            export_ = Export::Refused;
            say("the peer's filter does not let the device through: not offered");
            return;
        }
    }
    // The protocol wants the interface and endpoint tables before device_connect, because the peer
    // judges the device by them as soon as it is announced.
    sendInterfaceAndEndpoints();
    usb_redir_device_connect_header h{};
    h.speed = usb_redir_speed_full;
    h.device_class = device_[4];
    h.device_subclass = device_[5];
    h.device_protocol = device_[6];
    h.vendor_id = static_cast<std::uint16_t>(le16(device_, 8));
    h.product_id = static_cast<std::uint16_t>(le16(device_, 10));
    h.device_version_bcd = static_cast<std::uint16_t>(le16(device_, 12));
    usbredirparser_send_device_connect(parser_, &h);
    export_ = Export::Connected;
    say("device " + hex4(h.vendor_id) + ":" + hex4(h.product_id) + " offered to the peer (full speed, address " +
        std::to_string(kDeviceAddress) + " on the board's bus)");
}

// Takes the device back from the peer after a detach. Open requests get no answers of their own;
// the disconnect message ends them for the peer.
void UsbRedirBridge::withdraw()
{
    abortAll();
    ++epoch_;
    usbredirparser_send_device_disconnect(parser_);
    // A peer that can acknowledge the disconnect must do so before the device is offered again;
    // with another peer the next attach may start a probe at once.
    export_ = usbredirparser_peer_has_cap(parser_, usb_redir_cap_device_disconnect_ack) ? Export::AwaitingAck : Export::None;
    say("device left the bus: withdrawn from the peer");
}

// Looks for the configuration by its own value in byte 5, not by its index: the first block may
// well carry the value 1. The pointer refers into configurations_ and holds only until that list
// changes.
const std::vector<std::uint8_t>* UsbRedirBridge::configurationBlock(std::uint8_t value) const
{
    for (const auto& c : configurations_)
        if (c.size() > 5 && c[5] == value) return &c;
    return nullptr;
}

// The interfaces and endpoints of the current configuration (before one is
// set: of the first, which is what the peer will look at), each interface in
// its current alternate setting.
void UsbRedirBridge::selectEndpoints()
{
    // The table has 32 entries: 0 to 15 for OUT, 16 to 31 for IN, so address 0x81 belongs to entry
    // 17. Endpoint 0 takes both 0 and 16 and stays even when no configuration block is found.
    for (Endpoint& e : endpoints_) e = Endpoint{};
    endpoints_[0] = endpoints_[16] = Endpoint{kTypeControl, 0, 0, maxPacket0_};
    interfaces_.clear();
    const std::vector<std::uint8_t>* block = configuration_ ? configurationBlock(configuration_) : nullptr;
    // The first block stands in only while no configuration is set. A value that matches no block
    // leaves just endpoint 0 in the table.
    if (!block && configuration_ == 0 && !configurations_.empty()) block = &configurations_.front();
    if (!block) return;
    const std::vector<std::uint8_t>& c = *block;
    // Says whether the interface descriptor read last is in its current setting. Endpoint
    // descriptors follow the interface they belong to, so the flag and number carry over to them.
    bool active = false;
    std::uint8_t number = 0;
    for (std::size_t i = 0; i + 2 <= c.size();) {
        std::size_t len = c[i];
        // A length below 2 is not only malformed: a zero would keep the walk on the same byte for
        // ever. The other test keeps the reads below inside the block.
        if (len < 2 || i + len > c.size()) break;  // a malformed block ends here
        std::uint8_t type = c[i + 1];
        if (type == 4 && len >= 9) {
            number = c[i + 2];
            auto alt = altSettings_.find(number);
            active = c[i + 3] == (alt == altSettings_.end() ? 0 : alt->second);
            // An interface number is entered once, and no more than 32 in all, the size of the
            // arrays in the protocol's message.
            bool known = std::any_of(interfaces_.begin(), interfaces_.end(), [&](const Interface& f) { return f.number == number; });
            if (active && !known && interfaces_.size() < 32) interfaces_.push_back({number, c[i + 5], c[i + 6], c[i + 7]});
        } else if (type == 5 && len >= 7 && active) {
            std::uint8_t address = c[i + 2];
            // The low two bits give the transfer type. Endpoints that are neither bulk nor
            // interrupt get no entry, so data requests for them are refused.
            std::uint8_t kind = c[i + 3] & 3;
            if ((address & 0x0F) != 0 && (kind == kTypeBulk || kind == kTypeInterrupt)) {
                // Bits 0 to 10 are the packet size; the bits above them have another meaning and
                // are masked off. Bytes 0x40 0x00 give 64.
                auto mps = static_cast<std::uint16_t>((c[i + 4] | (c[i + 5] << 8)) & 0x7FF);
                endpoints_[endpointIndex(address)] = Endpoint{kind, c[i + 6], number, mps};
                if (mps) host_.setMaxPacket(address & 0x0F, mps);
            }
        }
        i += len;
    }
}

// Sends the tables as selectEndpoints() left them, so that must have run first. The endpoint
// arrays are indexed in the protocol's own order, OUT before IN, which endpoints_ shares.
void UsbRedirBridge::sendInterfaceAndEndpoints()
{
    usb_redir_interface_info_header info{};
    info.interface_count = static_cast<std::uint32_t>(interfaces_.size());
    for (std::size_t i = 0; i < interfaces_.size(); ++i) {
        info.interface[i] = interfaces_[i].number;
        info.interface_class[i] = interfaces_[i].cls;
        info.interface_subclass[i] = interfaces_[i].subclass;
        info.interface_protocol[i] = interfaces_[i].protocol;
    }
    usb_redir_ep_info_header ep{};
    for (unsigned i = 0; i < 32; ++i) {
        ep.type[i] = endpoints_[i].type;
        ep.interval[i] = endpoints_[i].interval;
        ep.interface[i] = endpoints_[i].interface;
        ep.max_packet_size[i] = endpoints_[i].maxPacket;
    }
    usbredirparser_send_interface_info(parser_, &info);
    usbredirparser_send_ep_info(parser_, &ep);
}

// Brings the bridge and the peer into line after the device has accepted a configuration. Callers
// send their status answer after this, so the peer has the new tables when it learns of the
// success.
void UsbRedirBridge::applyConfiguration(std::uint8_t value)
{
    configuration_ = value;
    altSettings_.clear();
    selectEndpoints();
    sendInterfaceAndEndpoints();
    for (auto it = receivers_.begin(); it != receivers_.end();) {
        // The next position is taken first because stopReceiving() erases the current entry.
        // Polling goes on for endpoints that are still interrupt endpoints in the new table.
        auto next = std::next(it);
        if (endpoints_[endpointIndex(it->first)].type != kTypeInterrupt) stopReceiving(it->first);
        it = next;
    }
}

void UsbRedirBridge::applyAltSetting(std::uint8_t interface, std::uint8_t alt)
{
    altSettings_[interface] = alt;
    std::uint8_t c = configuration_;
    applyConfiguration(c);  // the same configuration with the new setting
}

// What a bus reset leaves to the bridge: endpoint 0's packet size as the
// device declared it, and an address (the peer gave the device one itself).
void UsbRedirBridge::afterReset(std::function<void()> done)
{
    host_.setMaxPacket(0, maxPacket0_);
    for (unsigned i = 1; i < 16; ++i) {
        // The host keeps one packet size per endpoint number for both directions, so the larger of
        // the two is taken.
        unsigned mps = std::max(endpoints_[i].maxPacket, endpoints_[16 + i].maxPacket);
        if (mps) host_.setMaxPacket(i, mps);
    }
    // A bus reset leaves the device unconfigured; the peer has to set a configuration again.
    configuration_ = 0;
    host_.control(SetupPacket::setAddress(kDeviceAddress), {}, guard([this, done = std::move(done)](const ControlResult& r) {
        // A failure is only reported. The callback still runs after the delay, because otherwise
        // the reset would stay at the front of queue 0 and block it.
        if (r.status != UsbStatus::Ok) say(std::string("SET_ADDRESS after a bus reset: ") + usbStatusName(r.status));
        sched_.after(kSetAddressRecovery, guard(done));
    }));
}

// ---------------------------------------------------------------- requests

int UsbRedirBridge::statusOf(UsbStatus s)
{
    switch (s) {
    case UsbStatus::Ok: return usb_redir_success;
    case UsbStatus::Stall: return usb_redir_stall;
    case UsbStatus::Timeout: return usb_redir_timeout;
    case UsbStatus::Detached: return usb_redir_ioerror;
    }
    // Reached only by a value outside the enumeration.
    return usb_redir_ioerror;
}

// Puts a checked request in its queue and starts it if nothing is ahead of it. One over the limits
// is answered with an error at once, so the peer is not left waiting.
void UsbRedirBridge::enqueue(Request r)
{
    // Resets, control transfers and the configuration and setting requests share queue 0, because
    // they all use endpoint 0 and must run in the order they came. Data requests queue by
    // endpoint, so a transfer waiting for data there does not hold up endpoint 0.
    std::uint8_t key = r.kind == Request::Kind::Data ? queueKey(r.endpoint) : 0;
    std::size_t bytes = r.data.size();
    // The byte limit covers the payloads of all queues together, with the new request included;
    // the count limit is for this queue alone.
    for (const auto& [k, waiting] : queues_)
        for (const Request& w : waiting) bytes += w.data.size();
    auto& q = queues_[key];
    if (q.size() >= kMaxQueued || bytes > kMaxQueuedBytes) return refuse(r, usb_redir_ioerror);
    // The bridge's own number, never given twice, while the id is chosen by the peer. Callbacks
    // use it to find out whether their request is still the one at the front.
    r.seq = nextSeq_++;
    q.push_back(std::move(r));
    pump(key);
}

// Starts the front request unless it is already under way, so a queue has at most one request on
// the bus. Calling it once too often does no harm.
void UsbRedirBridge::pump(std::uint8_t key)
{
    auto it = queues_.find(key);
    if (it == queues_.end() || it->second.empty() || it->second.front().started) return;
    Request& r = it->second.front();
    // Marked before start(), so that a further pump() does not start the request twice. After
    // start() the reference may be dangling: a SET_ADDRESS is completed and removed inside it.
    r.started = true;
    start(key, r);
}

// Tells a callback whether its request is still at the front. After a cancel, a reset or an abort
// the number no longer matches, and the late result is dropped.
bool UsbRedirBridge::current(std::uint8_t key, std::uint64_t seq) const
{
    auto it = queues_.find(key);
    return it != queues_.end() && !it->second.empty() && it->second.front().seq == seq;
}

// Removes the finished request and starts the next. The answer must have gone out before this
// call, so that answers keep the order of the queue.
void UsbRedirBridge::complete(std::uint8_t key, std::uint64_t seq)
{
    if (!current(key, seq)) return;
    queues_[key].pop_front();
    pump(key);
}

void UsbRedirBridge::start(std::uint8_t key, Request& r)
{
    // Copied because the callbacks below run later, when r may no longer exist.
    const std::uint64_t seq = r.seq;
    const std::uint64_t id = r.id;
    // Runs `then` with the result of a standard request on endpoint 0 made on
    // behalf of one of the peer's messages.
    auto standard = [this, key, seq](const SetupPacket& s, std::function<void(const ControlResult&)> then) {
        host_.control(s, {}, guard([this, key, seq, then = std::move(then)](const ControlResult& res) {
            if (!current(key, seq)) return;
            then(res);
            complete(key, seq);
        }));
        // The request being started is the front one, as pump() starts no other. Its handle is
        // taken right after control(), before another transfer can become the last one started.
        queues_[key].front().transfer = host_.lastStarted();
    };
    switch (r.kind) {
    case Request::Kind::Reset:
        // No transfer handle is kept, since onReset() lets a running reset finish. The peer gets
        // no answer, as the protocol has none for a reset; the queue moves on once the device has
        // its address again.
        host_.reset(guard([this, key, seq] {
            if (!current(key, seq)) return;
            afterReset([this, key, seq] { complete(key, seq); });
        }));
        return;
    case Request::Kind::Control: return startControl(key, r);
    case Request::Kind::Data: return startData(key, r);
    case Request::Kind::SetConfiguration: {
        std::uint8_t value = r.configuration;
        return standard(SetupPacket::setConfiguration(value), [this, id, value](const ControlResult& res) {
            int status = statusOf(res.status);
            // Done before the answer is filled in, so configuration_ is the new value on success
            // and still the old one on failure.
            if (status == usb_redir_success) applyConfiguration(value);
            usb_redir_configuration_status_header h{static_cast<std::uint8_t>(status), configuration_};
            usbredirparser_send_configuration_status(parser_, id, &h);
        });
    }
    case Request::Kind::GetConfiguration:
        // GET_CONFIGURATION, with one byte to read. When the device returns nothing, the value the
        // bridge remembers goes into the answer.
        return standard(SetupPacket{0x80, 8, 0, 0, 1}, [this, id](const ControlResult& res) {
            int status = statusOf(res.status);
            std::uint8_t value = !res.data.empty() ? res.data[0] : configuration_;
            usb_redir_configuration_status_header h{static_cast<std::uint8_t>(status), value};
            usbredirparser_send_configuration_status(parser_, id, &h);
        });
    case Request::Kind::SetAltSetting: {
        std::uint8_t interface = r.interface, alt = r.alt;
        // SET_INTERFACE: the setting travels in wValue, the interface in wIndex, and there is no
        // data stage.
        return standard(SetupPacket{0x01, 11, alt, interface, 0}, [this, id, interface, alt](const ControlResult& res) {
            int status = statusOf(res.status);
            if (status == usb_redir_success) applyAltSetting(interface, alt);
            auto a = altSettings_.find(interface);
            usb_redir_alt_setting_status_header h{static_cast<std::uint8_t>(status), interface,
                                                  static_cast<std::uint8_t>(a == altSettings_.end() ? 0 : a->second)};
            usbredirparser_send_alt_setting_status(parser_, id, &h);
        });
    }
    case Request::Kind::GetAltSetting: {
        std::uint8_t interface = r.interface;
        // GET_INTERFACE, the counterpart of the request above, with one byte to read.
        return standard(SetupPacket{0x81, 10, 0, interface, 1}, [this, id, interface](const ControlResult& res) {
            int status = statusOf(res.status);
            auto a = altSettings_.find(interface);
            std::uint8_t alt = !res.data.empty() ? res.data[0] : (a == altSettings_.end() ? 0 : a->second);
            usb_redir_alt_setting_status_header h{static_cast<std::uint8_t>(status), interface, alt};
            usbredirparser_send_alt_setting_status(parser_, id, &h);
        });
    }
    }
}

void UsbRedirBridge::startControl(std::uint8_t key, Request& r)
{
    const std::uint64_t seq = r.seq;
    // The answer repeats the fields of the request; status and length are filled in when the
    // result is known.
    usb_redir_control_packet_header h{};
    h.endpoint = r.requestType & 0x80;
    h.request = r.request;
    h.requesttype = r.requestType;
    h.value = r.value;
    h.index = r.index;
    if (r.requestType == 0x00 && r.request == 5) {
        // SET_ADDRESS: the bridge keeps the device at its own address.
        h.status = usb_redir_success;
        h.length = 0;
        usbredirparser_send_control_packet(parser_, r.id, &h, nullptr, 0);
        // Nothing went out on the bus, so the request ends here. complete() removes it, and r must
        // not be used afterwards.
        return complete(key, seq);
    }
    SetupPacket s{r.requestType, r.request, r.value, r.index, r.length};
    host_.control(s, r.data, guard([this, key, seq, h, s, id = r.id](const ControlResult& res) mutable {
        if (!current(key, seq)) return;
        int status = statusOf(res.status);
        // The peer may also choose a configuration by a plain control transfer instead of the
        // message meant for it, and the tables have to follow in that case too. The low byte of
        // wValue is the configuration, so 0x0001 selects 1.
        if (status == usb_redir_success && s.bRequest == 9 && s.bmRequestType == 0x00) applyConfiguration(s.wValue & 0xFF);
        if (status == usb_redir_success && s.bRequest == 11 && s.bmRequestType == 0x01)
            applyAltSetting(s.wIndex & 0xFF, s.wValue & 0xFF);
        h.status = static_cast<std::uint8_t>(status);
        std::vector<std::uint8_t> in;
        if (s.deviceToHost()) {
            in = res.data;
            // The peer must not get more bytes than it asked for.
            if (in.size() > s.wLength) in.resize(s.wLength);
            h.length = static_cast<std::uint16_t>(in.size());
        } else {
            // An OUT answer carries no data; its length says how much the device took, which is
            // counted as all or nothing.
            h.length = status == usb_redir_success ? s.wLength : 0;
        }
        usbredirparser_send_control_packet(parser_, id, &h, in.empty() ? nullptr : in.data(), static_cast<int>(in.size()));
        complete(key, seq);
    }));
    // Kept so that a cancel, a bus reset or a withdrawal can end the transfer where it stands.
    r.transfer = host_.lastStarted();
}

void UsbRedirBridge::startData(std::uint8_t key, Request& r)
{
    const std::uint64_t seq = r.seq;
    const std::uint8_t ep = r.endpoint;
    // The fields for the answer are captured by value. The endpoint's type is the one checked when
    // the request came, even if the table has changed since.
    auto done = guard([this, key, seq, ep, type = r.type, stream = r.streamId, id = r.id](const DataResult& res) {
        if (!current(key, seq)) return;
        auto status = static_cast<std::uint8_t>(statusOf(res.status));
        bool in = (ep & 0x80) != 0;
        // For OUT this is the number of bytes the device acknowledged, so a transfer that failed
        // halfway reports how far it got.
        std::size_t length = in ? res.data.size() : res.transferred;
        std::uint8_t* data = in && !res.data.empty() ? const_cast<std::uint8_t*>(res.data.data()) : nullptr;
        int dataLen = in ? static_cast<int>(res.data.size()) : 0;
        if (type == kTypeBulk) {
            usb_redir_bulk_packet_header h{};
            h.endpoint = ep;
            h.status = status;
            // The length is split into two 16-bit halves: 70000 bytes (0x11170) give 0x1170 here
            // and 1 in length_high.
            h.length = static_cast<std::uint16_t>(length & 0xFFFF);
            h.stream_id = stream;
            h.length_high = static_cast<std::uint16_t>(length >> 16);
            usbredirparser_send_bulk_packet(parser_, id, &h, data, dataLen);
        } else {
            usb_redir_interrupt_packet_header h{ep, status, static_cast<std::uint16_t>(length)};
            usbredirparser_send_interrupt_packet(parser_, id, &h, data, dataLen);
        }
        complete(key, seq);
    });
    // Bit 7 of the address means IN. For OUT, the zero-length packet is asked for only when the
    // request is empty, so that an empty request still puts one packet on the bus; a payload that
    // is a multiple of the packet size gets no extra one.
    if (ep & 0x80)
        host_.in(ep & 0x0F, r.inLength, done);
    else
        host_.out(ep & 0x0F, r.data, r.data.empty(), done);
    r.transfer = host_.lastStarted();
}

// Answers a request that will not be carried out (no data with it).
void UsbRedirBridge::refuse(const Request& r, int status)
{
    // Without a peer there is nobody to answer.
    if (!parser_) return;
    auto st = static_cast<std::uint8_t>(status);
    switch (r.kind) {
    // The protocol has no answer to a reset.
    case Request::Kind::Reset: return;
    case Request::Kind::Control: {
        usb_redir_control_packet_header h{};
        h.endpoint = r.requestType & 0x80;
        h.request = r.request;
        h.requesttype = r.requestType;
        h.status = st;
        h.value = r.value;
        h.index = r.index;
        h.length = 0;
        usbredirparser_send_control_packet(parser_, r.id, &h, nullptr, 0);
        return;
    }
    case Request::Kind::Data:
        if (r.type == kTypeBulk) {
            usb_redir_bulk_packet_header h{};
            h.endpoint = r.endpoint;
            h.status = st;
            h.stream_id = r.streamId;
            usbredirparser_send_bulk_packet(parser_, r.id, &h, nullptr, 0);
        } else {
            usb_redir_interrupt_packet_header h{r.endpoint, st, 0};
            usbredirparser_send_interrupt_packet(parser_, r.id, &h, nullptr, 0);
        }
        return;
    case Request::Kind::SetConfiguration:
    case Request::Kind::GetConfiguration: {
        // Carries the configuration in force, which the refused request has not changed.
        usb_redir_configuration_status_header h{st, configuration_};
        usbredirparser_send_configuration_status(parser_, r.id, &h);
        return;
    }
    case Request::Kind::SetAltSetting:
    case Request::Kind::GetAltSetting: {
        auto a = altSettings_.find(r.interface);
        usb_redir_alt_setting_status_header h{st, r.interface, static_cast<std::uint8_t>(a == altSettings_.end() ? 0 : a->second)};
        usbredirparser_send_alt_setting_status(parser_, r.id, &h);
        return;
    }
    }
}

// Drops a queue and cancels what it has on the bus. With answer set, the peer gets the given
// status for each request; without it, the requests vanish silently, as suits a lost peer or a
// withdrawn device.
void UsbRedirBridge::abortQueue(std::uint8_t key, bool answer, int status)
{
    auto it = queues_.find(key);
    if (it == queues_.end()) return;
    // Moved out and erased first, so the map no longer holds these requests while they are
    // cancelled and answered.
    std::deque<Request> q = std::move(it->second);
    queues_.erase(it);
    for (Request& r : q) {
        if (r.started) r.transfer.cancel();
        if (answer) refuse(r, status);
    }
}

void UsbRedirBridge::abortAll()
{
    // The keys are copied because abortQueue() erases from the map that would otherwise be walked.
    std::vector<std::uint8_t> keys;
    for (const auto& [k, q] : queues_) keys.push_back(k);
    for (std::uint8_t k : keys) abortQueue(k, false, 0);
    stopAllReceivers();
}

// ---------------------------------------------------------------- interrupt IN

void UsbRedirBridge::startReceiving(std::uint8_t endpoint)
{
    // A second start for the same endpoint leaves the running poll as it is.
    if (receivers_.count(endpoint)) return;
    Receiver& rc = receivers_[endpoint];
    // A new number for each start: after a stop and a quick restart, callbacks of the first run
    // find another number and do nothing.
    rc.seq = nextSeq_++;
    rc.lastStatus = usb_redir_success;
    poll(endpoint);
}

// One round of interrupt polling: a transfer, a message to the peer, and an event that calls
// poll() again. The round goes on until the receiver is removed.
void UsbRedirBridge::poll(std::uint8_t endpoint)
{
    auto it = receivers_.find(endpoint);
    if (it == receivers_.end()) return;
    Receiver& rc = it->second;
    rc.lastStart = sched_.now();
    rc.next = 0;
    const Endpoint& e = endpoints_[endpointIndex(endpoint)];
    const std::uint64_t seq = rc.seq;
    // Full speed: bInterval is in frames of 1 ms; a NAKed poll comes again
    // after as many.
    const unsigned interval = std::max<unsigned>(1, e.interval);
    // At most one packet is asked for, so each report of the device becomes a message of its own.
    // A table entry without a size is taken as 64 bytes.
    host_.interruptIn(endpoint & 0x0F, e.maxPacket ? e.maxPacket : 64, interval, guard([this, endpoint, seq, interval](const DataResult& res) {
        auto it = receivers_.find(endpoint);
        if (it == receivers_.end() || it->second.seq != seq) return;
        Receiver& rc = it->second;
        int status = statusOf(res.status);
        if (status == usb_redir_success) {
            // The packet answers no single request, so it goes out with id 0.
            usb_redir_interrupt_packet_header h{endpoint, usb_redir_success, static_cast<std::uint16_t>(res.data.size())};
            usbredirparser_send_interrupt_packet(parser_, 0, &h, res.data.empty() ? nullptr : const_cast<std::uint8_t*>(res.data.data()),
                                                 static_cast<int>(res.data.size()));
        } else if (status != rc.lastStatus) {
            // A failure is sent only when it differs from the last outcome. Stall, stall, data,
            // stall gives the peer one stall, the data and one more stall, not a message for every
            // poll of a halted endpoint.
            usb_redir_interrupt_packet_header h{endpoint, static_cast<std::uint8_t>(status), 0};
            usbredirparser_send_interrupt_packet(parser_, 0, &h, nullptr, 0);
        }
        rc.lastStatus = status;
        // The interval counts from the start of the poll. With 10 ms and a start at 100 ms, data
        // at 103 ms leads to the next poll at 110 ms, and data at 125 ms to one at once.
        Picos due = std::max(sched_.now(), rc.lastStart + picosFromSeconds(interval * 1e-3));
        // The next round goes through the scheduler even when it is due now, so poll() does not
        // call itself from its own callback without end.
        rc.next = sched_.at(due, guard([this, endpoint, seq] {
            auto it = receivers_.find(endpoint);
            if (it != receivers_.end() && it->second.seq == seq) poll(endpoint);
        }));
    }));
    rc.transfer = host_.lastStarted();
}

// Ends both the transfer on the bus and the event for the next poll, as the receiver may be in
// either phase. An endpoint that is not being polled is ignored.
void UsbRedirBridge::stopReceiving(std::uint8_t endpoint)
{
    auto it = receivers_.find(endpoint);
    if (it == receivers_.end()) return;
    it->second.transfer.cancel();
    sched_.cancel(it->second.next);
    receivers_.erase(it);
}

void UsbRedirBridge::stopAllReceivers()
{
    // The entries stay in place during the loop and are cleared together afterwards;
    // stopReceiving() would erase from the map being walked.
    for (auto& [ep, rc] : receivers_) {
        rc.transfer.cancel();
        sched_.cancel(rc.next);
    }
    receivers_.clear();
}

// ---------------------------------------------------------------- messages from the peer

void UsbRedirBridge::onHello(usb_redir_hello_header* h)
{
    helloSeen_ = true;
    transport_.anchor(board_.now());
    // One byte longer than the field and filled with zeros, so a version text that uses the whole
    // field still ends.
    char version[sizeof h->version + 1] = {};
    std::memcpy(version, h->version, sizeof h->version);
    std::string v(version);
    // The text comes from the peer and goes into a message, so only printable ASCII is kept. A
    // char above 0x7F is removed whether char is signed or not: one of the two tests catches it.
    v.erase(std::remove_if(v.begin(), v.end(), [](char c) { return c < 0x20 || c > 0x7E; }), v.end());
    say("peer is \"" + v + "\"");
    // This is only reported; the device is still offered, and the peer decides.
    if (!usbredirparser_peer_has_cap(parser_, usb_redir_cap_64bits_ids) ||
        !usbredirparser_peer_has_cap(parser_, usb_redir_cap_ep_info_max_packet_size))
        say("the peer lacks 64-bit ids or endpoint packet sizes: it may refuse the device");
    // Covers a device that was attached before the peer came; a later one is picked up by
    // attachChanged().
    if (board_.udp().attached()) startProbe();
}

void UsbRedirBridge::onReset()
{
    if (!deviceReady()) return;
    // A bus reset ends the control transfers under way or waiting on endpoint
    // 0; a reset under way runs to its end, and one reset waiting is enough.
    std::deque<Request>& q = queues_[0];
    // The requests to keep are collected in their old order. With a running reset and a waiting
    // control transfer, the control transfer is refused, the running reset stays in front and a
    // new reset is placed behind it.
    std::deque<Request> kept;
    bool resetWaiting = false;
    for (Request& r : q) {
        if (r.kind == Request::Kind::Reset) {
            resetWaiting = resetWaiting || !r.started;
            kept.push_back(std::move(r));
            continue;
        }
        if (r.started) r.transfer.cancel();
        refuse(r, usb_redir_ioerror);
    }
    q = std::move(kept);
    if (!resetWaiting) {
        // Put in the queue directly, not by enqueue(), so a full queue cannot turn a reset away.
        Request r{Request::Kind::Reset};
        r.seq = nextSeq_++;
        q.push_back(std::move(r));
    }
    // Starts the reset unless an earlier one is still running at the front; complete() then comes
    // to it.
    pump(0);
}

void UsbRedirBridge::onControl(std::uint64_t id, usb_redir_control_packet_header* h, std::uint8_t* data, int len)
{
    Request r{Request::Kind::Control};
    r.id = id;
    r.requestType = h->requesttype;
    r.request = h->request;
    r.value = h->value;
    r.index = h->index;
    r.length = h->length;
    bool in = (h->requesttype & 0x80) != 0;
    if (!in && data && len > 0) r.data.assign(data, data + len);
    // The payload belongs to the receiver of the message and must be freed on every path. It is
    // therefore copied before this line, and the checks that may refuse the request come after it.
    if (data) usbredirparser_free_packet_data(parser_, data);
    if (!deviceReady()) return refuse(r, usb_redir_ioerror);
    // Only endpoint 0 takes control transfers, and the direction in the endpoint must agree with
    // the one in the request type: endpoint 0x80 goes with type 0x80, while 0x00 with 0x80 is
    // refused.
    if ((h->endpoint & 0x7F) != 0 || (h->endpoint & 0x80) != (h->requesttype & 0x80)) return refuse(r, usb_redir_inval);
    // An IN request must bring no data; an OUT request must bring exactly the length it declares.
    if (in ? len != 0 : static_cast<std::size_t>(len) != r.length) return refuse(r, usb_redir_inval);
    enqueue(std::move(r));
}

void UsbRedirBridge::onBulk(std::uint64_t id, usb_redir_bulk_packet_header* h, std::uint8_t* data, int len)
{
    Request r{Request::Kind::Data};
    r.id = id;
    r.endpoint = h->endpoint;
    r.type = kTypeBulk;
    r.streamId = h->stream_id;
    std::size_t length = h->length;
    // The upper half of the length has a meaning only when both sides declared 32-bit lengths.
    // Then 0x1170 with 1 in length_high gives 70000.
    if (usbredirparser_peer_has_cap(parser_, usb_redir_cap_32bits_bulk_length) &&
        usbredirparser_have_cap(parser_, usb_redir_cap_32bits_bulk_length))
        length |= static_cast<std::size_t>(h->length_high) << 16;
    bool in = (h->endpoint & 0x80) != 0;
    // A payload over the limit is not copied, because the request is refused below anyway.
    if (!in && data && len > 0 && length <= kMaxTransfer) r.data.assign(data, data + len);
    if (data) usbredirparser_free_packet_data(parser_, data);
    if (!deviceReady()) return refuse(r, usb_redir_ioerror);
    // This check goes by the current table, so an endpoint of another setting or configuration is
    // refused as well.
    if (endpoints_[endpointIndex(h->endpoint)].type != kTypeBulk || length > kMaxTransfer) return refuse(r, usb_redir_inval);
    if (in ? len != 0 : static_cast<std::size_t>(len) != length) return refuse(r, usb_redir_inval);
    r.inLength = in ? static_cast<std::uint32_t>(length) : 0;
    enqueue(std::move(r));
}

void UsbRedirBridge::onInterrupt(std::uint64_t id, usb_redir_interrupt_packet_header* h, std::uint8_t* data, int len)
{
    Request r{Request::Kind::Data};
    r.id = id;
    r.endpoint = h->endpoint;
    r.type = kTypeInterrupt;
    if (data && len > 0) r.data.assign(data, data + len);
    if (data) usbredirparser_free_packet_data(parser_, data);
    if (!deviceReady()) return refuse(r, usb_redir_ioerror);
    // Interrupt IN data comes by receiving (start_interrupt_receiving), not by request.
    if ((h->endpoint & 0x80) || endpoints_[endpointIndex(h->endpoint)].type != kTypeInterrupt ||
        static_cast<std::size_t>(len) != h->length)
        return refuse(r, usb_redir_inval);
    enqueue(std::move(r));
}

void UsbRedirBridge::onFilter(usbredirfilter_rule* rules, int count)
{
    // A new filter replaces the old one as a whole. If there are no rules or they do not pass the
    // check, the filter stays empty and announce() tests nothing.
    filter_.clear();
    if (rules && count > 0 && usbredirfilter_verify(rules, count) == 0) filter_.assign(rules, rules + count);
    // The rules were handed over by the parser, so they are freed here; filter_ keeps its own
    // copy.
    if (rules) usbredirfilter_free(rules);
}

void UsbRedirBridge::installCallbacks()
{
    usbredirparser* p = parser_;
    p->priv = this;
    p->log_func = [](void* priv, int level, const char* msg) {
        // Smaller levels are more serious, so errors and warnings pass and the chattier levels are
        // left out.
        if (level <= usbredirparser_warning && msg) self(priv)->say(std::string("protocol: ") + msg);
    };
    p->read_func = [](void* priv, std::uint8_t* data, int count) { return self(priv)->transport_.receive(data, count); };
    p->write_func = [](void* priv, std::uint8_t* data, int count) { return self(priv)->transport_.send(data, count); };
    p->alloc_lock_func = []() -> void* { return &lockToken; };
    p->lock_func = [](void*) {};
    p->unlock_func = [](void*) {};
    p->free_lock_func = [](void*) {};

    p->hello_func = [](void* priv, usb_redir_hello_header* h) { self(priv)->onHello(h); };
    p->reset_func = [](void* priv) { self(priv)->onReset(); };
    // The configuration and setting messages have no payload to free; like the data messages they
    // are refused while the device is not ready and are otherwise queued.
    p->set_configuration_func = [](void* priv, std::uint64_t id, usb_redir_set_configuration_header* h) {
        UsbRedirBridge& b = *self(priv);
        Request r{Request::Kind::SetConfiguration};
        r.id = id;
        r.configuration = h->configuration;
        if (!b.deviceReady()) return b.refuse(r, usb_redir_ioerror);
        b.enqueue(std::move(r));
    };
    p->get_configuration_func = [](void* priv, std::uint64_t id) {
        UsbRedirBridge& b = *self(priv);
        Request r{Request::Kind::GetConfiguration};
        r.id = id;
        if (!b.deviceReady()) return b.refuse(r, usb_redir_ioerror);
        b.enqueue(std::move(r));
    };
    p->set_alt_setting_func = [](void* priv, std::uint64_t id, usb_redir_set_alt_setting_header* h) {
        UsbRedirBridge& b = *self(priv);
        Request r{Request::Kind::SetAltSetting};
        r.id = id;
        r.interface = h->interface;
        r.alt = h->alt;
        if (!b.deviceReady()) return b.refuse(r, usb_redir_ioerror);
        b.enqueue(std::move(r));
    };
    p->get_alt_setting_func = [](void* priv, std::uint64_t id, usb_redir_get_alt_setting_header* h) {
        UsbRedirBridge& b = *self(priv);
        Request r{Request::Kind::GetAltSetting};
        r.id = id;
        r.interface = h->interface;
        if (!b.deviceReady()) return b.refuse(r, usb_redir_ioerror);
        b.enqueue(std::move(r));
    };
    // Answered at once rather than queued: starting a poll needs no request on endpoint 0. The
    // endpoint must be an IN one and an interrupt endpoint in the current table.
    p->start_interrupt_receiving_func = [](void* priv, std::uint64_t id, usb_redir_start_interrupt_receiving_header* h) {
        UsbRedirBridge& b = *self(priv);
        std::uint8_t ep = h->endpoint;
        int status = usb_redir_success;
        if (!b.deviceReady())
            status = usb_redir_ioerror;
        else if (!(ep & 0x80) || b.endpoints_[endpointIndex(ep)].type != kTypeInterrupt)
            status = usb_redir_inval;
        else
            b.startReceiving(ep);
        usb_redir_interrupt_receiving_status_header s{static_cast<std::uint8_t>(status), ep};
        usbredirparser_send_interrupt_receiving_status(b.parser_, id, &s);
    };
    // Succeeds even when the endpoint was not being polled, since the state the peer asks for is
    // then reached already.
    p->stop_interrupt_receiving_func = [](void* priv, std::uint64_t id, usb_redir_stop_interrupt_receiving_header* h) {
        UsbRedirBridge& b = *self(priv);
        b.stopReceiving(h->endpoint);
        usb_redir_interrupt_receiving_status_header s{usb_redir_success, h->endpoint};
        usbredirparser_send_interrupt_receiving_status(b.parser_, id, &s);
    };
    // Looks for the request by the peer's id in all queues. An id that is not found gets no
    // answer: that request has been answered already. Configuration and setting requests cannot be
    // cancelled this way.
    p->cancel_data_packet_func = [](void* priv, std::uint64_t id) {
        UsbRedirBridge& b = *self(priv);
        for (auto& [key, q] : b.queues_) {
            for (auto it = q.begin(); it != q.end(); ++it) {
                if (it->id != id || (it->kind != Request::Kind::Control && it->kind != Request::Kind::Data)) continue;
                // Moved out before the erase, because the transfer handle and the fields of the
                // answer are still needed.
                Request r = std::move(*it);
                bool front = it == q.begin();
                q.erase(it);
                if (r.started) r.transfer.cancel();
                b.refuse(r, usb_redir_cancelled);
                // If the front request was removed, its callback will not come, so the next one
                // has to be started here; otherwise the queue would stand still.
                if (front) b.pump(key);
                return;
            }
        }
    };
    p->control_packet_func = [](void* priv, std::uint64_t id, usb_redir_control_packet_header* h, std::uint8_t* d, int n) {
        self(priv)->onControl(id, h, d, n);
    };
    p->bulk_packet_func = [](void* priv, std::uint64_t id, usb_redir_bulk_packet_header* h, std::uint8_t* d, int n) {
        self(priv)->onBulk(id, h, d, n);
    };
    p->interrupt_packet_func = [](void* priv, std::uint64_t id, usb_redir_interrupt_packet_header* h, std::uint8_t* d, int n) {
        self(priv)->onInterrupt(id, h, d, n);
    };
    p->filter_filter_func = [](void* priv, usbredirfilter_rule* rules, int count) { self(priv)->onFilter(rules, count); };
    p->filter_reject_func = [](void* priv) {
        UsbRedirBridge& b = *self(priv);
        // A rejection counts only while the device is offered. Afterwards it stays Refused until
        // it detaches, and no disconnect message is sent, as the peer has already turned it down.
        if (b.export_ != Export::Connected) return;
        b.abortAll();
        ++b.epoch_;
        b.export_ = Export::Refused;
        b.say("the peer refused the device");
    };
    p->device_disconnect_ack_func = [](void* priv) {
        UsbRedirBridge& b = *self(priv);
        if (b.export_ != Export::AwaitingAck) return;
        // The state must be None before startProbe(), which otherwise returns. If the device has
        // not come back yet, the probe does not start and the next attach does it.
        b.export_ = Export::None;
        b.startProbe();
    };

    // Isochronous transfers and bulk streams: the device has neither.
    p->start_iso_stream_func = [](void* priv, std::uint64_t id, usb_redir_start_iso_stream_header* h) {
        usb_redir_iso_stream_status_header s{usb_redir_inval, h->endpoint};
        usbredirparser_send_iso_stream_status(self(priv)->parser_, id, &s);
    };
    p->stop_iso_stream_func = [](void* priv, std::uint64_t id, usb_redir_stop_iso_stream_header* h) {
        usb_redir_iso_stream_status_header s{usb_redir_inval, h->endpoint};
        usbredirparser_send_iso_stream_status(self(priv)->parser_, id, &s);
    };
    p->iso_packet_func = [](void* priv, std::uint64_t, usb_redir_iso_packet_header*, std::uint8_t* d, int) {
        // Isochronous packets get no answer, but their payload still has to be freed.
        if (d) usbredirparser_free_packet_data(self(priv)->parser_, d);
    };
    p->alloc_bulk_streams_func = [](void* priv, std::uint64_t id, usb_redir_alloc_bulk_streams_header* h) {
        usb_redir_bulk_streams_status_header s{h->endpoints, h->no_streams, usb_redir_inval};
        usbredirparser_send_bulk_streams_status(self(priv)->parser_, id, &s);
    };
    p->free_bulk_streams_func = [](void* priv, std::uint64_t id, usb_redir_free_bulk_streams_header* h) {
        usb_redir_bulk_streams_status_header s{h->endpoints, 0, usb_redir_inval};
        usbredirparser_send_bulk_streams_status(self(priv)->parser_, id, &s);
    };
    p->start_bulk_receiving_func = [](void* priv, std::uint64_t id, usb_redir_start_bulk_receiving_header* h) {
        usb_redir_bulk_receiving_status_header s{h->stream_id, h->endpoint, usb_redir_inval};
        usbredirparser_send_bulk_receiving_status(self(priv)->parser_, id, &s);
    };
    p->stop_bulk_receiving_func = [](void* priv, std::uint64_t id, usb_redir_stop_bulk_receiving_header* h) {
        usb_redir_bulk_receiving_status_header s{h->stream_id, h->endpoint, usb_redir_inval};
        usbredirparser_send_bulk_receiving_status(self(priv)->parser_, id, &s);
    };

    // Messages only the device's side sends: a peer that sends them is
    // confused; they change nothing.
    p->device_connect_func = [](void* priv, usb_redir_device_connect_header*) { self(priv)->say("unexpected device_connect from the peer"); };
    p->device_disconnect_func = [](void* priv) { self(priv)->say("unexpected device_disconnect from the peer"); };
    p->interface_info_func = [](void* priv, usb_redir_interface_info_header*) { self(priv)->say("unexpected interface_info from the peer"); };
    p->ep_info_func = [](void* priv, usb_redir_ep_info_header*) { self(priv)->say("unexpected ep_info from the peer"); };
    p->configuration_status_func = [](void* priv, std::uint64_t, usb_redir_configuration_status_header*) {
        self(priv)->say("unexpected configuration_status from the peer");
    };
    p->alt_setting_status_func = [](void* priv, std::uint64_t, usb_redir_alt_setting_status_header*) {
        self(priv)->say("unexpected alt_setting_status from the peer");
    };
    p->iso_stream_status_func = [](void* priv, std::uint64_t, usb_redir_iso_stream_status_header*) {
        self(priv)->say("unexpected iso_stream_status from the peer");
    };
    p->interrupt_receiving_status_func = [](void* priv, std::uint64_t, usb_redir_interrupt_receiving_status_header*) {
        self(priv)->say("unexpected interrupt_receiving_status from the peer");
    };
    p->bulk_streams_status_func = [](void* priv, std::uint64_t, usb_redir_bulk_streams_status_header*) {
        self(priv)->say("unexpected bulk_streams_status from the peer");
    };
    p->bulk_receiving_status_func = [](void* priv, std::uint64_t, usb_redir_bulk_receiving_status_header*) {
        self(priv)->say("unexpected bulk_receiving_status from the peer");
    };
    // Unlike the status messages above, this one brings a payload, which is freed before the
    // message is reported.
    p->buffered_bulk_packet_func = [](void* priv, std::uint64_t, usb_redir_buffered_bulk_packet_header*, std::uint8_t* d, int) {
        if (d) usbredirparser_free_packet_data(self(priv)->parser_, d);
        self(priv)->say("unexpected buffered_bulk_packet from the peer");
    };
}

}  // namespace kv32
