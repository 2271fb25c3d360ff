/*
 * Models a NAND flash chip that reacts to single bus cycles. A command cycle picks a state,
 * address cycles collect in addr_, and a confirm command (or the last address cycle of a
 * small-page read) turns them into a column and a row. Cells reach the bus through the page
 * register reg_: reads fill it from the cells, programs fill it from the bus and merge it into the
 * cells. Cells change at the confirm command, while the scheduler event set by startBusy only
 * decides when the chip is ready again and when the fail bit shows the result.
 */
#include "board/nand_chip.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kv32 {

namespace {

constexpr std::uint32_t KiB = 1024;

// Device code, MiB, block bytes, page bytes (0, 0: from the fourth ID byte),
// 16-bit bus.
constexpr NandChipKind kKinds[] = {
    {0x6E, 1, 4 * KiB, 256, false},    {0x64, 2, 4 * KiB, 256, false},    {0x6B, 4, 8 * KiB, 512, false},
    {0xE8, 1, 4 * KiB, 256, false},    {0xEC, 1, 4 * KiB, 256, false},    {0xEA, 2, 4 * KiB, 256, false},
    {0xD5, 4, 8 * KiB, 512, false},    {0xE3, 4, 8 * KiB, 512, false},    {0xE5, 4, 8 * KiB, 512, false},
    {0xD6, 8, 8 * KiB, 512, false},    {0x39, 8, 8 * KiB, 512, false},    {0xE6, 8, 8 * KiB, 512, false},
    {0x49, 8, 8 * KiB, 512, true},     {0x59, 8, 8 * KiB, 512, true},
    {0x33, 16, 16 * KiB, 512, false},  {0x73, 16, 16 * KiB, 512, false},
    {0x43, 16, 16 * KiB, 512, true},   {0x53, 16, 16 * KiB, 512, true},
    {0x35, 32, 16 * KiB, 512, false},  {0x75, 32, 16 * KiB, 512, false},
    {0x45, 32, 16 * KiB, 512, true},   {0x55, 32, 16 * KiB, 512, true},
    {0x36, 64, 16 * KiB, 512, false},  {0x76, 64, 16 * KiB, 512, false},
    {0x46, 64, 16 * KiB, 512, true},   {0x56, 64, 16 * KiB, 512, true},
    {0x78, 128, 16 * KiB, 512, false}, {0x39, 128, 16 * KiB, 512, false}, {0x79, 128, 16 * KiB, 512, false},
    {0x72, 128, 16 * KiB, 512, true},  {0x49, 128, 16 * KiB, 512, true},  {0x74, 128, 16 * KiB, 512, true},
    {0x59, 128, 16 * KiB, 512, true},
    {0x71, 256, 16 * KiB, 512, false},
    {0xA2, 64, 0, 0, false},   {0xF2, 64, 0, 0, false},   {0xB2, 64, 0, 0, true},   {0xC2, 64, 0, 0, true},
    {0xA1, 128, 0, 0, false},  {0xF1, 128, 0, 0, false},  {0xB1, 128, 0, 0, true},  {0xC1, 128, 0, 0, true},
    {0xAA, 256, 0, 0, false},  {0xDA, 256, 0, 0, false},  {0xBA, 256, 0, 0, true},  {0xCA, 256, 0, 0, true},
    {0xAC, 512, 0, 0, false},  {0xDC, 512, 0, 0, false},  {0xBC, 512, 0, 0, true},  {0xCC, 512, 0, 0, true},
    {0xA3, 1024, 0, 0, false}, {0xD3, 1024, 0, 0, false}, {0xB3, 1024, 0, 0, true}, {0xC3, 1024, 0, 0, true},
    {0xA5, 2048, 0, 0, false}, {0xD5, 2048, 0, 0, false}, {0xB5, 2048, 0, 0, true}, {0xC5, 2048, 0, 0, true},
};

constexpr std::uint8_t kMakerCode = 0x8A;

constexpr std::uint8_t CMD_READ = 0x00, CMD_READ_HALF = 0x01, CMD_READ_SPARE = 0x50, CMD_READ_CONFIRM = 0x30;
constexpr std::uint8_t CMD_COLUMN = 0x05, CMD_COLUMN_CONFIRM = 0xE0;
constexpr std::uint8_t CMD_PROGRAM = 0x80, CMD_PROGRAM_CONFIRM = 0x10;
constexpr std::uint8_t CMD_ERASE = 0x60, CMD_ERASE_CONFIRM = 0xD0;
constexpr std::uint8_t CMD_STATUS = 0x70, CMD_READ_ID = 0x90, CMD_RESET = 0xFF;

constexpr std::uint8_t STATUS_FAILED = 0x01, STATUS_READY = 0x40, STATUS_NOT_PROTECTED = 0x80;

// Counts the bytes needed to hold a value, at least 1 even for 0. With 131072 pages the highest
// page number is 0x1FFFF, so the result is 3 row cycles.
unsigned bytesFor(std::uint64_t value)
{
    unsigned n = 1;
    while (value >>= 8) ++n;
    return n;
}

// What the messages call the chip's file, and the chip in a size refusal.
const char* const kWhat = "NAND file";
const char* const kDevice = "the NAND chip";

}  // namespace

std::span<const NandChipKind> nandChipKinds() { return kKinds; }

// Device codes repeat in the table, so row order matters: 0x39 has an 8 MiB and a 128 MiB row, and
// the scan returns the 8 MiB one. The pointer refers to the static table and needs no release.
const NandChipKind* findNandChipKind(std::uint8_t deviceCode)
{
    for (const NandChipKind& k : kKinds)
        if (k.deviceCode == deviceCode) return &k;
    return nullptr;
}

// Worked example: 128 MiB with fourth byte 0x15 gives 2048-byte pages, 2048 / 512 * 16 = 64 spare
// bytes, 128 KiB blocks, 64 pages per block and 1024 blocks.
NandGeometry nandGeometryFromFourthByte(std::uint32_t megaBytes, std::uint8_t fourth)
{
    NandGeometry g;
    g.pageBytes = KiB << (fourth & 0x03);
    g.spareBytes = g.pageBytes / 512 * ((fourth & 0x04) ? 16 : 8);
    std::uint32_t blockBytes = 64 * KiB << ((fourth >> 4) & 0x03);
    g.pagesPerBlock = blockBytes / g.pageBytes;
    // The size is widened before the shift because 4096 MiB or more would not fit in 32 bits as a
    // byte count.
    g.blocks = static_cast<std::uint32_t>((std::uint64_t{megaBytes} << 20) / blockBytes);
    g.bus16 = (fourth & 0x40) != 0;
    return g;
}

NandChipConfig NandChipConfig::fromTable(std::uint8_t deviceCode, std::optional<std::uint8_t> fourth)
{
    const NandChipKind* kind = findNandChipKind(deviceCode);
    char code[8];
    std::snprintf(code, sizeof code, "0x%02X", deviceCode);
    if (!kind) throw std::invalid_argument(std::string("no NAND chip with device code ") + code + " in the table");

    NandChipConfig c;
    if (kind->pageBytes == 0) {
        // The two defaults differ only in bit 6, the bus width, so a default byte passes the check
        // below.
        std::uint8_t f = fourth.value_or(kind->bus16 ? 0x55 : 0x15);
        c.geometry = nandGeometryFromFourthByte(kind->megaBytes, f);
        if (c.geometry.bus16 != kind->bus16) {
            char byte[8];
            std::snprintf(byte, sizeof byte, "0x%02X", f);
            auto bus = [](bool wide) { return wide ? "a 16-bit bus" : "an 8-bit bus"; };
            throw std::invalid_argument(std::string("the fourth ID byte ") + byte + " gives " + bus(c.geometry.bus16) +
                                        " (bit 6), the chip " + code + " has " + bus(kind->bus16));
        }
        c.id[3] = f;
    } else {
        c.geometry.pageBytes = kind->pageBytes;
        // One spare byte per 32 data bytes: 16 for a 512-byte page, 8 for a 256-byte page.
        c.geometry.spareBytes = kind->pageBytes / 32;
        c.geometry.pagesPerBlock = kind->blockBytes / kind->pageBytes;
        c.geometry.blocks = static_cast<std::uint32_t>((std::uint64_t{kind->megaBytes} << 20) / kind->blockBytes);
        c.geometry.bus16 = kind->bus16;
        // For these rows the fourth byte is only what read ID reports; it neither changes the
        // geometry nor is compared with the row's bus width.
        c.id[3] = fourth.value_or(0x00);
    }
    c.id[0] = kMakerCode;
    c.id[1] = deviceCode;
    c.id[2] = 0x00;
    bool small = c.geometry.smallPages();
    c.readTime = picosFromSeconds(small ? 10e-6 : 25e-6);
    c.programTime = picosFromSeconds(small ? 200e-6 : 250e-6);
    c.eraseTime = picosFromSeconds(2e-3);
    c.resetTime = picosFromSeconds(5e-6);
    return c;
}

// ---------------------------------------------------------------- set-up

NandChip::NandChip(Scheduler& sched, NandChipConfig config, const std::string& file)
    : sched_(sched), config_(config)
{
    const NandGeometry& g = config_.geometry;
    // This check has to come before the row cycles are worked out: with no pages, pages() - 1
    // would wrap to the largest 64-bit number.
    if (g.pageBytes == 0 || g.pagesPerBlock == 0 || g.blocks == 0)
        throw std::invalid_argument("a NAND chip needs pages, blocks and a page size");
    columnCycles_ = g.smallPages() ? 1 : 2;
    rowCycles_ = bytesFor(g.pages() - 1);
    cellBytes_ = g.fileBytes();
    reg_.assign(g.rawPageBytes(), 0xFF);

    if (!file.empty()) {
        file_.emplace(BackingFile::create(kWhat, file, cellBytes_, 0xFF, kDevice));
        return;
    }
    // Anonymous memory starts as zeros, which the inversion in readCells turns into 0xFF, so a new
    // chip reads erased without a fill. Pages never touched take no real memory, which keeps large
    // chips cheap.
    void* p = mmap(nullptr, cellBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) throw std::runtime_error("cannot reserve memory for the NAND chip");
    cells_ = static_cast<std::uint8_t*>(p);
}

std::optional<std::string> NandChip::fileRefusal(const NandChipConfig& config, const std::string& file)
{
    // Uses the same size and names as the constructor's create call; change the two together.
    return BackingFile::refusal(kWhat, file, config.geometry.fileBytes(), kDevice);
}

NandChip::~NandChip()
{
    // The pending event's callback captures this, so it must not outlive the chip.
    if (busyEvent_) sched_.cancel(busyEvent_);
    if (cells_) munmap(cells_, cellBytes_);
}

// The range must lie within cellBytes_; the memory path does not test it. Rows from the bus meet
// this because rowFromCycles wraps them.
void NandChip::readCells(std::uint64_t offset, std::uint8_t* out, std::size_t n) const
{
    if (file_) {
        file_->read(offset, out, n);
        return;
    }
    for (std::size_t i = 0; i < n; ++i) out[i] = cells_[offset + i] ^ kInverted;
}

void NandChip::writeCells(std::uint64_t offset, const std::uint8_t* in, std::size_t n)
{
    if (file_) {
        file_->write(offset, in, n);
        return;
    }
    for (std::size_t i = 0; i < n; ++i) cells_[offset + i] = in[i] ^ kInverted;
}

// Reads the cells directly, past the page register, so injected bit flips do not show here and the
// chip's bus state is untouched.
std::vector<std::uint8_t> NandChip::rawPage(std::uint64_t page) const
{
    std::vector<std::uint8_t> v(geometry().rawPageBytes());
    readCells(page * v.size(), v.data(), v.size());
    return v;
}

void NandChip::markBad(std::uint32_t block)
{
    std::uint64_t page = std::uint64_t{block} * geometry().pagesPerBlock;
    const std::uint8_t marker = 0x00;
    // With 512 + 16 byte pages and 32 pages per block, block 2 starts at page 64 and its marker is
    // at 64 * 528 + 512 + 5 = 34309. A later erase of the block removes the marker along with
    // everything else.
    writeCells(page * geometry().rawPageBytes() + geometry().pageBytes + geometry().markerOffset(), &marker, 1);
}

void NandChip::flipOnRead(std::optional<std::uint64_t> page, std::uint32_t offset, std::uint8_t mask)
{
    // Flips add up: the same flip registered twice cancels itself, since both are XORed in.
    flips_.push_back({page, offset, mask});
}

// The flag acts through ready(), and so on status bit 6 and the observer; the cycle methods test
// busy_ instead. If an operation is under way, the line is already low and switching the flag
// reports nothing.
void NandChip::setNeverReady(bool on)
{
    bool before = ready();
    neverReady_ = on;
    if (ready() != before && readyObserver_) readyObserver_(ready());
}

// ---------------------------------------------------------------- cycles

void NandChip::log(Cycle kind, std::uint32_t value)
{
    // Callers log before they test busy_, so the record includes cycles that a busy chip then
    // ignores, but none sent while it was not selected.
    if (!recording_) return;
    bool data = kind == Cycle::DataIn || kind == Cycle::DataOut;
    if (data && !log_.empty() && log_.back().kind == kind) {
        ++log_.back().value;
        return;
    }
    log_.push_back({kind, data ? 1u : value});
}

void NandChip::command(std::uint8_t value)
{
    if (!selected_) return;
    log(Cycle::Command, value);
    if (value == CMD_RESET) {
        // The old completion event must go, or it would end the reset's busy time early.
        if (busyEvent_) sched_.cancel(busyEvent_);
        busyEvent_ = 0;
        busy_ = false;
        state_ = State::Idle;
        output_ = Output::Data;
        pointer_ = 0;
        failed_ = false;
        // Drops the result of an interrupted program or erase, so it never reaches the fail bit.
        // Cell changes made at its confirm stay.
        outcome_.reset();
        startBusy(config_.resetTime);
        return;
    }
    if (value == CMD_STATUS) {
        // state_ and addr_ are left alone, so polling status does not disturb a sequence. Output
        // stays on status until a reset, 0x00 or 0x05 (or 0x01 and 0x50 on small pages), or a read
        // ID address cycle, switches it.
        output_ = Output::Status;
        return;
    }
    if (busy_) return;  // only reset and status while busy
    bool small = geometry().smallPages();
    switch (value) {
    case CMD_READ:
    case CMD_READ_HALF:
    case CMD_READ_SPARE:
        if (!small && value != CMD_READ) break;
        if (small) {
            pointer_ = value == CMD_READ ? 0 : value == CMD_READ_HALF ? 1 : 2;
            pointerOnce_ = value == CMD_READ_HALF;
        }
        state_ = State::ReadAddress;
        output_ = Output::Data;
        addr_.clear();
        return;
    case CMD_READ_CONFIRM:
        if (small || state_ != State::ReadAddress || addr_.empty()) break;
        column_ = columnFromCycles();
        loadRegister(rowFromCycles());
        state_ = State::Idle;
        startBusy(config_.readTime);
        return;
    case CMD_COLUMN:
        // Shares ReadAddress with a normal read, but needs a page already in the register: 0xE0
        // then only moves column_, with no cell access and no busy time.
        if (small || !regLoaded_) break;
        state_ = State::ReadAddress;
        addr_.clear();
        output_ = Output::Data;
        return;
    case CMD_COLUMN_CONFIRM:
        if (small || state_ != State::ReadAddress) break;
        column_ = columnFromCycles();
        state_ = State::Idle;
        return;
    case CMD_READ_ID:
        state_ = State::ReadId;
        addr_.clear();
        return;
    case CMD_PROGRAM:
        state_ = State::ProgramAddress;
        addr_.clear();
        // Bytes the bus does not supply stay 0xFF and so leave their cells unchanged in the AND
        // below. The page read earlier is lost, hence regLoaded_ is cleared.
        std::fill(reg_.begin(), reg_.end(), 0xFF);
        regLoaded_ = false;
        return;
    case CMD_PROGRAM_CONFIRM: {
        // ProgramAddress means that no data cycle came; the register is still all 0xFF, so the
        // cells keep their values, but the operation is counted and takes its time.
        if (state_ != State::Program && state_ != State::ProgramAddress) break;
        std::uint64_t page = rowFromCycles();
        state_ = State::Idle;
        ++programs_;
        // Consumes one injected failure per attempt. The result waits in outcome_ until the busy
        // time ends, so status shows the previous fail bit until then.
        outcome_ = consume(programFailures_, page);
        if (!*outcome_ || programmedAnyway_.count(page)) {
            std::vector<std::uint8_t> cells(reg_.size());
            std::uint64_t at = page * geometry().rawPageBytes();
            readCells(at, cells.data(), cells.size());
            // Programming can only clear bits: a cell of 0xF0 programmed with 0x3C becomes 0x30.
            for (std::size_t i = 0; i < cells.size(); ++i) cells[i] &= reg_[i];
            writeCells(at, cells.data(), cells.size());
        }
        if (pointerOnce_) pointer_ = 0;
        startBusy(config_.programTime);
        return;
    }
    case CMD_ERASE:
        state_ = State::EraseAddress;
        addr_.clear();
        return;
    case CMD_ERASE_CONFIRM: {
        if (state_ != State::EraseAddress) break;
        // The row must be taken while state_ is still EraseAddress, because rowFromCycles uses it
        // to know that no column cycles came first. The page part is dropped: row 130 with 64
        // pages per block is block 2.
        std::uint64_t block = (rowFromCycles()) / geometry().pagesPerBlock;
        state_ = State::Idle;
        ++erases_;
        outcome_ = consume(eraseFailures_, block);
        if (!*outcome_) {
            // The buffer covers the block's pages with their spare areas; as pages are stored in
            // order, block times this size is the block's offset.
            std::vector<std::uint8_t> erased(std::size_t{geometry().pagesPerBlock} * geometry().rawPageBytes(), 0xFF);
            writeCells(block * erased.size(), erased.data(), erased.size());
        }
        regLoaded_ = false;
        startBusy(config_.eraseTime);
        return;
    }
    default: break;
    }
    // A command out of sequence, or not in the chip's set: ignored.
    state_ = State::Idle;
}

void NandChip::address(std::uint8_t value)
{
    if (!selected_) return;
    log(Cycle::Address, value);
    if (busy_) return;
    switch (state_) {
    case State::ReadId:
        // One address cycle of any value starts the ID output from the maker code again.
        idIndex_ = 0;
        output_ = Output::Id;
        state_ = State::Idle;
        return;
    case State::ReadAddress:
    case State::ProgramAddress:
    case State::EraseAddress:
        addr_.push_back(value);
        break;
    default: return;  // not expected now: ignored
    }
    // A small-page read starts on its last address cycle.
    if (state_ == State::ReadAddress && geometry().smallPages() &&
        addr_.size() == columnCycles_ + rowCycles_) {
        column_ = columnFromCycles();
        loadRegister(rowFromCycles());
        // Cleared only after columnFromCycles has used the pointer, so 0x01 applies to this read
        // and not to the next.
        if (pointerOnce_) pointer_ = 0;
        state_ = State::Idle;
        startBusy(config_.readTime);
    }
}

void NandChip::dataIn(std::uint16_t value)
{
    if (!selected_) return;
    log(Cycle::DataIn, 0);
    if (busy_) return;
    // The first data cycle fixes the start column from the address cycles; later ones continue
    // from column_.
    if (state_ == State::ProgramAddress) {
        column_ = columnFromCycles();
        state_ = State::Program;
    }
    if (state_ != State::Program) return;
    // On a 16-bit chip the low byte goes first: 0xBBAA stores 0xAA at column_ and 0xBB one after
    // it. dataOut rebuilds words in the same order.
    unsigned n = geometry().bus16 ? 2 : 1;
    for (unsigned i = 0; i < n; ++i, value >>= 8)
        if (column_ < reg_.size()) reg_[column_++] = static_cast<std::uint8_t>(value);
}

std::uint16_t NandChip::dataOut()
{
    if (!selected_) return 0xFFFF;
    log(Cycle::DataOut, 0);
    if (output_ == Output::Status) return status();
    if (output_ == Output::Id) {
        // ID reads past the fourth byte give 0x00, and on a 16-bit bus the upper half is zero.
        std::uint8_t b = idIndex_ < 4 ? config_.id[idIndex_] : 0x00;
        ++idIndex_;
        return b;
    }
    if (state_ == State::ReadAddress) state_ = State::Idle;  // 0x00 alone: back to data output
    if (busy_ || !regLoaded_) return 0xFFFF;
    unsigned n = geometry().bus16 ? 2 : 1;
    std::uint16_t v = 0;
    for (unsigned i = 0; i < n; ++i) {
        std::uint8_t b = column_ < reg_.size() ? reg_[column_] : 0xFF;
        ++column_;
        v |= static_cast<std::uint16_t>(b << (8 * i));
    }
    return v;
}

// ---------------------------------------------------------------- internals

std::uint32_t NandChip::columnFromCycles() const
{
    // Missing cycles count as zero. On an 8-bit large-page chip the cycles 0x00, 0x08 give column
    // 2048, the first spare byte of a 2 KiB page.
    std::uint32_t column = 0;
    for (unsigned i = 0; i < columnCycles_ && i < addr_.size(); ++i) column |= std::uint32_t{addr_[i]} << (8 * i);
    // A 16-bit chip addresses words while column_ counts bytes. Doubling comes before the area
    // offset, which is already in bytes: cycle 0x03 in the spare area of a 512-byte page gives 6 +
    // 512 = 518.
    if (geometry().bus16) column *= 2;
    if (geometry().smallPages()) {
        // The read pointer gives the area, the cycle the place in it.
        static constexpr std::uint32_t kHalf = 256;
        if (pointer_ == 1) column += kHalf;
        if (pointer_ == 2) column += geometry().pageBytes;
    }
    return column;
}

std::uint64_t NandChip::rowFromCycles() const
{
    std::uint64_t row = 0;
    // An erase sends row cycles only; the other operations send the column first.
    unsigned first = state_ == State::EraseAddress ? 0 : columnCycles_;
    for (unsigned i = 0; i < rowCycles_ && first + i < addr_.size(); ++i) row |= std::uint64_t{addr_[first + i]} << (8 * i);
    // Wrapping drops row bits above the chip's size and keeps cell accesses inside the storage.
    return row % geometry().pages();
}

// Fills the register at once, when the read is accepted; dataOut holds the data back until busy_
// clears. Flips change the register copy only, and those whose offset is beyond it are skipped.
void NandChip::loadRegister(std::uint64_t page)
{
    readCells(page * geometry().rawPageBytes(), reg_.data(), reg_.size());
    for (const Flip& f : flips_)
        if ((!f.page || *f.page == page) && f.offset < reg_.size()) reg_[f.offset] ^= f.mask;
    regPage_ = page;
    regLoaded_ = true;
}

std::uint8_t NandChip::status() const
{
    return static_cast<std::uint8_t>(STATUS_NOT_PROTECTED | (ready() ? STATUS_READY : 0) | (failed_ ? STATUS_FAILED : 0));
}

// Uses up one failure for the key. A count of 2 fails two attempts and then stays at 0, which
// means no failure; ~0u is never counted down, so it fails without end.
bool NandChip::consume(std::map<std::uint64_t, unsigned>& failures, std::uint64_t key)
{
    auto it = failures.find(key);
    if (it == failures.end() || it->second == 0) return false;
    if (it->second != ~0u) --it->second;
    return true;
}

// No earlier busy event may be pending: command() and address() refuse new operations while busy,
// and reset cancels the event first. The observer is told only if the line really falls, so not
// when neverReady_ already holds it low.
void NandChip::startBusy(Picos duration)
{
    bool before = ready();
    busy_ = true;
    busyEvent_ = sched_.after(duration, [this] {
        // Forgetting the finished event keeps the destructor and reset from cancelling it. The
        // busy flag and fail bit are settled before the observer runs, so an observer that reads
        // status sees the final result. After a page read outcome_ is empty and the fail bit stays
        // as it was.
        busyEvent_ = 0;
        busy_ = false;
        // The program or erase has finished: its outcome is the fail bit now.
        if (outcome_) failed_ = *outcome_;
        outcome_.reset();
        if (ready() && readyObserver_) readyObserver_(true);
    });
    if (before && !ready() && readyObserver_) readyObserver_(false);
}

}  // namespace kv32
