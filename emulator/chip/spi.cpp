// SPI controller 0 and its DMA channels.
//
// Modelled: master mode with a fixed peripheral select. The controller is
// enabled and disabled by the control register (a software reset clears the
// mode, the chip-select registers, the mask and the flags, disables the
// controller and stops a transfer; the DMA registers are the DMA channel's and
// stay). The chip select comes from the mode register's field: with PCSDEC 0
// the lowest 0 of bits 16-19 selects chip select 0 to 3 (1111: none); with
// PCSDEC 1 the field's value, of which only 0 to 3 reach a device.
//
// Transfers: while the controller is enabled in master mode, its peripheral
// clock runs and the transmit DMA is enabled with bytes to send (current or
// next counter), the controller asserts the selected chip select and sends a
// burst: every byte of the current transmit buffer, then of the next one,
// each exchanged with the device on that chip select (nothing there: the data
// line's pull-up gives 0xFF; loopback (LLB) gives the byte sent). The
// receiver stores each byte received at the receive pointer while its DMA is
// enabled and a receive counter is left (current, then next); a byte it does
// not take stays in RDR with RDRF, and one received while RDRF is still set
// raises OVRES. When the transmitter runs dry the chip select is released,
// which ends the device's command. Timing, from the selected chip-select
// register and the master clock: the delay before the first clock edge
// (DLYBS master clock cycles; 0 gives half a serial clock period), then per
// transfer (8 + BITS) serial clock periods of SCBR master clock cycles and
// DLYBCT x 32 master clock cycles between consecutive transfers. SCBR 0
// sends nothing. Clock polarity and phase change nothing here.
//
// We choose: the bytes move in bulk, at the scheduled end of the burst, in one
// DMA access per buffer; a register read, a clock change or a DMA disable
// during a burst first exchanges the bytes done by then, so pointers and
// counters read back as they would be between two transfers. A current counter
// that reaches 0 takes the next pointer and counter (the next counter becomes
// 0). The DMA flags follow the counters: ENDRX receive counter 0, RXBUFF both
// receive counters 0, ENDTX transmit counter 0, TXBUFE both transmit counters 0.
// TDRE and TXEMPTY are set while the controller is enabled and no burst is
// under way. MODF and OVRES are cleared by reading the status, RDRF by reading
// RDR. The interrupt line is (status AND mask) != 0.
//
// Mode fault: with detection on (MODFDIS 0) in master mode, a low level driven
// onto chip select 0 from outside (driveModeFaultInput) sets MODF and disables
// the controller, stopping a burst; nothing on the board drives it.
//
// The peripheral clock: a burst stops while it is off (the bytes done by then
// are exchanged) and goes on where it stopped when it is switched on again; a
// burst starts only while it runs. The registers stay accessible.
//
// A DMA access that no memory answers stops the run with the address.
//
// Not modelled: slave mode, variable peripheral select (PS 1 is taken as
// fixed), TDR writes outside DMA (reported as not modelled), chip-select
// hold after the last transfer (CSAAT), the delay between chip selects
// (DLYBCS: stored only).
#include "chip/spi.hpp"

#include <algorithm>

namespace kv32 {

namespace {

std::string hex32(std::uint32_t v)
{
    static const char* digits = "0123456789ABCDEF";
    std::string s = "0x";
    for (int i = 7; i >= 0; --i) s += digits[(v >> (4 * i)) & 0xF];
    return s;
}

}  // namespace

Spi::Spi(Scheduler& sched, IrqLine irq, Wiring wiring)
    : Peripheral(kSize), sched_(sched), irq_(std::move(irq)), wiring_(std::move(wiring))
{
    reset();
}

Spi::~Spi() { sched_.cancel(event_); }

void Spi::reset()
{
    stopBurst();
    enabled_ = false;
    mr_ = 0;
    imr_ = 0;
    rdr_ = 0;
    csr_ = {};
    rdrf_ = modf_ = ovres_ = false;
    updateIrq();
}

int Spi::selectedChipSelect() const
{
    std::uint32_t pcs = (mr_ & kMrPcs) >> kMrPcsShift;
    if (mr_ & kMrDecode) return pcs <= 3 ? static_cast<int>(pcs) : -1;
    for (int n = 0; n < 4; ++n)
        if (!(pcs & (1u << n))) return n;
    return -1;
}

Picos Spi::byteTime(unsigned cs) const
{
    std::uint64_t mck = clock().hz;
    std::uint32_t scbr = (csr_[cs] >> kCsrScbrShift) & 0xFF;
    std::uint32_t bits = 8 + ((csr_[cs] >> kCsrBitsShift) & 0xF);
    if (mck == 0 || scbr == 0) return kNever;
    return picosForCycles(std::uint64_t{bits} * scbr, mck);
}

Picos Spi::gapTime(unsigned cs) const
{
    std::uint64_t mck = clock().hz;
    return picosForCycles(std::uint64_t{32} * (csr_[cs] >> kCsrDlybctShift), mck);
}

Picos Spi::setupTime(unsigned cs) const
{
    std::uint64_t mck = clock().hz;
    std::uint32_t dlybs = (csr_[cs] >> kCsrDlybsShift) & 0xFF;
    std::uint32_t scbr = (csr_[cs] >> kCsrScbrShift) & 0xFF;
    if (dlybs == 0) return picosForCycles(scbr, 2 * mck);
    return picosForCycles(dlybs, mck);
}

Picos Spi::burstTime(unsigned cs, std::uint32_t bytes) const
{
    Picos b = byteTime(cs);
    if (b == kNever || bytes == 0) return kNever;
    return setupTime(cs) + bytes * b + (bytes - 1) * gapTime(cs);
}

std::uint32_t Spi::status() const
{
    std::uint32_t s = 0;
    if (rdrf_) s |= kSrRdrFull;
    if (enabled_ && !active_) s |= kSrTdrEmpty | kSrTxEmpty;
    if (modf_) s |= kSrModeFault;
    if (ovres_) s |= kSrOverrun;
    if (dma_.rx.counter == 0) s |= kSrEndRx;
    if (dma_.tx.counter == 0) s |= kSrEndTx;
    if (dma_.rx.left() == 0) s |= kSrRxBufferFull;
    if (dma_.tx.left() == 0) s |= kSrTxBufferEmpty;
    if (enabled_) s |= kSrEnabled;
    return s;
}

void Spi::updateIrq()
{
    bool up = (status() & imr_) != 0;
    if (up != lineUp_) {
        lineUp_ = up;
        if (irq_) irq_(up);
    }
}

bool Spi::read(std::uint32_t offset, std::uint32_t& value)
{
    if (active_) advance(sched_.now());
    switch (offset) {
    case MR: value = mr_; return true;
    case RDR:
        value = rdr_;
        rdrf_ = false;
        updateIrq();
        return true;
    case SR:
        value = status();
        modf_ = ovres_ = false;
        updateIrq();
        return true;
    case IMR: value = imr_; return true;
    case CSR0: case CSR0 + 4: case CSR0 + 8: case CSR0 + 12: value = csr_[(offset - CSR0) / 4]; return true;
    default: return dma_.read(offset, value);
    }
}

bool Spi::write(std::uint32_t offset, std::uint32_t value)
{
    if (active_) advance(sched_.now());
    switch (offset) {
    case CR:
        if (value & kCrSoftwareReset) {
            reset();
            return true;
        }
        if (value & kCrDisable) {
            stopBurst();
            enabled_ = false;
        } else if (value & kCrEnable) {
            enabled_ = true;
        }
        break;
    case MR: mr_ = value; break;
    case IER: imr_ |= value & kSrInterrupts; break;
    case IDR: imr_ &= ~value; break;
    case CSR0: case CSR0 + 4: case CSR0 + 8: case CSR0 + 12: csr_[(offset - CSR0) / 4] = value; break;
    default:
        // The DMA channel's registers. The transmitter switched off ends the
        // burst (the bytes done by now were exchanged above); counters and
        // an enable take effect below, when the burst is planned again or
        // starts.
        if (!dma_.write(offset, value)) return false;
        if (offset == DmaChannel::PTCR && (value & DmaChannel::TXTDIS)) stopBurst();
        break;
    }
    if (active_) schedule();  // timing or counters may have changed
    maybeStart();
    updateIrq();
    return true;
}

Picos Spi::stableUntil(std::uint32_t offset) const
{
    if (!active_) return kNever;
    (void)offset;
    return firstByteEnd_;
}

void Spi::clockChanged()
{
    bool clocked = clock().on;
    Picos now = sched_.now();
    if (active_ && paused_ && clocked) {
        // The burst goes on where it stopped.
        paused_ = false;
        firstByteEnd_ = now + pausedLeft_;
        schedule();
    } else if (active_ && !paused_) {
        advance(now);
        if (active_ && !clocked) {
            paused_ = true;
            pausedLeft_ = firstByteEnd_ - now;
            sched_.cancel(event_);
        } else if (active_) {
            // A new master clock: the transfer under way ends as planned, the
            // others take the new rate.
            unsigned timing = cs_ < 0 ? 0 : static_cast<unsigned>(cs_);
            Picos b = byteTime(timing);
            if (b != kNever) perByte_ = b + gapTime(timing);
            schedule();
        }
    }
    maybeStart();
    updateIrq();
}

void Spi::driveModeFaultInput()
{
    if (!(mr_ & kMrMaster) || (mr_ & kMrModeFaultOff)) return;
    if (active_) advance(sched_.now());
    modf_ = true;
    stopBurst();
    enabled_ = false;
    updateIrq();
}

void Spi::maybeStart()
{
    if (active_ || !enabled_ || !(mr_ & kMrMaster) || !dma_.tx.on || dma_.tx.left() == 0) return;
    if (!clock().on) return;
    int cs = selectedChipSelect();
    unsigned timing = cs < 0 ? 0 : static_cast<unsigned>(cs);
    Picos b = byteTime(timing);
    if (b == kNever) return;
    active_ = true;
    cs_ = cs;
    perByte_ = b + gapTime(timing);
    Picos now = sched_.now();
    firstByteEnd_ = now + setupTime(timing) + b;
    if (cs_ >= 0 && devices_[cs_]) devices_[cs_]->select(now);
    schedule();
}

void Spi::schedule()
{
    sched_.cancel(event_);
    if (paused_) return;
    std::uint32_t left = dma_.tx.left();
    if (left == 0) {
        finish();
        return;
    }
    Picos end = firstByteEnd_ + (left - 1) * perByte_;
    event_ = sched_.at(std::max(end, sched_.now()), [this] {
        advance(sched_.now());
        updateIrq();
    });
}

void Spi::advance(Picos to)
{
    if (!active_ || paused_ || to < firstByteEnd_) return;
    std::uint64_t done = 1 + (to - firstByteEnd_) / perByte_;
    std::uint32_t left = dma_.tx.left();
    std::uint32_t count = static_cast<std::uint32_t>(std::min<std::uint64_t>(done, left));
    firstByteEnd_ += count * perByte_;
    if (!exchange(count)) return;
    if (dma_.tx.left() == 0) finish();
}

// Sends `count` bytes from the transmit buffers and stores what comes back.
bool Spi::exchange(std::uint32_t count)
{
    tx_.resize(count);
    // Transmit side: the current buffer, then the next one (`count` is no
    // more than both hold).
    DmaChannel::Direction& txDma = dma_.tx;
    std::uint32_t got = 0;
    while (got < count) {
        txDma.reload();
        std::uint32_t n = std::min(txDma.counter, count - got);
        if (!wiring_.readMemory || !wiring_.readMemory(txDma.pointer, tx_.data() + got, n)) {
            if (wiring_.fault) wiring_.fault("SPI0 transmit DMA read of " + std::to_string(n) + " bytes at " + hex32(txDma.pointer) + ": no memory there");
            stopBurst();
            return false;
        }
        txDma.advance(n, 1), got += n;
    }
    txDma.reload();

    rx_.resize(count);
    SpiDevice* d = cs_ >= 0 ? devices_[cs_] : nullptr;
    bool loop = (mr_ & kMrLoopback) != 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint8_t in = d ? d->exchange(tx_[i]) : 0xFF;
        rx_[i] = loop ? tx_[i] : in;
    }

    // Receive side.
    DmaChannel::Direction& rxDma = dma_.rx;
    std::uint32_t put = 0;
    while (put < count && rxDma.on && rxDma.left() != 0) {
        rxDma.reload();
        std::uint32_t n = std::min(rxDma.counter, count - put);
        if (!wiring_.writeMemory || !wiring_.writeMemory(rxDma.pointer, rx_.data() + put, n)) {
            if (wiring_.fault) wiring_.fault("SPI0 receive DMA write of " + std::to_string(n) + " bytes at " + hex32(rxDma.pointer) + ": no memory there");
            stopBurst();
            return false;
        }
        rxDma.advance(n, 1), put += n;
    }
    rxDma.reload();
    // What the receive DMA did not take goes through RDR.
    for (std::uint32_t i = put; i < count; ++i) {
        if (rdrf_) ovres_ = true;
        rdr_ = rx_[i];
        rdrf_ = true;
    }
    return true;
}

void Spi::finish()
{
    sched_.cancel(event_);
    active_ = false;
    paused_ = false;
    if (cs_ >= 0 && devices_[cs_]) devices_[cs_]->deselect(sched_.now());
    cs_ = -1;
}

void Spi::stopBurst()
{
    if (!active_) return;
    finish();
}

}  // namespace kv32
