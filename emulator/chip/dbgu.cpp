/*
 * Register writes, incoming bytes and one scheduled event per outgoing character all act on a
 * shared status word, and update() then drives the interrupt line from that word and the mask. An
 * outgoing byte waits in the holding register until startShift() moves it to the shifter; when its
 * character time is over, the event hands it to the sink and starts the next one waiting.
 */
#include "chip/dbgu.hpp"

namespace kv32 {

namespace {
constexpr std::uint32_t RSTRX = 1u << 2, RSTTX = 1u << 3, RXEN = 1u << 4, RXDIS = 1u << 5;
constexpr std::uint32_t TXEN = 1u << 6, TXDIS = 1u << 7, RSTSTA = 1u << 8;
constexpr std::uint32_t kPtcrRxTEn = 1u << 0, kPtcrTxTEn = 1u << 8;
}  // namespace

Dbgu::Dbgu(Scheduler& sched, Clocks& clocks, IrqLine irq)
    : Peripheral(kSize), sched_(sched), clocks_(clocks), irq_(std::move(irq)) {}

double Dbgu::bitRate() const
{
    if (brgr_ == 0) return 0;
    return static_cast<double>(clocks_.master()) / (16.0 * brgr_);
}

Picos Dbgu::characterTime() const
{
    if (brgr_ == 0 || clocks_.master() == 0) return kNever;
    // With a divisor of 26 and no parity, a character takes 16 x 26 x 10 = 4160 master cycles,
    // about 87 us at 48 MHz.
    unsigned bits = ((mr_ >> 9) & 7) == 4 ? 10 : 11;
    return picosForCycles(16ull * brgr_ * bits, clocks_.master());
}

void Dbgu::startShift()
{
    if (shifting_ || !holdingFull_) return;
    shifting_ = true;
    holdingFull_ = false;
    // Copied, as is the rate below, because the program may refill the holding register or change
    // the divisor while this character is on the line.
    std::uint8_t byte = holding_;
    if (txEnabled_) sr_ |= kSrTxReady;
    sr_ &= ~kSrTxEmpty;
    update();
    Picos t = characterTime();
    if (t == kNever) return;  // baud clock stopped: the character never leaves
    double rate = bitRate();
    shiftEvent_ = sched_.after(t, [this, byte, rate] {
        // Cleared first, because startShift() returns at once while it is set.
        shifting_ = false;
        if (sink_) sink_(byte, rate);
        if (holdingFull_) {
            startShift();
        } else if (txEnabled_) {
            sr_ |= kSrTxEmpty;
            update();
        }
    });
}

void Dbgu::receive(std::uint8_t byte)
{
    if (!rxEnabled_) return;
    if (sr_ & kSrRxReady) sr_ |= kSrOverrun;
    rhr_ = byte;
    sr_ |= kSrRxReady;
    update();
}

void Dbgu::receiveFramingError(std::uint8_t sampled)
{
    if (!rxEnabled_) return;
    receive(sampled);
    // Set after receive(), which may also have flagged an overrun; FRAME then stays until RSTSTA
    // or RSTRX.
    sr_ |= kSrFrameError;
    update();
}

bool Dbgu::read(std::uint32_t offset, std::uint32_t& value)
{
    switch (offset) {
    case MR: value = mr_; return true;
    case IMR: value = imr_; return true;
    case SR: value = sr_; return true;
    case RHR:
        value = rhr_;
        // The read itself frees the holding register; the error flags stay for the control
        // register to clear.
        sr_ &= ~kSrRxReady;
        update();
        return true;
    case BRGR: value = brgr_; return true;
    case CIDR: value = kChipId; return true;
    case EXID: value = kChipIdExtension; return true;
    case PTSR: value = ptsr_; return true;
    default: return false;
    }
}

bool Dbgu::write(std::uint32_t offset, std::uint32_t value)
{
    switch (offset) {
    case CR:
        // Resets come before enables, so RSTRX and RXEN in one write leave the receiver on, while
        // RXDIS wins over RXEN.
        if (value & RSTRX) { rxEnabled_ = false; sr_ &= ~(kSrRxReady | kSrOverrun | kSrFrameError); }
        if (value & RSTTX) {
            txEnabled_ = false;
            // Without this the event would still deliver the dropped character.
            sched_.cancel(shiftEvent_);
            shifting_ = holdingFull_ = false;
            sr_ &= ~(kSrTxReady | kSrTxEmpty);
        }
        if (value & RSTSTA) sr_ &= ~(kSrOverrun | kSrFrameError);
        if (value & RXDIS) rxEnabled_ = false;
        else if (value & RXEN) rxEnabled_ = true;
        if (value & TXDIS) {
            txEnabled_ = false;
            sr_ &= ~(kSrTxReady | kSrTxEmpty);
        } else if ((value & TXEN) && !txEnabled_) {
            txEnabled_ = true;
            // The flags follow where bytes still stand: with one in the shifter and none waiting,
            // TXRDY rises but TXEMPTY stays low.
            if (!holdingFull_) sr_ |= kSrTxReady;
            if (!shifting_ && !holdingFull_) sr_ |= kSrTxEmpty;
        }
        update();
        return true;
    case MR: mr_ = value & 0xCE00; return true;
    case IER: imr_ |= value & (kSrRxReady | kSrTxReady | kSrOverrun | kSrFrameError | kSrTxEmpty); update(); return true;
    case IDR: imr_ &= ~value; update(); return true;
    case THR:
        if (!txEnabled_) return true;  // transmitter off: the byte is lost
        holding_ = static_cast<std::uint8_t>(value);
        holdingFull_ = true;
        // Both flags drop before startShift(), which raises TXRDY again if the shifter was idle;
        // the other way round, the port would look full.
        sr_ &= ~(kSrTxReady | kSrTxEmpty);
        startShift();
        update();
        return true;
    case BRGR: brgr_ = value & 0xFFFF; return true;
    case PTCR:
        if (value & (kPtcrRxTEn | kPtcrTxTEn)) return false;  // DMA transfers are not modelled
        ptsr_ = 0;
        return true;
    default: return false;
    }
}

}  // namespace kv32
