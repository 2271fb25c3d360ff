/*
 * Drives the host side of a simulated full-speed USB bus, from single packets up to finding and
 * configuring a device. A transfer is an object that step() advances by one transaction per
 * scheduler event; retryLater() spaces out the repeats and finish() delivers the result through a
 * callback. Enumeration is a second state machine on top, chaining resets and control transfers.
 * The layers share the device address, the data toggles and the packet size of endpoint 0, so
 * transfers depend on what earlier resets and requests left there. The synchronous forms start the
 * same work and run the board until the callback comes or time runs out.
 */
#include "usb/usb_host.hpp"

#include <algorithm>
#include <cstdio>

#include "board/kv32rmx4470_ek.hpp"

namespace kv32 {

namespace {
// Full speed has one start-of-frame per millisecond; this is also the unit of interrupt polling
// intervals.
const Picos kFrame = picosFromSeconds(1e-3);
// Spacing of the repeats after an error and after the first few NAKs, far shorter than a frame so
// that a briefly busy endpoint costs little time.
const Picos kQuickRetry = picosFromSeconds(20e-6);
const Picos kResetTime = picosFromSeconds(10e-3);
const Picos kResetRecovery = picosFromSeconds(10e-3);
// Wait between the start of an enumeration and its first bus reset.
const Picos kAttachDebounce = picosFromSeconds(100e-3);
const Picos kSetAddressRecovery = picosFromSeconds(10e-3);  // generous, as operating systems are
// After a stalled control transfer the host controller recovers the halted
// pipe (reset of the endpoint, completion handling) before the next SETUP.
const Picos kStallRecovery = picosFromSeconds(10e-3);
// Up to this many NAKs in a row are retried quickly; later ones wait a whole frame.
constexpr unsigned kQuickNaks = 8;
// Failed transactions without a good one in between before a transfer ends with Timeout.
constexpr unsigned kMaxErrors = 3;
constexpr unsigned kEnumerationAttempts = 3;

// Time a transaction of `bytes` data bytes takes on a 12 Mbit/s bus, with
// token, handshake and gaps.
Picos transactionTime(std::size_t bytes) { return picosFromSeconds((static_cast<double>(bytes) + 16) * 8 / 12e6); }

// digits is a minimum width: hex2(0x200, 4) gives "0x0200", while a larger value simply prints
// longer. Sixteen bytes hold the prefix and the eight digits of a 32-bit value.
std::string hex2(unsigned v, int digits)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%0*X", digits, v);
    return b;
}

// Little-endian read without a bounds check: the caller must know that at + 1 lies inside d.
unsigned le16(const std::vector<std::uint8_t>& d, std::size_t at) { return d[at] | (d[at + 1] << 8); }

// Gives the readable name used in failure texts and in the list of stalled requests.
std::string describeRequest(const SetupPacket& s)
{
    static const char* types[] = {"?", "device", "configuration", "string", "interface", "endpoint", "device qualifier", "other speed configuration"};
    // Only a standard request, type bits 0x60 clear, has a descriptor type in the high byte of
    // wValue. With wValue 0x0302 the result is "GET_DESCRIPTOR(string 2)".
    if (s.bRequest == 6 && (s.bmRequestType & 0x60) == 0) {
        unsigned type = s.wValue >> 8;
        // The temporary string from hex2 lives until the end of the full expression, so its
        // c_str() is still valid when it is appended.
        return std::string("GET_DESCRIPTOR(") + (type < 8 ? types[type] : hex2(type, 2).c_str()) + " " + std::to_string(s.wValue & 0xFF) + ")";
    }
    // Indexed by bRequest; codes 2 and 4 are unassigned in the standard and print as numbers to
    // keep the later names in place.
    static const char* names[] = {"GET_STATUS", "CLEAR_FEATURE", "2", "SET_FEATURE", "4", "SET_ADDRESS", "GET_DESCRIPTOR",
                                  "SET_DESCRIPTOR", "GET_CONFIGURATION", "SET_CONFIGURATION", "GET_INTERFACE", "SET_INTERFACE"};
    std::string n = s.bRequest < 12 ? names[s.bRequest] : "request " + std::to_string(s.bRequest);
    return n + "(" + std::to_string(s.wValue) + ")";
}
}  // namespace

// ---------------------------------------------------------------- setup packets

void SetupPacket::bytes(std::uint8_t (&out)[8]) const
{
    out[0] = bmRequestType;
    out[1] = bRequest;
    out[2] = wValue & 0xFF;
    out[3] = wValue >> 8;
    out[4] = wIndex & 0xFF;
    out[5] = wIndex >> 8;
    out[6] = wLength & 0xFF;
    out[7] = wLength >> 8;
}

// The descriptor type goes into the high byte of wValue and the index into the low byte, so type
// 3, index 2 gives 0x0302. 0x80 marks a device-to-host request to the device itself.
SetupPacket SetupPacket::getDescriptor(std::uint8_t type, std::uint8_t index, std::uint16_t length, std::uint16_t langId)
{
    return {0x80, 6, static_cast<std::uint16_t>(type << 8 | index), langId, length};
}
// A wLength of 0 means there is no data stage; step() goes from SETUP straight to the status
// stage.
SetupPacket SetupPacket::setAddress(std::uint8_t address) { return {0x00, 5, address, 0, 0}; }
SetupPacket SetupPacket::setConfiguration(std::uint8_t value) { return {0x00, 9, value, 0, 0}; }
// The answer to GET_STATUS is two bytes, hence the fixed length.
SetupPacket SetupPacket::getStatus(std::uint8_t recipient, std::uint16_t index)
{
    return {static_cast<std::uint8_t>(0x80 | recipient), 0, 0, index, 2};
}
// SET_FEATURE is request 3 and CLEAR_FEATURE request 1. When finish() sees a halt cleared on an
// endpoint it also puts that endpoint's toggle back to 0.
SetupPacket SetupPacket::feature(bool set, std::uint8_t recipient, std::uint16_t selector, std::uint16_t index)
{
    return {recipient, static_cast<std::uint8_t>(set ? 3 : 1), selector, index, 0};
}

const char* usbStatusName(UsbStatus s)
{
    switch (s) {
    case UsbStatus::Ok: return "ok";
    case UsbStatus::Stall: return "stalled";
    case UsbStatus::Timeout: return "no answer";
    case UsbStatus::Detached: return "device gone";
    }
    // Reached only by a value outside the enumerators.
    return "?";
}

// ---------------------------------------------------------------- transfers

struct UsbHost::Transfer {
    enum class Kind { Control, In, Out } kind;
    // Meaningful for control transfers only; bulk and interrupt transfers leave it at Setup.
    enum class Stage { Setup, DataIn, DataOut, StatusIn, StatusOut } stage = Stage::Setup;
    SetupPacket setup;
    unsigned ep = 0;
    std::vector<std::uint8_t> out;  // data to send
    // Bytes of out already acknowledged, and so the offset of the next packet. It moves only after
    // a packet is accepted, which makes a retry send the same bytes.
    std::size_t sent = 0;
    std::size_t maxLength = 0;
    bool zeroLengthPacket = false;
    // True while the closing empty packet is still owed; a NAK leaves it set.
    bool zlpPending = false;
    std::vector<std::uint8_t> data;  // data received
    std::size_t packets = 0;
    // Errors and NAKs are counted since the last transaction that got through, not over the whole
    // transfer.
    unsigned errors = 0;
    unsigned naks = 0;
    unsigned interval = 0;  // interrupt endpoint: frames between polls (0: bulk)
    Picos statusHold = 0;   // control transfer: wait before the status stage
    // Set on completion and also by cancelling. An event still queued for the transfer then does
    // nothing when it fires.
    bool finished = false;
    std::function<void(const ControlResult&)> controlDone;
    std::function<void(const DataResult&)> dataDone;
};

// The port and scheduler hold callbacks that can outlive this object, so the ones registered here
// carry a weak reference to alive_ and check it before touching any member.
UsbHost::UsbHost(Board& board) : board_(board), sched_(board.scheduler()), port_(board.udp()), alive_(std::make_shared<bool>(true))
{
    port_.onRemoteWakeUp = [this, alive = std::weak_ptr<bool>(alive_)] {
        // The device signals resume for a few milliseconds; the host then
        // resumes the bus itself.
        sched_.after(picosFromSeconds(2e-3), [this, alive] {
            // If frames are running again by now, the bus has already been resumed and no second
            // resume signal is sent.
            if (alive.lock() && !running_) resume();
        });
    };
    port_.onAttachChange([this, alive = std::weak_ptr<bool>(alive_)](bool attached) {
        if (!alive.lock()) return;
        ++generation_;  // an enumeration under way belongs to the old attachment
        if (!attached) {
            running_ = false;
            sched_.cancel(frameEvent_);
            sched_.cancel(autoEvent_);
            // A newly attached device answers at address 0 until it is given another one.
            address_ = 0;
            return;
        }
        // Deferred through the scheduler, so enumeration does not start inside the port's own
        // notification.
        if (autoDone_) autoEvent_ = sched_.after(0, [this] { enumerate(autoDone_); });
    });
}

UsbHost::~UsbHost()
{
    // Expires the weak references first: the attach callback stays registered with the port and
    // from here on returns without using this object.
    alive_.reset();
    port_.onRemoteWakeUp = nullptr;
    sched_.cancel(frameEvent_);
    sched_.cancel(autoEvent_);
}

// Stores the callback for later attachments too, so it is called again for each enumeration that
// these start and that runs to a result.
void UsbHost::autoEnumerate(std::function<void(const Enumeration&)> done)
{
    autoDone_ = std::move(done);
    // A device that is already attached causes no attach event, so the first run is started here.
    if (port_.attached()) autoEvent_ = sched_.after(0, [this] { enumerate(autoDone_); });
}

void UsbHost::resetToggles()
{
    for (unsigned i = 0; i < 16; ++i) inToggle_[i] = outToggle_[i] = 0;
}

void UsbHost::startFrames()
{
    running_ = true;
    // Drops a frame event still pending, so that calling this twice does not leave two chains of
    // frames running.
    sched_.cancel(frameEvent_);
    frameEvent_ = sched_.after(kFrame, [this] { frame(); });
}

void UsbHost::frame()
{
    if (!running_ || !port_.attached()) return;
    // Frame numbers have 11 bits on the bus: 2047 is followed by 0.
    port_.startOfFrame(frameNumber_++ & 0x7FF);
    frameEvent_ = sched_.after(kFrame, [this] { frame(); });
}

// Suspending is nothing more than silence: a USB device detects the missing start-of-frame packets
// and suspends itself.
void UsbHost::suspend()
{
    running_ = false;
    sched_.cancel(frameEvent_);
}

void UsbHost::resume()
{
    port_.resumeSignal();
    startFrames();
}

// Holds reset for 10 ms and then allows 10 ms of recovery, so done runs 20 ms after the call.
// Frames stop during the reset and restart before the recovery, which keeps the device from seeing
// an idle bus.
void UsbHost::reset(std::function<void()> done)
{
    running_ = false;
    sched_.cancel(frameEvent_);
    port_.busResetBegin();
    sched_.after(kResetTime, [this, done = std::move(done)] {
        port_.busReset();
        address_ = 0;
        // Endpoint 0 goes back to the full-speed maximum. A caller that already knows the real
        // size must restore it in done, as the enumeration does.
        maxPacket_[0] = 64;
        resetToggles();
        startFrames();
        sched_.after(kResetRecovery, done);
    });
}

// Queues a control transfer on endpoint 0 and returns at once; done is called from a later
// scheduler event.
void UsbHost::control(const SetupPacket& s, std::vector<std::uint8_t> out, std::function<void(const ControlResult&)> done)
{
    auto t = std::make_shared<Transfer>();
    t->kind = Transfer::Kind::Control;
    t->setup = s;
    t->out = std::move(out);
    // Makes the data stage match the length announced in SETUP: with wLength 8, five bytes are
    // padded with three zeros and ten are cut to eight. A device-to-host request sends no data.
    t->out.resize(s.deviceToHost() ? 0 : s.wLength);
    t->controlDone = std::move(done);
    if (statusStageHold) t->statusHold = statusStageHold(s);
    lastTransfer_ = t;
    // After a stall, finish() moves ep0ReadyAt_ into the future and the next SETUP waits for it.
    // The comparison keeps the delay from going below zero.
    Picos wait = ep0ReadyAt_ > sched_.now() ? ep0ReadyAt_ - sched_.now() : 0;
    sched_.after(wait, [this, t] { step(t); });
}

// Reads until a short packet arrives or at least maxLength bytes are in. With 64-byte packets and
// maxLength 128, two full packets end it, and so does one of 64 followed by one of 10.
void UsbHost::in(unsigned ep, std::size_t maxLength, std::function<void(const DataResult&)> done)
{
    auto t = std::make_shared<Transfer>();
    t->kind = Transfer::Kind::In;
    t->ep = ep & 15;
    t->maxLength = maxLength;
    t->dataDone = std::move(done);
    runTransfer(t);
}

void UsbHost::interruptIn(unsigned ep, std::size_t maxLength, unsigned intervalFrames, std::function<void(const DataResult&)> done)
{
    auto t = std::make_shared<Transfer>();
    t->kind = Transfer::Kind::In;
    t->ep = ep & 15;
    t->maxLength = maxLength;
    // An interval of 0 marks a bulk transfer in retryLater(), so an interrupt transfer has at
    // least 1.
    t->interval = std::max(1u, intervalFrames);
    t->dataDone = std::move(done);
    runTransfer(t);
}

void UsbHost::out(unsigned ep, std::vector<std::uint8_t> data, bool zeroLengthPacket, std::function<void(const DataResult&)> done)
{
    auto t = std::make_shared<Transfer>();
    t->kind = Transfer::Kind::Out;
    t->ep = ep & 15;
    t->out = std::move(data);
    t->zeroLengthPacket = zeroLengthPacket;
    // An empty packet is needed only where the data would not end in a short one. At 64 bytes per
    // packet, 128 bytes go out as 64, 64, 0, while 130 go out as 64, 64, 2 and need nothing more.
    t->zlpPending = zeroLengthPacket && (t->out.empty() || t->out.size() % maxPacket_[t->ep] == 0);
    t->dataDone = std::move(done);
    runTransfer(t);
}

// Starts through the scheduler even with no delay, so the callback cannot run before the starting
// call has returned.
void UsbHost::runTransfer(std::shared_ptr<Transfer> t)
{
    lastTransfer_ = t;
    sched_.after(0, [this, t] { step(t); });
}

// Repeats the current transaction later. A NAK means the endpoint is busy and is retried without
// limit; the third error since the last success ends the transfer.
void UsbHost::retryLater(std::shared_ptr<Transfer> t, bool nak)
{
    Picos wait = kQuickRetry;
    if (nak && t->interval) {
        wait = t->interval * kFrame;  // an interrupt endpoint is polled once per interval
    } else if (nak) {
        // NAKs one to eight are retried after 20 microseconds each, the ninth and later ones after
        // 1 ms.
        if (++t->naks > kQuickNaks) wait = kFrame;
    } else if (++t->errors >= kMaxErrors) {
        finish(t, UsbStatus::Timeout);
        return;
    }
    sched_.after(wait, [this, t] { step(t); });
}

// Ends a transfer once: records the outcome, updates the host's view of the device and calls the
// callback last, so that a transfer started from the callback already uses the new address and
// toggles.
void UsbHost::finish(std::shared_ptr<Transfer> t, UsbStatus status)
{
    if (t->finished) return;
    t->finished = true;
    if (t->kind == Transfer::Kind::Control) {
        if (status == UsbStatus::Stall) ep0ReadyAt_ = sched_.now() + kStallRecovery;
        ControlResult r;
        r.status = status;
        r.data = std::move(t->data);
        // The stage has not advanced past the transaction that ended the transfer, so it tells
        // where a failure happened.
        switch (t->stage) {
        case Transfer::Stage::Setup: r.stage = "setup"; break;
        case Transfer::Stage::DataIn:
        case Transfer::Stage::DataOut: r.stage = "data"; break;
        default: r.stage = "status"; break;
        }
        const SetupPacket& s = t->setup;
        if (status == UsbStatus::Ok && (s.bmRequestType & 0x60) == 0) {
            // What a host controller driver does after these requests.
            if (s.bRequest == 5) address_ = s.wValue & 0x7F;
            // SET_CONFIGURATION and SET_INTERFACE restart the data endpoints at DATA0. Endpoint 0
            // is left out since each SETUP sets its toggles.
            if (s.bRequest == 9 || s.bRequest == 11) {
                for (unsigned i = 1; i < 16; ++i) inToggle_[i] = outToggle_[i] = 0;
            }
            // This is CLEAR_FEATURE(ENDPOINT_HALT): recipient 2 is an endpoint and selector 0 the
            // halt. wIndex 0x81 clears the IN toggle of endpoint 1, 0x01 its OUT toggle.
            if (s.bRequest == 1 && (s.bmRequestType & 0x1F) == 2 && s.wValue == 0) {
                unsigned ep = s.wIndex & 15;
                (s.wIndex & 0x80 ? inToggle_[ep] : outToggle_[ep]) = 0;
            }
        }
        if (t->controlDone) t->controlDone(r);
    } else {
        DataResult r;
        r.status = status;
        r.data = std::move(t->data);
        r.transferred = t->sent;
        r.packets = t->packets;
        if (t->dataDone) t->dataDone(r);
    }
}

// Performs one transaction and then either schedules the next step or finishes. State changes only
// after a successful handshake, so calling step() again after a NAK or an error repeats the same
// transaction.
void UsbHost::step(std::shared_ptr<Transfer> t)
{
    // Covers transfers cancelled or given up while this event was queued.
    if (t->finished) return;
    if (!port_.attached()) {
        finish(t, UsbStatus::Detached);
        return;
    }
    using Stage = Transfer::Stage;
    // At least 1, because a packet size of 0 would make every OUT chunk empty and end the transfer
    // without sending its data.
    unsigned mps = std::max(1u, maxPacket_[t->ep]);
    // A good transaction clears both retry counters, then time passes for its bytes: 64 bytes take
    // (64 + 16) * 8 / 12e6 s, about 53 microseconds. The event copies t because it runs after this
    // call has returned.
    auto next = [&](std::size_t bytes) {
        t->errors = 0;
        t->naks = 0;
        sched_.after(transactionTime(bytes), [this, t] { step(t); });
    };
    // The last transaction before the status stage: the stage may be held.
    auto toStatus = [&](std::size_t bytes) {
        t->errors = 0;
        t->naks = 0;
        sched_.after(transactionTime(bytes) + t->statusHold, [this, t] { step(t); });
    };

    if (t->kind == Transfer::Kind::In) {
        Udp::InResult r = port_.in(address_, t->ep);
        if (r.handshake == Handshake::Nak) return retryLater(t, true);
        if (r.handshake == Handshake::Timeout) return retryLater(t, false);
        if (r.handshake == Handshake::Stall) return finish(t, UsbStatus::Stall);
        // A packet with the old toggle is one the host already has, sent again by a device that
        // missed the acknowledgement. Adding it would duplicate data, but the endpoint is asked
        // again.
        if (r.toggle == inToggle_[t->ep]) {  // else a repeat: dropped
            inToggle_[t->ep] ^= 1;
            ++t->packets;
            t->data.insert(t->data.end(), r.data.begin(), r.data.end());
            // A packet shorter than the maximum, including an empty one, marks the end of the
            // data.
            if (r.data.size() < mps || t->data.size() >= t->maxLength) return finish(t, UsbStatus::Ok);
        }
        return next(r.data.size());
    }
    if (t->kind == Transfer::Kind::Out) {
        std::size_t n = std::min<std::size_t>(mps, t->out.size() - t->sent);
        // Empty data without a requested empty packet succeeds without touching the bus.
        if (n == 0 && !t->zlpPending) return finish(t, UsbStatus::Ok);
        Handshake h = port_.out(address_, t->ep, outToggle_[t->ep], t->out.data() + t->sent, n);
        if (h == Handshake::Nak) return retryLater(t, true);
        if (h == Handshake::Timeout) return retryLater(t, false);
        if (h == Handshake::Stall) return finish(t, UsbStatus::Stall);
        // Flipped only on acceptance: a repeat carries the same toggle, by which the device can
        // recognise a packet it already took.
        outToggle_[t->ep] ^= 1;
        ++t->packets;
        if (n == 0) t->zlpPending = false;
        t->sent += n;
        if (t->sent >= t->out.size() && !t->zlpPending) return finish(t, UsbStatus::Ok);
        return next(n);
    }

    // Control transfer on endpoint 0.
    const SetupPacket& s = t->setup;
    switch (t->stage) {
    case Stage::Setup: {
        std::uint8_t bytes[8];
        s.bytes(bytes);
        Handshake h = port_.setup(address_, 0, bytes);
        // A device may not NAK or stall a SETUP, so any answer but an acknowledgement counts as an
        // error.
        if (h != Handshake::Ack) return retryLater(t, false);
        // SETUP itself is DATA0, so the data stage starts with DATA1 in either direction, whatever
        // the toggles were before.
        inToggle_[0] = outToggle_[0] = 1;
        // A wLength of 0 skips the data stage, as with SET_ADDRESS; GET_DESCRIPTOR with length 18
        // goes to DataIn.
        t->stage = s.wLength == 0 ? Stage::StatusIn : (s.deviceToHost() ? Stage::DataIn : Stage::DataOut);
        return t->stage == Stage::StatusIn ? toStatus(8) : next(8);
    }
    case Stage::DataIn: {
        Udp::InResult r = port_.in(address_, 0);
        if (r.handshake == Handshake::Nak) return retryLater(t, true);
        if (r.handshake == Handshake::Timeout) return retryLater(t, false);
        if (r.handshake == Handshake::Stall) return finish(t, UsbStatus::Stall);
        if (r.toggle == inToggle_[0]) {
            inToggle_[0] ^= 1;
            t->data.insert(t->data.end(), r.data.begin(), r.data.end());
            if (t->data.size() > s.wLength) t->data.resize(s.wLength);  // babble is cut
            // A device may return less than was asked: an 18-byte descriptor requested with 64
            // bytes ends on its short packet, since 18 is below the packet size of 64.
            if (r.data.size() < maxPacket_[0] || t->data.size() >= s.wLength) {
                t->stage = Stage::StatusOut;
                return toStatus(r.data.size());
            }
        }
        return next(r.data.size());
    }
    case Stage::DataOut: {
        std::size_t n = std::min<std::size_t>(maxPacket_[0], t->out.size() - t->sent);
        Handshake h = port_.out(address_, 0, outToggle_[0], t->out.data() + t->sent, n);
        if (h == Handshake::Nak) return retryLater(t, true);
        if (h == Handshake::Timeout) return retryLater(t, false);
        if (h == Handshake::Stall) return finish(t, UsbStatus::Stall);
        outToggle_[0] ^= 1;
        t->sent += n;
        if (t->sent >= t->out.size()) {
            t->stage = Stage::StatusIn;
            return toStatus(n);
        }
        return next(n);
    }
    case Stage::StatusOut: {
        // The status stage is an empty DATA1 packet, independent of how many packets the data
        // stage had.
        Handshake h = port_.out(address_, 0, 1, nullptr, 0);
        if (h == Handshake::Nak) return retryLater(t, true);
        if (h == Handshake::Timeout) return retryLater(t, false);
        if (h == Handshake::Stall) return finish(t, UsbStatus::Stall);
        return finish(t, UsbStatus::Ok);
    }
    case Stage::StatusIn: {
        // Only the handshake counts here; the packet's contents and toggle are not examined.
        Udp::InResult r = port_.in(address_, 0);
        if (r.handshake == Handshake::Nak) return retryLater(t, true);
        if (r.handshake == Handshake::Timeout) return retryLater(t, false);
        if (r.handshake == Handshake::Stall) return finish(t, UsbStatus::Stall);
        return finish(t, UsbStatus::Ok);
    }
    }
}

// ---------------------------------------------------------------- single transactions

Handshake UsbHost::setupTransaction(const SetupPacket& s)
{
    std::uint8_t bytes[8];
    s.bytes(bytes);
    Handshake h = port_.setup(address_, 0, bytes);
    if (h == Handshake::Ack) inToggle_[0] = outToggle_[0] = 1;
    return h;
}

Handshake UsbHost::outTransaction(unsigned ep, const std::vector<std::uint8_t>& data)
{
    ep &= 15;
    Handshake h = port_.out(address_, ep, outToggle_[ep], data.data(), data.size());
    if (h == Handshake::Ack) outToggle_[ep] ^= 1;
    return h;
}

Udp::InResult UsbHost::inTransaction(unsigned ep)
{
    ep &= 15;
    Udp::InResult r = port_.in(address_, ep);
    // A repeated packet is still returned to the caller, but does not advance the expected toggle.
    if (r.handshake == Handshake::Ack && r.toggle == inToggle_[ep]) inToggle_[ep] ^= 1;
    return r;
}

// ---------------------------------------------------------------- enumeration

struct EnumerationRun {
    unsigned generation = 0;  // the attachment it belongs to
    enum class Step { Debounce, FirstReset, FirstDescriptor, SecondReset, Address, Device, Qualifier, ConfigHead, Config, Languages, Strings, Configure } step = Step::Debounce;
    Enumeration result;
    unsigned attempts = 0;
    // First language the device lists; it is sent with each later string request.
    std::uint16_t langId = 0;
    std::vector<std::uint8_t> stringIndexes;
    std::size_t nextString = 0;
    std::function<void(const Enumeration&)> done;
};

// Waits out the debounce time and then runs the steps. If the device is detached meanwhile, the
// generation no longer matches and the run stops without calling done.
void UsbHost::enumerate(std::function<void(const Enumeration&)> done)
{
    auto run = std::make_shared<EnumerationRun>();
    run->generation = generation_;
    run->done = std::move(done);
    sched_.after(kAttachDebounce, [this, run] {
        run->step = EnumerationRun::Step::FirstReset;
        enumerationStep(run);
    });
}

// Carries out the current step and returns; the callback of its reset or request sets the next
// step and calls this again. The lambdas below copy run and each other because they are used long
// after this call has ended.
void UsbHost::enumerationStep(std::shared_ptr<EnumerationRun> run)
{
    using Step = EnumerationRun::Step;
    if (run->generation != generation_) return;  // the device went and came back: a new run has started
    Enumeration& e = run->result;
    auto fail = [this, run](const std::string& why) {
        run->result.failure = why;
        if (run->done) run->done(run->result);
    };
    // Starts over from the first reset with an empty result, keeping only the count of resets. The
    // third failed attempt is reported instead.
    auto again = [this, run, fail](const std::string& why) {
        if (++run->attempts >= kEnumerationAttempts) return fail(why);
        unsigned resets = run->result.resets;
        run->result = Enumeration{};
        run->result.resets = resets;
        run->step = Step::FirstReset;
        enumerationStep(run);
    };
    // Sends a request and lets use() judge the answer: true goes on to next, false leads to a new
    // attempt. use() also stores the data, and may accept a stall where the request is optional.
    auto request = [this, run, again](const SetupPacket& s, Step next, std::function<bool(const ControlResult&)> use) {
        control(s, {}, [this, run, again, s, next, use](const ControlResult& r) {
            if (run->generation != generation_) return;
            if (r.status == UsbStatus::Detached) {
                run->result.failure = "the device went away";
                if (run->done) run->done(run->result);
                return;
            }
            if (r.status == UsbStatus::Stall) run->result.stalled.push_back(describeRequest(s));
            if (!use(r)) return again(describeRequest(s) + ": " + usbStatusName(r.status));
            run->step = next;
            enumerationStep(run);
        });
    };
    if (!port_.attached()) return fail("no device on the bus");

    switch (run->step) {
    case Step::Debounce:
    case Step::FirstReset:
        ++e.resets;
        reset([this, run] {
            run->step = Step::FirstDescriptor;
            enumerationStep(run);
        });
        return;
    case Step::FirstDescriptor:
        maxPacket_[0] = 64;
        // The packet size of endpoint 0 is still unknown, so 64 bytes are asked for. A device with
        // 8-byte packets sends 8, which looks short against 64 and ends the stage, yet byte 7, the
        // packet size, is already included.
        return request(SetupPacket::getDescriptor(1, 0, 64), Step::SecondReset, [this](const ControlResult& r) {
            if (r.status != UsbStatus::Ok || r.data.size() < 8) return false;
            maxPacket_[0] = r.data[7] ? r.data[7] : 8;
            return true;
        });
    case Step::SecondReset: {
        // Saved because reset() puts the size back to 64.
        unsigned mps0 = maxPacket_[0];
        ++e.resets;
        reset([this, run, mps0] {
            maxPacket_[0] = mps0;
            run->step = Step::Address;
            enumerationStep(run);
        });
        return;
    }
    case Step::Address:
        return request(SetupPacket::setAddress(1), Step::Device, [this, run](const ControlResult& r) {
            if (r.status != UsbStatus::Ok) return false;
            // The transfers themselves already use the new address, set by finish(); this copy is
            // for the report.
            run->result.address = 1;
            return true;
        });
    case Step::Device:
        // The device takes its new address after the status stage; give it
        // the recovery time the standard allows before the next request.
        sched_.after(kSetAddressRecovery, [this, run, request] {
            request(SetupPacket::getDescriptor(1, 0, 18), Step::Qualifier, [run](const ControlResult& r) {
                if (r.status != UsbStatus::Ok || r.data.size() < 18) return false;
                run->result.deviceDescriptor = r.data;
                return true;
            });
        });
        return;
    case Step::Qualifier:
        // A USB 2.0 device at full speed is asked how it would run at high
        // speed; a full-speed-only device stalls.
        if (le16(e.deviceDescriptor, 2) < 0x0200) {
            run->step = Step::ConfigHead;
            return enumerationStep(run);
        }
        return request(SetupPacket::getDescriptor(6, 0, 10), Step::ConfigHead,
                       [](const ControlResult& r) { return r.status == UsbStatus::Ok || r.status == UsbStatus::Stall; });
    case Step::ConfigHead:
        // The 9-byte header comes first because it holds the total length, in bytes 2 and 3, that
        // the next step requests.
        return request(SetupPacket::getDescriptor(2, 0, 9), Step::Config, [run](const ControlResult& r) {
            if (r.status != UsbStatus::Ok || r.data.size() < 9) return false;
            run->result.configuration = r.data;
            return true;
        });
    case Step::Config: {
        std::uint16_t total = static_cast<std::uint16_t>(le16(e.configuration, 2));
        return request(SetupPacket::getDescriptor(2, 0, total), Step::Languages, [run, total](const ControlResult& r) {
            // Fewer bytes than announced are accepted as long as the 9-byte header is there;
            // report() checks the descriptors as it walks them.
            if (r.status != UsbStatus::Ok || r.data.size() < std::min<std::size_t>(total, 9)) return false;
            run->result.configuration = r.data;
            return true;
        });
    }
    case Step::Languages:
        // String 0 holds the language list, the first entry in bytes 2 and 3. A device without
        // strings may stall here; the index list then gets no entries and the Strings step moves
        // on to the configuration.
        return request(SetupPacket::getDescriptor(3, 0, 255), Step::Strings, [run](const ControlResult& r) {
            run->result.strings.push_back({0, r.status, {}});
            if (r.status == UsbStatus::Ok && r.data.size() >= 4) {
                run->langId = static_cast<std::uint16_t>(le16(r.data, 2));
                // Indexes of the manufacturer, product and serial number strings; 0 means the
                // device has no such string.
                for (std::size_t i : {14u, 15u, 16u})
                    if (run->result.deviceDescriptor[i]) run->stringIndexes.push_back(run->result.deviceDescriptor[i]);
            }
            return r.status == UsbStatus::Ok || r.status == UsbStatus::Stall;
        });
    case Step::Strings: {
        // This step names itself as its successor, reading one string per pass until the list is
        // used up.
        if (run->nextString >= run->stringIndexes.size()) {
            run->step = Step::Configure;
            return enumerationStep(run);
        }
        std::uint8_t index = run->stringIndexes[run->nextString++];
        return request(SetupPacket::getDescriptor(3, index, 255, run->langId), Step::Strings, [run, index](const ControlResult& r) {
            Enumeration::StringRead s{index, r.status, {}};
            // Skips the length and type bytes, then takes UTF-16 units low byte first: 41 00
            // becomes 'A', and a unit outside printable ASCII becomes '?'. An odd last byte is
            // ignored.
            for (std::size_t i = 2; i + 1 < r.data.size(); i += 2) {
                unsigned c = r.data[i] | (r.data[i + 1] << 8);
                s.text.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
            }
            run->result.strings.push_back(s);
            return r.status == UsbStatus::Ok || r.status == UsbStatus::Stall;
        });
    }
    case Step::Configure: {
        std::uint8_t value = e.configuration.size() > 5 ? e.configuration[5] : 1;
        // Uses control() directly, not request(): a failure here is final and is reported without
        // another attempt.
        control(SetupPacket::setConfiguration(value), {}, [this, run, value](const ControlResult& r) {
            if (run->generation != generation_) return;
            if (r.status != UsbStatus::Ok) {
                run->result.failure = "SET_CONFIGURATION(" + std::to_string(value) + "): " + usbStatusName(r.status);
            } else {
                run->result.configured = true;
            }
            if (run->done) run->done(run->result);
        });
        return;
    }
    }
}

// Builds the text from whatever was gathered, so it also works for a run that failed half way.
std::string Enumeration::report() const
{
    std::string s;
    auto line = [&](const std::string& l) { s += l + "\n"; };
    if (deviceDescriptor.size() >= 18) {
        const auto& d = deviceDescriptor;
        line("device at address " + std::to_string(address) + " (full speed)");
        line("device descriptor: bcdUSB " + hex2(le16(d, 2), 4) + ", class " + hex2(d[4], 2) + "/" + hex2(d[5], 2) + "/" +
             hex2(d[6], 2) + ", bMaxPacketSize0 " + std::to_string(d[7]) + ", idVendor " + hex2(le16(d, 8), 4) +
             ", idProduct " + hex2(le16(d, 10), 4) + ", bcdDevice " + hex2(le16(d, 12), 4) + ", iManufacturer " +
             std::to_string(d[14]) + ", iProduct " + std::to_string(d[15]) + ", iSerialNumber " + std::to_string(d[16]) +
             ", bNumConfigurations " + std::to_string(d[17]));
    }
    if (!configuration.empty()) {
        line("configuration block: " + std::to_string(configuration.size()) + " bytes");
        static const char* kinds[] = {"control", "isochronous", "bulk", "interrupt"};
        for (std::size_t i = 0; i + 1 < configuration.size();) {
            std::size_t len = configuration[i];
            // The length byte drives the walk. A length of 0 would never advance and one past the
            // end would read outside the block, so both stop it.
            if (len < 2 || i + len > configuration.size()) {
                line("  (malformed descriptor at offset " + std::to_string(i) + ")");
                break;
            }
            std::vector<std::uint8_t> d(configuration.begin() + static_cast<long>(i), configuration.begin() + static_cast<long>(i + len));
            unsigned type = d[1];
            // Type and length are both checked before fixed offsets are read; a known type that is
            // too short falls through to the plain byte dump.
            if (type == 2 && len >= 9) {
                line("  configuration: wTotalLength " + std::to_string(le16(d, 2)) + ", bNumInterfaces " + std::to_string(d[4]) +
                     ", bConfigurationValue " + std::to_string(d[5]) + ", iConfiguration " + std::to_string(d[6]) +
                     ", bmAttributes " + hex2(d[7], 2) + ", bMaxPower " + std::to_string(d[8]) + " (" +
                     std::to_string(2 * d[8]) + " mA)");
            } else if (type == 4 && len >= 9) {
                line("  interface: bInterfaceNumber " + std::to_string(d[2]) + ", bAlternateSetting " + std::to_string(d[3]) +
                     ", bNumEndpoints " + std::to_string(d[4]) + ", class " + hex2(d[5], 2) + "/" + hex2(d[6], 2) + "/" +
                     hex2(d[7], 2) + ", iInterface " + std::to_string(d[8]));
            } else if (type == 5 && len >= 7) {
                line("  endpoint: " + hex2(d[2], 2) + ((d[2] & 0x80) ? " IN " : " OUT ") + kinds[d[3] & 3] + ", wMaxPacketSize " +
                     std::to_string(le16(d, 4)) + ", bInterval " + std::to_string(d[6]));
            } else {
                std::string bytes;
                // substr(2) drops the "0x", leaving two digits per byte.
                for (std::uint8_t b : d) bytes += " " + hex2(b, 2).substr(2);
                line("  descriptor type " + hex2(type, 2) + ", " + std::to_string(len) + " bytes:" + bytes);
            }
            i += len;
        }
    }
    for (const StringRead& r : strings)
        line("string " + std::to_string(r.index) + ": " + (r.status == UsbStatus::Ok ? "\"" + r.text + "\"" : usbStatusName(r.status)));
    for (const std::string& r : stalled) line("stalled: " + r);
    if (configured)
        line("configured: configuration " + std::to_string(configuration.size() > 5 ? configuration[5] : 1));
    else
        line("not configured: " + failure);
    return s;
}

// ---------------------------------------------------------------- synchronous forms

template <class R, class Start>
R UsbHost::runSync(Start start, Picos timeout)
{
    auto result = std::make_shared<std::optional<R>>();
    start([result](const R& r) { *result = r; });
    board_.runUntil([result] { return result->has_value(); }, timeout);
    if (result->has_value()) return **result;
    // Given up: the transfer ends here, without its callback.
    if (auto t = lastTransfer_.lock()) t->finished = true;
    R r{};
    return r;
}

ControlResult UsbHost::controlSync(const SetupPacket& s, std::vector<std::uint8_t> out, Picos timeout)
{
    return runSync<ControlResult>([&](auto done) { control(s, std::move(out), done); }, timeout);
}

DataResult UsbHost::inSync(unsigned ep, std::size_t maxLength, Picos timeout)
{
    return runSync<DataResult>([&](auto done) { in(ep, maxLength, done); }, timeout);
}

DataResult UsbHost::interruptInSync(unsigned ep, std::size_t maxLength, unsigned intervalFrames, Picos timeout)
{
    return runSync<DataResult>([&](auto done) { interruptIn(ep, maxLength, intervalFrames, done); }, timeout);
}

DataResult UsbHost::outSync(unsigned ep, std::vector<std::uint8_t> data, bool zeroLengthPacket, Picos timeout)
{
    return runSync<DataResult>([&](auto done) { out(ep, std::move(data), zeroLengthPacket, done); }, timeout);
}

Enumeration UsbHost::enumerateSync(Picos timeout)
{
    Enumeration e = runSync<Enumeration>([&](auto done) { enumerate(done); }, timeout);
    // A run that timed out returns an empty result, without even a failure text, so one is
    // supplied here.
    if (!e.configured && e.failure.empty()) e.failure = "time-out";
    return e;
}

void UsbHost::resetSync()
{
    auto finished = std::make_shared<bool>(false);
    reset([finished] { *finished = true; });
    // A reset takes 20 ms of simulated time, so the one-second limit leaves ample room.
    board_.runUntil([finished] { return *finished; }, kPicosPerSecond);
}

// Must be called before another transfer starts, since only the latest one is remembered. If that
// one is already gone, the handle is empty and active() returns false.
UsbHost::Pending UsbHost::lastStarted() const
{
    Pending p;
    p.transfer_ = lastTransfer_.lock();
    return p;
}

// Neither the transfer's callback nor any further transaction follows. The event still queued
// finds the flag and returns, and toggles already advanced stay as they are.
void UsbHost::Pending::cancel()
{
    if (auto t = std::static_pointer_cast<Transfer>(transfer_.lock())) t->finished = true;
}

bool UsbHost::Pending::active() const
{
    auto t = std::static_pointer_cast<Transfer>(transfer_.lock());
    return t && !t->finished;
}

}  // namespace kv32
