/*
 * Firmware register accesses and host bus calls meet in the state of each endpoint. OUT and SETUP
 * packets land in a bank that readFifo() drains, while IN bytes collect in fill, move to ready
 * when the firmware hands them over and leave through in(). Bus transactions call activity()
 * first, which on an attached port wakes it and restarts the idle timer, and then ask answers()
 * whether to reply. The interrupt status is rebuilt on demand from endpoint flags and events_, so
 * code that changes either, or the mask, must end in update() to drive the line again.
 */
#include "chip/udp.hpp"

#include <algorithm>

namespace kv32 {

namespace {
// Any of these flags raises the endpoint's bit in the interrupt status. Transmit packet ready is
// absent because csrValue() derives it from the ready queue.
constexpr std::uint32_t kFlagBits = Udp::kCsrTxComplete | Udp::kCsrRxDataBank0 | Udp::kCsrRxSetup | Udp::kCsrStallSent | Udp::kCsrRxDataBank1;
constexpr std::uint32_t kPlainBits = Udp::kCsrForceStall | Udp::kCsrDirection | (7u << 8) | Udp::kCsrEndpointEnable;
// Only these bits can be cleared through ICR; the endpoint bits 0-5 fall when the flags in the CSR
// are cleared.
constexpr std::uint32_t kEventBits = Udp::kIsrSuspend | Udp::kIsrResume | (1u << 10) | Udp::kIsrStartOfFrame | Udp::kIsrEndOfBusReset | Udp::kIsrWakeUp;
constexpr std::uint32_t kInterruptBits = 0x3F | kEventBits;
constexpr std::size_t kMaxFifo = 1023;
constexpr std::uint64_t kUsbHz = 48'000'000;
const Picos kIdleToSuspend = picosFromSeconds(3e-3);
const Picos kPacketReadyDelay = picosFromSeconds(1e-6);
constexpr std::uint32_t kEsr = 1u << 2;

unsigned typeOf(std::uint32_t csr) { return (csr >> 8) & 7; }
}  // namespace

Udp::Udp(Scheduler& sched, IrqLine irq)
    : Peripheral(kSize), sched_(sched), irq_(std::move(irq))
{
    txvc_ = kTxvcDisable;  // transceiver off until the firmware enables it
}

Udp::~Udp() { sched_.cancel(idleEvent_); }

// ---------------------------------------------------------------- registers

std::uint32_t Udp::csrValue(unsigned n) const
{
    const Endpoint& e = ep_[n];
    std::uint32_t v = e.csr & (kFlagBits | kPlainBits);
    if (!e.ready.empty()) v |= kCsrTxPacketReady;
    // Bit 2 of the type marks an IN endpoint, so a control endpoint (type 0) reports outToggle.
    bool in = (typeOf(e.csr) & 4) != 0;
    if ((in ? e.inToggle : e.outToggle) & 1) v |= kCsrDataToggle;
    std::size_t count = 0;
    // setup() fills bank 0 without marking it full, so the count of a waiting SETUP is given here.
    // The count is the size of the whole packet and does not shrink as bytes are read.
    if (e.csr & kCsrRxSetup)
        count = 8;
    else if (e.bankFull[e.cpuBank])
        count = e.bank[e.cpuBank].size();
    v |= static_cast<std::uint32_t>(std::min<std::size_t>(count, 0x7FF)) << 16;
    return v;
}

std::uint32_t Udp::isr() const
{
    std::uint32_t s = events_;
    for (unsigned n = 0; n < kEndpoints; ++n)
        if (ep_[n].csr & kFlagBits) s |= 1u << n;
    return s;
}

void Udp::update() { irq_((isr() & (imr_ | kIsrEndOfBusReset)) != 0); }

void Udp::writeCsr(unsigned n, std::uint32_t value)
{
    Endpoint& e = ep_[n];
    // Flags are cleared by writing 0 and kept by writing 1.
    for (std::uint32_t bit : {kCsrTxComplete, kCsrRxSetup, kCsrStallSent})
        if (!(value & bit)) e.csr &= ~bit;
    for (unsigned b = 0; b < 2; ++b) {
        std::uint32_t bit = b == 0 ? kCsrRxDataBank0 : kCsrRxDataBank1;
        // A bank is released only if its flag was set, so writing 0 to a clear flag neither
        // empties a bank nor moves cpuBank. On a dual-bank endpoint, releasing bank 0 turns the
        // firmware to bank 1, and the reverse.
        if (!(value & bit) && (e.csr & bit)) {
            e.csr &= ~bit;
            e.bankFull[b] = false;
            e.bank[b].clear();
            e.readPos[b] = 0;
            if (dualBank(n)) e.cpuBank = 1 - b;
        }
    }
    // Transmit packet ready: a write of 1 while it reads 0 hands the bytes
    // written since to the port; a write of 0 takes nothing back.
    if ((value & kCsrTxPacketReady) && e.ready.empty()) {
        // With no bytes written this queues a zero-length packet. The test above keeps at most one
        // packet queued; bytes written meanwhile stay in fill for the next one.
        e.ready.push_back(std::move(e.fill));
        // A moved-from vector has an unspecified content, so it is emptied explicitly.
        e.fill.clear();
        e.readyAt = sched_.now() + kPacketReadyDelay;
    }
    // The plain bits are replaced as a group: a write meant for one flag must carry their current
    // values too.
    e.csr = (e.csr & ~kPlainBits) | (value & kPlainBits);
    update();
}

// Reading past the end of a packet gives 0. Reading the last byte does not free the bank; that
// takes a CSR write clearing its flag.
std::uint32_t Udp::readFifo(unsigned n)
{
    Endpoint& e = ep_[n];
    if (e.csr & kCsrRxSetup) {
        // The SETUP packet waits in bank 0.
        std::size_t& pos = e.readPos[0];
        return pos < e.bank[0].size() ? e.bank[0][pos++] : 0;
    }
    unsigned b = e.cpuBank;
    if (!e.bankFull[b]) return 0;
    std::size_t& pos = e.readPos[b];
    return pos < e.bank[b].size() ? e.bank[b][pos++] : 0;
}

void Udp::writeFifo(unsigned n, std::uint8_t byte)
{
    Endpoint& e = ep_[n];
    // Bytes beyond 1023 are dropped without an error.
    if (e.fill.size() < kMaxFifo) e.fill.push_back(byte);
}

// Leaves the plain bits and the packet-sent, SETUP and stall-sent flags alone, so a caller that
// wants them gone clears them itself. It does not call update() either; the callers do so
// afterwards.
void Udp::resetFifo(unsigned n)
{
    Endpoint& e = ep_[n];
    e.fill.clear();
    e.ready.clear();
    for (unsigned b = 0; b < 2; ++b) {
        e.bank[b].clear();
        e.bankFull[b] = false;
        e.readPos[b] = 0;
    }
    // The bank flags fall together with the banks, or they would announce packets that are no
    // longer there.
    e.csr &= ~(kCsrRxDataBank0 | kCsrRxDataBank1);
    e.cpuBank = e.hostBank = 0;
    e.inToggle = e.outToggle = 0;
}

bool Udp::read(std::uint32_t offset, std::uint32_t& value)
{
    if (offset >= CSR0 && offset < CSR0 + 4 * kEndpoints) {
        value = csrValue((offset - CSR0) / 4);
        return true;
    }
    if (offset >= FDR0 && offset < FDR0 + 4 * kEndpoints) {
        value = readFifo((offset - FDR0) / 4);
        update();
        return true;
    }
    switch (offset) {
    case FRM_NUM: value = frame_ & 0x7FF; return true;
    case GLB_STAT: value = glbStat_; return true;
    case FADDR: value = faddr_; return true;
    case IMR: value = imr_ | kIsrEndOfBusReset; return true;
    case ISR: value = isr(); return true;
    case RST_EP: value = rstEp_; return true;
    case TXVC: value = txvc_; return true;
    default: return false;
    }
}

bool Udp::write(std::uint32_t offset, std::uint32_t value)
{
    if (offset >= CSR0 && offset < CSR0 + 4 * kEndpoints) {
        writeCsr((offset - CSR0) / 4, value);
        return true;
    }
    if (offset >= FDR0 && offset < FDR0 + 4 * kEndpoints) {
        writeFifo((offset - FDR0) / 4, static_cast<std::uint8_t>(value));
        return true;
    }
    switch (offset) {
    case GLB_STAT: {
        bool wasEsr = glbStat_ & kEsr;
        glbStat_ = value & 0x1F;
        // Acts on the change from 0 to 1 only: writing the bit again while it is set signals
        // nothing more.
        if (!wasEsr && (glbStat_ & kEsr) && suspended_ && onRemoteWakeUp) onRemoteWakeUp();
        return true;
    }
    case FADDR: faddr_ = value & 0x17F; return true;
    case IER: imr_ |= value & kInterruptBits; update(); return true;
    case IDR: imr_ &= ~value; update(); return true;
    case ICR: events_ &= ~(value & kEventBits); update(); return true;
    case RST_EP:
        // The written value reads back, but the reset happens once, at the write; a bit left set
        // does not hold its endpoint in reset.
        rstEp_ = value & 0x3F;
        for (unsigned n = 0; n < kEndpoints; ++n)
            if (rstEp_ & (1u << n)) resetFifo(n);
        update();
        return true;
    case TXVC: txvc_ = value & 0x300; return true;
    default: return false;
    }
}

// ---------------------------------------------------------------- bus side

void Udp::setVbus(bool present)
{
    bool was = attached();
    vbus_ = present;
    // Listeners hear only changes of the combined state: VBus arriving while the pull-up is off
    // notifies nobody.
    if (was != attached())
        for (auto& f : attachListeners_) f(attached());
    if (!attached()) {
        suspended_ = true;
        sched_.cancel(idleEvent_);
    }
}

void Udp::setPullUp(bool on)
{
    bool was = attached();
    pullUp_ = on;
    if (!attached()) {
        // A detached port counts as suspended, so the first bus activity after attaching raises
        // wake-up.
        suspended_ = true;
        sched_.cancel(idleEvent_);
    }
    if (was != attached())
        for (auto& f : attachListeners_) f(attached());
}

void Udp::armIdleTimer()
{
    // Replacing the pending event makes the 3 ms run from the latest activity.
    sched_.cancel(idleEvent_);
    idleEvent_ = sched_.after(kIdleToSuspend, [this] {
        if (!attached() || suspended_) return;
        suspended_ = true;
        events_ |= kIsrSuspend;
        update();
    });
}

void Udp::activity()
{
    if (!attached()) return;
    if (suspended_) {
        suspended_ = false;
        events_ |= kIsrWakeUp;
    }
    armIdleTimer();
    update();
}

void Udp::busResetBegin()
{
    if (!attached()) return;
    activity();
    sched_.cancel(idleEvent_);  // a bus held in reset is not idle
}

void Udp::busReset()
{
    if (!attached()) return;
    // Restarts the idle timer that busResetBegin() cancelled, so the idle time counts from the
    // release of the reset.
    activity();
    for (unsigned n = 0; n < kEndpoints; ++n) {
        resetFifo(n);
        ep_[n].csr = 0;
    }
    faddr_ = 0x100;
    glbStat_ = 0;
    events_ |= kIsrEndOfBusReset;
    update();
}

void Udp::startOfFrame(unsigned frame)
{
    if (!attached()) return;
    frame_ = frame;
    events_ |= kIsrStartOfFrame;
    // Also calls update(), which carries the start-of-frame event to the interrupt line.
    activity();
}

void Udp::resumeSignal()
{
    if (!attached()) return;
    // Tested before activity(), which clears suspended_.
    if (suspended_) events_ |= kIsrResume;
    activity();
}

bool Udp::answers(std::uint8_t address, unsigned ep) const
{
    if (!attached() || ep >= kEndpoints) return false;
    if (!clock().on || !clock().systemOn) return false;
    std::uint64_t usb = clock().systemHz;
    // The margin is 48,000,000 / 400 = 120,000 Hz, so 47.88 to 48.12 MHz is accepted, limits
    // included.
    if (usb < kUsbHz - kUsbHz / 400 || usb > kUsbHz + kUsbHz / 400) return false;  // 48 MHz +-0.25 %
    if (!transceiverEnabled() || !functionEnabled() || this->address() != address) return false;
    return (ep_[ep].csr & kCsrEndpointEnable) != 0;
}

Handshake Udp::setup(std::uint8_t address, unsigned n, const std::uint8_t (&packet)[8])
{
    activity();
    if (!answers(address, n) || typeOf(ep_[n].csr) != 0) return Handshake::Timeout;
    Endpoint& e = ep_[n];
    // The SETUP ends the control transfer in progress: its packets still in
    // the FIFO, the host's status packet and the packet-sent flag of its
    // last IN packet go, so the firmware never serves an event of the old
    // transfer after the FIFO has been emptied for the new one.
    resetFifo(n);
    e.csr &= ~kCsrTxComplete;
    e.bank[0].assign(packet, packet + 8);
    e.readPos[0] = 0;
    e.csr |= kCsrRxSetup;
    // Must follow resetFifo(), which sets both toggles to 0. The packet after a SETUP carries
    // DATA1 in either direction.
    e.inToggle = e.outToggle = 1;
    update();
    return Handshake::Ack;
}

Handshake Udp::out(std::uint8_t address, unsigned n, unsigned toggle, const std::uint8_t* data, std::size_t size)
{
    activity();
    if (!answers(address, n)) return Handshake::Timeout;
    Endpoint& e = ep_[n];
    if (e.csr & kCsrForceStall) {
        e.csr |= kCsrStallSent;
        update();
        return Handshake::Stall;
    }
    // If outToggle is 0, a DATA0 packet is stored and outToggle becomes 1; the same packet sent
    // again is acknowledged but not stored twice. This comes before the bank test, so a repeat is
    // acknowledged even when the bank is full.
    if ((toggle & 1) != e.outToggle) return Handshake::Ack;  // a repeat of a packet already taken
    unsigned b = e.hostBank;
    // A NAK leaves outToggle unchanged, so the host's retry with the same toggle is still taken as
    // new. A waiting SETUP blocks OUT data because its bytes occupy bank 0.
    if (e.bankFull[b] || (e.csr & kCsrRxSetup)) return Handshake::Nak;
    e.bank[b].assign(data, data + std::min(size, kMaxFifo));
    e.readPos[b] = 0;
    e.bankFull[b] = true;
    e.csr |= b == 0 ? kCsrRxDataBank0 : kCsrRxDataBank1;
    // The host moves on to the other bank, so a second packet can arrive while the firmware still
    // reads the first.
    if (dualBank(n)) e.hostBank = 1 - b;
    e.outToggle ^= 1;
    update();
    return Handshake::Ack;
}

Udp::InResult Udp::in(std::uint8_t address, unsigned n)
{
    activity();
    InResult r{Handshake::Timeout, 0, {}};
    if (!answers(address, n)) return r;
    Endpoint& e = ep_[n];
    if (e.csr & kCsrForceStall) {
        e.csr |= kCsrStallSent;
        update();
        r.handshake = Handshake::Stall;
        return r;
    }
    // A packet handed over less than the ready delay ago is answered with NAK, as if none were
    // queued.
    if (e.ready.empty() || sched_.now() < e.readyAt) {
        r.handshake = Handshake::Nak;
        return r;
    }
    r.data = std::move(e.ready.front());
    e.ready.pop_front();
    r.toggle = e.inToggle;
    e.inToggle ^= 1;
    e.csr |= kCsrTxComplete;
    r.handshake = Handshake::Ack;
    update();
    return r;
}

}  // namespace kv32
