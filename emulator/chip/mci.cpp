// Multimedia-card interface (MCI) with its peripheral DMA channel.
// The board places it at 0xFFFA8000, interrupt source and peripheral clock 9.
//
// Commands: writing CMDR starts a command (index bits 0-5, response type
// bits 6-7: 0 none, 1 48-bit, 2 136-bit, 3 48-bit with busy; special
// command bits 8-10: 1 the 74-clock initialisation sequence; maximum
// latency bit 12; transfer command bits 16-17: 1 start data, 2 stop data;
// direction bit 18: 1 read; type bits 19-20: 0 single block, 1 multiple).
// It goes out while the interface is enabled and its peripheral clock is
// on, on the card clock master / (2 x (CLKDIV + 1)); disabling the
// interface or gating its clock stops the card clock, and everything under
// way resumes where it stopped when both are back. A command takes 48
// clocks, then 2 clocks to the response and its 48 or 136 bits; with no
// response expected 8 more clocks; unanswered, it times out after 5 clocks
// (64 with the maximum latency bit). CMDRDY rises at its end, with the
// response errors: RTOE (no answer), RDIRE (transmission bit not 0), RINDE
// (index not the command's; responses whose index field is all ones, R2 and
// R3, carry none), RCRCE (CRC7 wrong: R3 carries no CRC, so OCR responses
// raise it), RENDE (end bit 0).
// Response register: the four offsets are one queue; each read gives the
// next word (a 48-bit response: its 32-bit payload; a 136-bit one: bits
// 127-96, 95-64, 63-32, 31-0), going round again after the last.
// Data: a start-data command opens the transfer (DTIP) once its response is
// in; blocks of MR's block length then move, on 1 or 4 lines as SDCR bit 7
// says: 8 + length x 8 / lines + 18 clocks a block read, 28 + length x 8 /
// lines a block written. They move only while the interface is enabled,
// the channel of their direction is on (PTCR) with a non-zero counter and
// DMA mode (MR bit 15) is set; otherwise the card clock waits (no overrun).
// The counters count 32-bit words. The blocks of one armed count move in
// bulk when its last block is done (or, if the transfer is stopped on the
// way, the blocks done by then); BLKE rises at the end of the whole count,
// ENDRX/RXBUFF and ENDTX/TXBUFE while the counters are 0 (next counters
// chain in). A stop-data command ends the transfer as it starts and clears
// DTIP at its end; a single-block transfer ends after its block. A write
// waits for the card to release its busy line before it starts; NOTBUSY
// follows that line while the interface is enabled and keeps its last
// value while it is disabled.
// Data errors: DTOE when a read's card sends nothing, or a write's card
// stays busy, for the data time-out (DTOR: cycles x 1, 16, 128, 256, 1024,
// 4096, 65536, 1048576 card clocks); DCRCE when the card's bus width or
// block length differs from the host's (reads then deliver 0xFF bytes and
// writes are not taken) or a written block finds no card taking it.
// We choose: CMDRDY, BLKE and the error bits are cleared by the next CMDR
// write (BLKE also by writing a counter); reading SR changes nothing;
// RXRDY stays 0 and TXRDY is 1 outside a write (data move by DMA only).
// Not modelled: RDR and TDR (refused), the power-save divider, stream
// transfers, slot B (empty), the card-detect and write-protect lines.
#include "chip/mci.hpp"

#include <algorithm>
#include <cstdio>

namespace kv32 {

namespace {

constexpr std::uint32_t kCommandErrors = Mci::RINDE | Mci::RDIRE | Mci::RCRCE | Mci::RENDE | Mci::RTOE;
constexpr std::uint32_t kClearedByCommand =
    Mci::CMDRDY | Mci::BLKE | kCommandErrors | Mci::DCRCE | Mci::DTOE | Mci::OVRE | Mci::UNRE;
constexpr std::uint64_t kDtoMultipliers[8] = {1, 16, 128, 256, 1024, 4096, 65536, 1048576};

}  // namespace

Mci::Mci(Scheduler& sched, Wiring wiring, CardBusSlot& slotA)
    : Peripheral(kSize), sched_(sched), wiring_(std::move(wiring)), slotA_(slotA)
{
    reset();
}

Mci::~Mci()
{
    sched_.cancel(command_.event);
    sched_.cancel(data_.event);
    sched_.cancel(timeout_);
    sched_.cancel(busyWatch_);
}

void Mci::reset()
{
    sched_.cancel(command_.event);
    sched_.cancel(data_.event);
    cancelTimeout();
    command_ = {};
    data_ = {};
    dataKind_ = Data::None;
    blocksPlanned_ = blocksMoved_ = 0;
    pendingResponse_.reset();
    cardAsked_ = false;
    enabled_ = false;
    mr_ = dtor_ = sdcr_ = argr_ = cmdr_ = blkr_ = imr_ = 0;
    sticky_ = CMDRDY;
    dtip_ = false;
    notBusy_ = true;
    dma_ = {};
    resp_ = {};
    respWords_ = respNext_ = 0;
    timedOut_ = false;
    updateIrq();
}

CardBusCard* Mci::card() { return (sdcr_ & SDCR_SLOT) == 0 ? slotA_.card() : nullptr; }

std::uint64_t Mci::cardHz() const
{
    return clock().hz / (2 * ((mr_ & MR_CLKDIV) + 1));
}

bool Mci::clockRuns() const { return enabled_ && clock().on && cardHz() != 0; }

std::uint32_t Mci::status() const
{
    std::uint32_t s = sticky_;
    if (dtip_) s |= DTIP;
    if (dataKind_ != Data::Write || dma_.tx.counter == 0) s |= TXRDY;
    bool notBusy = notBusy_;
    if (enabled_) {
        const CardBusCard* c = const_cast<Mci*>(this)->card();
        notBusy = !(c && c->busy());
    }
    if (notBusy) s |= NOTBUSY;
    if (dma_.rx.counter == 0) s |= ENDRX;
    if (dma_.tx.counter == 0) s |= ENDTX;
    if (dma_.rx.left() == 0) s |= RXBUFF;
    if (dma_.tx.left() == 0) s |= TXBUFE;
    return s;
}

void Mci::updateIrq()
{
    if (wiring_.irq) wiring_.irq((status() & imr_) != 0);
}

// A card that ends its busy time while NOTBUSY is enabled raises the line
// then, without an access to look.
void Mci::watchBusy()
{
    CardBusCard* c = card();
    if (!c || !c->busy() || c->busyUntil() == kNever) return;
    if (sched_.pending(busyWatch_)) sched_.cancel(busyWatch_);
    busyWatch_ = sched_.at(c->busyUntil(), [this] {
        reevaluate();
    });
}

void Mci::pause(Activity& a)
{
    if (!a.running) return;
    a.done = std::min(a.total, a.done + cyclesInPicos(sched_.now() - a.since, a.hz));
    sched_.cancel(a.event);
    a.running = false;
}

void Mci::resume(Activity& a, std::function<void()> end)
{
    if (!a.active || a.running || !clockRuns()) return;
    a.running = true;
    a.since = sched_.now();
    a.hz = cardHz();
    a.event = sched_.after(picosForCycles(a.total - a.done, a.hz), std::move(end));
}

void Mci::cancelTimeout()
{
    sched_.cancel(timeout_);
    timeout_ = 0;
}

void Mci::armTimeout(Picos at)
{
    if (timedOut_ || sched_.pending(timeout_)) return;
    timeout_ = sched_.at(at, [this] {
        timedOut_ = true;
        sticky_ |= DTOE;
        updateIrq();
    });
}

std::uint64_t Mci::dataTimeoutClocks() const { return (dtor_ & 0xF) * kDtoMultipliers[(dtor_ >> 4) & 7]; }

std::uint64_t Mci::blockClocks() const
{
    std::uint64_t lines = (sdcr_ & SDCR_4BIT) ? 4 : 1;
    std::uint64_t bits = std::uint64_t{blockLength()} * 8 / lines;
    return dataKind_ == Data::Read ? 8 + bits + 18 : 28 + bits;
}

// Everything stops where it is now, then starts again as far as the state
// now lets it.
void Mci::reevaluate()
{
    pause(command_);
    pause(data_);
    settleData();
    cancelTimeout();
    if (command_.active && clockRuns() && !cardAsked_) {
        // The command goes out now: the card takes it.
        cardAsked_ = true;
        unsigned rsptyp = (cmdr_ >> CMDR_RSPTYP_SHIFT) & 3;
        unsigned spcmd = (cmdr_ >> CMDR_SPCMD_SHIFT) & 7;
        CardBusCard* c = card();
        if (spcmd == 1) {
            command_.total = 74;
        }
        else {
            pendingResponse_ = c ? c->command(commandIndex_, argr_) : std::nullopt;
            if (rsptyp == 0) {
                pendingResponse_.reset();
                command_.total = 48 + 8;
            }
            else if (!pendingResponse_) {
                command_.total = 48 + ((cmdr_ & CMDR_MAXLAT) ? 64 : 5);
            }
            else {
                command_.total = 48 + 2 + (rsptyp == 2 ? 136 : 48);
            }
        }
        watchBusy();
    }
    resume(command_, [this] { commandEnds(); });
    resumeData();
    updateIrq();
}

void Mci::startCommand(std::uint32_t cmdr)
{
    pause(command_);
    sched_.cancel(command_.event);
    cmdr_ = cmdr;
    commandIndex_ = cmdr & CMDR_INDEX;
    sticky_ &= ~kClearedByCommand;
    unsigned trcmd = (cmdr >> CMDR_TRCMD_SHIFT) & 3;
    if (trcmd == 1 || trcmd == 2) {
        // A new transfer, or the end of the one under way: what it moved so
        // far stays moved.
        pause(data_);
        settleData();
        sched_.cancel(data_.event);
        data_ = {};
        dataKind_ = Data::None;
        timedOut_ = false;
    }
    if (trcmd == 1) {
        dataKind_ = (cmdr & CMDR_TRDIR) ? Data::Read : Data::Write;
        single_ = ((cmdr >> CMDR_TRTYP_SHIFT) & 3) == 0;
        dtip_ = true;
    }
    command_ = {};
    command_.active = true;
    cardAsked_ = false;
    pendingResponse_.reset();
    reevaluate();
}

void Mci::checkResponse(const std::vector<std::uint8_t>& sent, unsigned bytes)
{
    // The host reads the bits it expects; a line the card no longer drives
    // reads high.
    std::vector<std::uint8_t> bits(sent.begin(), sent.begin() + std::min<std::size_t>(sent.size(), bytes));
    bits.resize(bytes, 0xFF);
    if (bits[0] & 0x40) sticky_ |= RDIRE;
    unsigned index = bits[0] & 0x3F;
    if (bytes == 6 && index != 0x3F && index != commandIndex_) sticky_ |= RINDE;
    std::span<const std::uint8_t> covered =
        bytes == 6 ? std::span<const std::uint8_t>(bits.data(), 5) : std::span<const std::uint8_t>(bits.data() + 1, 15);
    if (crc7(covered) != (bits.back() >> 1)) sticky_ |= RCRCE;
    if ((bits.back() & 1) == 0) sticky_ |= RENDE;
    respWords_ = bytes == 6 ? 1 : 4;
    respNext_ = 0;
    for (unsigned w = 0; w < respWords_; ++w)
        resp_[w] = (std::uint32_t{bits[1 + 4 * w]} << 24) | (std::uint32_t{bits[2 + 4 * w]} << 16) |
                   (std::uint32_t{bits[3 + 4 * w]} << 8) | bits[4 + 4 * w];
}

void Mci::commandEnds()
{
    command_.running = false;
    command_.active = false;
    unsigned rsptyp = (cmdr_ >> CMDR_RSPTYP_SHIFT) & 3;
    unsigned spcmd = (cmdr_ >> CMDR_SPCMD_SHIFT) & 7;
    if (spcmd != 1 && rsptyp != 0) {
        if (!pendingResponse_) sticky_ |= RTOE;
        else checkResponse(pendingResponse_->bits, rsptyp == 2 ? 17 : 6);
    }
    pendingResponse_.reset();
    if (((cmdr_ >> CMDR_TRCMD_SHIFT) & 3) == 2) dtip_ = false;
    sticky_ |= CMDRDY;
    reevaluate();
}

void Mci::resumeData()
{
    if (dataKind_ == Data::None || data_.running || command_.active || !clockRuns() || !(mr_ & MR_PDCMODE) ||
        blockLength() == 0)
        return;
    bool read = dataKind_ == Data::Read;
    const DmaChannel::Direction& dma = read ? dma_.rx : dma_.tx;
    if (!dma.on || dma.counter == 0) return;
    std::uint64_t bytes = std::uint64_t{dma.counter} * 4;
    std::uint64_t blocks = (bytes + blockLength() - 1) / blockLength();
    if (single_) blocks = 1;
    CardBusCard* c = card();
    Picos timeoutAt = sched_.now() + picosForCycles(dataTimeoutClocks(), cardHz());
    if (read) {
        blocks = std::min(blocks, c ? c->blocksToSend() : 0);
        if (blocks == 0) {
            // Nothing comes: the data time-out runs.
            armTimeout(timeoutAt);
            return;
        }
    }
    else if (c && c->busy()) {
        if (c->busyUntil() <= timeoutAt) watchBusy();
        else armTimeout(timeoutAt);
        return;
    }
    std::uint64_t carry = data_.done;
    data_ = {};
    data_.active = true;
    data_.total = blocks * blockClocks();
    data_.done = std::min(carry, data_.total);
    blocksPlanned_ = blocks;
    blocksMoved_ = 0;
    resume(data_, [this] { dataEnds(); });
}

void Mci::dataEnds()
{
    data_.running = false;
    data_.done = data_.total;
    reevaluate();
}

// Moves the blocks the transfer under way has completed by now; what is
// left of a block in progress is kept for when it goes on.
void Mci::settleData()
{
    if (!data_.active || data_.running) return;
    std::uint64_t per = blockClocks();
    std::uint64_t complete = std::min(blocksPlanned_, data_.done / per);
    if (complete > blocksMoved_) moveBlocks(complete - blocksMoved_);
    data_.done -= complete * per;
    data_.active = false;
    blocksPlanned_ = blocksMoved_ = 0;
}

void Mci::moveBlocks(std::uint64_t blocks)
{
    CardBusCard* c = card();
    const unsigned length = blockLength();
    const bool framed = c && c->busWidth() == ((sdcr_ & SDCR_4BIT) ? 4u : 1u) && c->blockLength() == length;
    std::vector<std::uint8_t> block((length + 3) & ~3u, 0);
    for (std::uint64_t i = 0; i < blocks && dataKind_ != Data::None; ++i) {
        blocksMoved_++;
        std::fill(block.begin(), block.end(), 0);
        if (dataKind_ == Data::Read) {
            if (!c || !c->readBlock(std::span(block.data(), length))) break;
            if (!framed) {
                std::fill(block.begin(), block.end(), 0xFF);
                sticky_ |= DCRCE;
            }
            DmaChannel::Direction& rx = dma_.rx;
            std::uint32_t words = std::min<std::uint32_t>(rx.counter, static_cast<std::uint32_t>(block.size() / 4));
            if (!wiring_.writeMemory(rx.pointer, block.data(), words * 4)) {
                if (dmaFaults_++ == 0) {
                    std::fflush(stdout);  // the console's text before it comes first
                    std::fprintf(stderr, "kv32-emu: MCI DMA write of %u bytes at 0x%08X: no memory there\n", words * 4,
                                 rx.pointer);
                }
            }
            if (words * 4 < length) sticky_ |= OVRE;
            rx.advance(words, 4);
            rx.reload();
            if (rx.counter == 0) sticky_ |= BLKE;
        }
        else {
            DmaChannel::Direction& tx = dma_.tx;
            std::uint32_t words = std::min<std::uint32_t>(tx.counter, static_cast<std::uint32_t>(block.size() / 4));
            if (!wiring_.readMemory(tx.pointer, block.data(), words * 4)) {
                if (dmaFaults_++ == 0) {
                    std::fflush(stdout);  // the console's text before it comes first
                    std::fprintf(stderr, "kv32-emu: MCI DMA read of %u bytes at 0x%08X: no memory there\n", words * 4,
                                 tx.pointer);
                }
            }
            if (words * 4 < length) sticky_ |= UNRE;
            if (!framed || !c->writeBlock(std::span<const std::uint8_t>(block.data(), length))) sticky_ |= DCRCE;
            tx.advance(words, 4);
            tx.reload();
            if (tx.counter == 0) sticky_ |= BLKE;
        }
        if (single_) {
            dataKind_ = Data::None;
            dtip_ = false;
        }
    }
    watchBusy();
}

bool Mci::read(std::uint32_t offset, std::uint32_t& value)
{
    switch (offset) {
    case MR: value = mr_; return true;
    case DTOR: value = dtor_; return true;
    case SDCR: value = sdcr_; return true;
    case ARGR: value = argr_; return true;
    case BLKR: value = blkr_; return true;
    case RSPR:
    case RSPR + 4:
    case RSPR + 8:
    case RSPR + 12:
        value = respWords_ ? resp_[respNext_ % respWords_] : 0;
        if (respWords_) respNext_ = (respNext_ + 1) % respWords_;
        return true;
    case SR: value = status(); return true;
    case IMR: value = imr_; return true;
    case VR: value = kVersion; return true;
    // The DMA channel's registers; anything else is write-only, the receive
    // data register (not modelled) or no register.
    default: return dma_.read(offset, value);
    }
}

bool Mci::write(std::uint32_t offset, std::uint32_t value)
{
    switch (offset) {
    case CR:
        if (value & CR_SWRST) {
            reset();
            return true;
        }
        if (value & CR_MCIDIS) {
            notBusy_ = (status() & NOTBUSY) != 0;
            enabled_ = false;
        }
        else if (value & CR_MCIEN) {
            enabled_ = true;
        }
        reevaluate();
        return true;
    case MR:
        pause(command_);
        pause(data_);
        settleData();
        mr_ = value;
        reevaluate();
        return true;
    case DTOR: dtor_ = value & 0x7F; return true;
    case SDCR:
        pause(data_);
        settleData();
        sdcr_ = value & (SDCR_SLOT | SDCR_4BIT);
        reevaluate();
        return true;
    case ARGR: argr_ = value; return true;
    case CMDR: startCommand(value); return true;
    case BLKR: blkr_ = value; return true;
    case IER: imr_ |= value; updateIrq(); watchBusy(); return true;
    case IDR: imr_ &= ~value; updateIrq(); return true;
    // The DMA channel keeps its registers; what the card interface adds is
    // here. A current counter or the transfer control changes what the
    // transfer under way may move: the blocks it has completed by then move
    // first, under the old values, then it goes on as the new ones let it. A
    // new count clears BLKE, which told of the end of the count before. A
    // next counter changes only the buffer flags, and so the interrupt line.
    case DmaChannel::RCR:
    case DmaChannel::TCR:
    case DmaChannel::PTCR:
        pause(data_);
        settleData();
        dma_.write(offset, value);
        if (offset != DmaChannel::PTCR) sticky_ &= ~BLKE;
        reevaluate();
        return true;
    case DmaChannel::RNCR:
    case DmaChannel::TNCR:
        dma_.write(offset, value);
        updateIrq();
        return true;
    // The DMA pointers; anything else is read-only, the transmit data register
    // (not modelled) or no register.
    default: return dma_.write(offset, value);
    }
}

Picos Mci::stableUntil(std::uint32_t offset) const
{
    if (offset != SR || !enabled_) return kNever;
    const CardBusCard* c = const_cast<Mci*>(this)->card();
    return c && c->busy() ? c->busyUntil() : kNever;
}

}  // namespace kv32
