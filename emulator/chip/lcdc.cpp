/*
 * Frames are not run one by one: catchUp() works out from the elapsed time which frame start came
 * last and latches the base address for it. It relies on the base address and the period having
 * held since the previous call, so it has to run before either changes. Scheduler events are used
 * just to tell a listener about a buffer switch, and they go through the same catch-up.
 */
#include "chip/lcdc.hpp"

namespace kv32 {

Lcdc::Lcdc(Scheduler& sched, Wiring wiring) : Peripheral(kSize), sched_(sched), wiring_(std::move(wiring)) {}

// The event captures this object, so it must not outlive it.
Lcdc::~Lcdc() { sched_.cancel(switchEvent_); }

Picos Lcdc::framePeriod() const
{
    std::uint64_t master = clock().hz;
    if (master == 0) return kNever;
    // Fields kept as value - 1 get the 1 back, while vfp and vbp are used as they stand. For 240 x
    // 320 with all timing fields 0 and a divider of 7, a frame is 243 x 321 x 2 x 8 = 1248048
    // master cycles, about 12.5 ms at 100 MHz.
    std::uint64_t width = (frmcfg_ >> 21) + 1, height = (frmcfg_ & 0x7FF) + 1;
    std::uint64_t hbp = (tim2_ & 0xFF) + 1, hpw = ((tim2_ >> 8) & 0x3F) + 1, hfp = (tim2_ >> 24) + 1;
    std::uint64_t vfp = tim1_ & 0xFF, vbp = (tim1_ >> 8) & 0xFF, vpw = ((tim1_ >> 16) & 0x3F) + 1;
    std::uint64_t masterCycles = (width + hbp + hpw + hfp) * (height + vfp + vbp + vpw) * 2 * ((con1_ >> kCon1DividerShift) + 1);
    // Above about 18 million cycles the product in picoseconds no longer fits 64 bits.
    unsigned __int128 p = static_cast<unsigned __int128>(masterCycles) * kPicosPerSecond / master;
    // At least 1, because catchUp() divides by the period.
    return p == 0 ? 1 : static_cast<Picos>(p);
}

void Lcdc::catchUp()
{
    if (!(dmacon_ & kDmaconEnable)) return;
    Picos period = period_;
    Picos now = sched_.now();
    if (period == kNever || now - lastStart_ < period) return;
    // Moves on by whole periods to keep the phase: with a start at 100, a period of 10 and now at
    // 137, the last start becomes 130.
    lastStart_ += (now - lastStart_) / period * period;
    shown_ = dmabaddr_;  // unchanged since the last access, so its value at that start
}

void Lcdc::rebase()
{
    catchUp();  // up to now with the old period: the frame under way keeps its start
    period_ = framePeriod();
}

std::uint32_t Lcdc::shownAddress()
{
    catchUp();
    return shown_;
}

void Lcdc::onFrameBufferSwitch(std::function<void(std::uint32_t)> f)
{
    onSwitch_ = std::move(f);
    // A new listener is told the current buffer even if the previous one already knew it.
    told_.reset();
    if (onSwitch_ && (dmacon_ & kDmaconEnable)) watchSwitch(sched_.now());
}

void Lcdc::watchSwitch(Picos at)
{
    // One event at most is pending; a later request replaces it.
    sched_.cancel(switchEvent_);
    switchEvent_ = sched_.at(at, [this] { tellSwitch(); });
}

void Lcdc::tellSwitch()
{
    catchUp();
    if (!(dmacon_ & kDmaconEnable)) return;
    // An empty told_ differs from every address, so the first frame is reported even at address 0.
    if (shown_ != told_) {
        told_ = shown_;
        onSwitch_(shown_);
    }
    // A base address not yet taken (the period changed since the event was
    // set): look again at the next frame start.
    if (dmabaddr_ != shown_ && period_ != kNever) watchSwitch(lastStart_ + period_);
}

bool Lcdc::read(std::uint32_t offset, std::uint32_t& value)
{
    catchUp();
    switch (offset) {
    case DMABADDR: value = dmabaddr_; return true;
    case DMAFRMCFG: value = dmafrmcfg_; return true;
    case DMACON: value = dmacon_; return true;
    case CON1: value = con1_; return true;
    case CON2: value = con2_; return true;
    case TIM1: value = tim1_; return true;
    case TIM2: value = tim2_; return true;
    case FRMCFG: value = frmcfg_; return true;
    case FIFO: value = fifo_; return true;
    case PWRCON: value = pwrcon_; return true;
    case CTRSTCON: value = ctrstcon_; return true;
    case CTRSTVAL: value = ctrstval_; return true;
    default: return false;
    }
}

bool Lcdc::write(std::uint32_t offset, std::uint32_t value)
{
    bool ok = store(offset, value);
    // Comes after store(), whose catchUp() must still count the elapsed frames with the old
    // period.
    period_ = framePeriod();
    if (onSwitch_ && (dmacon_ & kDmaconEnable) && (offset == DMABADDR || offset == DMACON)) {
        if (lastStart_ == sched_.now() && shown_ == dmabaddr_)
            watchSwitch(lastStart_);  // the first frame starts now
        else if (dmabaddr_ != shown_ && period_ != kNever)
            watchSwitch(lastStart_ + period_);
    }
    return ok;
}

bool Lcdc::store(std::uint32_t offset, std::uint32_t value)
{
    catchUp();
    switch (offset) {
    case DMABADDR: dmabaddr_ = value; return true;
    case DMAFRMCFG: dmafrmcfg_ = value; return true;
    case DMACON:
        // Only the step from off to on restarts the frames; writing the enable bit again leaves
        // their phase alone.
        if ((value & kDmaconEnable) && !(dmacon_ & kDmaconEnable)) {
            lastStart_ = sched_.now();  // the first frame starts now
            shown_ = dmabaddr_;
        }
        dmacon_ = value;
        return true;
    case CON1: con1_ = value; return true;
    case CON2: con2_ = value; return true;
    case TIM1: tim1_ = value; return true;
    case TIM2: tim2_ = value; return true;
    case FRMCFG: frmcfg_ = value; return true;
    case FIFO: fifo_ = value; return true;
    case PWRCON: pwrcon_ = value; return true;
    case CTRSTCON: ctrstcon_ = value; return true;
    case CTRSTVAL: ctrstval_ = value; return true;
    default: return false;
    }
}

std::vector<std::uint8_t> Lcdc::picture()
{
    catchUp();
    std::vector<std::uint8_t> out(std::size_t{kPanelWidth} * kPanelHeight * 3, 0);
    bool showing = (dmacon_ & kDmaconEnable) && (pwrcon_ & kPwrconPowerOn) && (con2_ & kCon2PixelSize) == kCon2PixelSize24 &&
                   clock().on;
    if (!showing || !wiring_.readMemory) return out;
    std::uint64_t width = (frmcfg_ >> 21) + 1, height = (frmcfg_ & 0x7FF) + 1;
    std::uint64_t frameBytes = std::uint64_t{dmafrmcfg_ & kDmafrmcfgFrameSize} * 4;
    for (std::uint64_t y = 0; y < height && y < kPanelHeight; ++y)
        for (std::uint64_t x = 0; x < width && x < kPanelWidth; ++x) {
            // Lines in memory are `width` pixels apart, lines in the output kPanelWidth: a wider
            // frame is cut at the right, a narrower one leaves black there. At width 240, pixel
            // (5, 2) lies at (480 + 5) x 3 = 1455.
            std::uint64_t at = (y * width + x) * 3;
            // A pixel needs all three bytes inside the frame: of 400 bytes, the one at 396 is
            // drawn and the one at 399 stays black.
            if (at + 3 > frameBytes) continue;
            std::uint8_t px[3];
            // Read pixel by pixel, so a refused read blackens that pixel alone.
            if (!wiring_.readMemory(static_cast<std::uint32_t>(shown_ + at), px, 3)) continue;
            std::uint8_t* o = &out[(y * kPanelWidth + x) * 3];
            o[0] = px[0], o[1] = px[1], o[2] = px[2];
        }
    return out;
}

}  // namespace kv32
