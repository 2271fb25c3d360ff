// Serial and paged serial flash devices of the SPI flash socket; see
// spi_flash.hpp for the behaviour and the choices made.
#include "board/spi_flash.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "board/backing_file.hpp"

#if !defined(KV32_JEDEC_MANUFACTURER_ID) || !defined(KV32_VR58QB_DEVICE_ID) || \
    !defined(KV32_VR58QA_DEVICE_ID) || !defined(KV32_VR58QC_DEVICE_ID) || !defined(KV32_VR58QD_DEVICE_ID)
#error "the maker's JEDEC codes come from the build (cmake/spi-flash-ids.cmake)"
#endif

namespace kv32 {

namespace {

// Models flash chips that answer an SPI controller byte by byte from a table row. The common base
// class tracks chip select, op code, byte count and busy time, and hands each byte to onByte of
// the serial or paged device. Address and data are collected while bytes arrive; erases, programs
// and status changes wait for onRelease, which runs after a non-empty command that began while the
// device was ready. Changes are made in the store's memory first, then passed to written(), then
// startBusy() sets the busy end. makeSpiFlash matches a name to a row and sizes the store from it.
constexpr std::uint32_t KiB = 1024, MiB = 1024 * KiB;

// What the messages call a device's file.
const char* const kWhat = "SPI flash file";

// The maker's own rows answer with the build's codes: manufacturer first,
// then the device bytes, the high one first.
constexpr std::uint8_t kMaker = KV32_JEDEC_MANUFACTURER_ID & 0xFF;
constexpr std::uint8_t hi(unsigned id) { return static_cast<std::uint8_t>((id >> 8) & 0xFF); }
constexpr std::uint8_t lo(unsigned id) { return static_cast<std::uint8_t>(id & 0xFF); }

const std::vector<SerialFlashModel> kSerial = {
    {"VR58QB", {kMaker, hi(KV32_VR58QB_DEVICE_ID), lo(KV32_VR58QB_DEVICE_ID)}, 1 * MiB, 64 * KiB},
    {"VR58QA", {kMaker, hi(KV32_VR58QA_DEVICE_ID), lo(KV32_VR58QA_DEVICE_ID)}, 2 * MiB, 64 * KiB},
    {"VR58QC", {kMaker, hi(KV32_VR58QC_DEVICE_ID), lo(KV32_VR58QC_DEVICE_ID)}, 2 * MiB, 64 * KiB},
    {"VR58QD", {kMaker, hi(KV32_VR58QD_DEVICE_ID), lo(KV32_VR58QD_DEVICE_ID)}, 8 * MiB, 64 * KiB},
    {"M25P05", {0x20, 0x20, 0x10}, 64 * KiB, 32 * KiB},
    {"M25P10", {0x20, 0x20, 0x11}, 128 * KiB, 32 * KiB},
    {"M25P20", {0x20, 0x20, 0x12}, 256 * KiB, 64 * KiB},
    {"M25P40", {0x20, 0x20, 0x13}, 512 * KiB, 64 * KiB},
    {"M25P80", {0x20, 0x20, 0x14}, 1 * MiB, 64 * KiB},
    {"M25P16", {0x20, 0x20, 0x15}, 2 * MiB, 64 * KiB},
    {"M25P32", {0x20, 0x20, 0x16}, 4 * MiB, 64 * KiB},
    {"M25P64", {0x20, 0x20, 0x17}, 8 * MiB, 64 * KiB},
    {"W25X10", {0xEF, 0x30, 0x11}, 128 * KiB, 4 * KiB},
    {"W25X20", {0xEF, 0x30, 0x12}, 256 * KiB, 4 * KiB},
    {"W25X40", {0xEF, 0x30, 0x13}, 512 * KiB, 4 * KiB},
    {"W25X80", {0xEF, 0x30, 0x14}, 1 * MiB, 4 * KiB},
    {"MX25L512", {0xC2, 0x20, 0x10}, 64 * KiB, 4 * KiB},
    {"MX25L3205", {0xC2, 0x20, 0x16}, 4 * MiB, 64 * KiB},
    {"MX25L6405", {0xC2, 0x20, 0x17}, 8 * MiB, 64 * KiB},
    {"SST25VF512", {0xBF, 0x48, 0x00}, 64 * KiB, 4 * KiB},
};

// Row order matters: makeSpiFlash passes the row's index to the device, which answers 0x20 plus
// that index in its identification, so KP63RC gives 0x22 and a row inserted above it would change
// that. offsetBits must cover pageSize (9 bits reach 511 for 264 bytes), and density is already in
// place for status bits 2-5.
const std::vector<PagedFlashModel> kPaged = {
    {"KP63RA", 512, 264, 9, 0x0C, 3},     {"KP63RB", 1024, 264, 9, 0x14, 3},
    {"KP63RC", 2048, 264, 9, 0x1C, 3},    {"KP63RD", 4096, 264, 9, 0x24, 3},
    {"KP63RE", 4096, 528, 10, 0x2C, 3},   {"KP63RF", 8192, 528, 10, 0x34, 3},
    {"KP63RG", 8192, 1056, 11, 0x3C, 3},  {"KP63RH", 16384, 1056, 11, 0x10, 4},
    {"KP63RJ", 16384, 2112, 12, 0x18, 4}, {"KP63RK", 32768, 2112, 12, 0x20, 4},
};

// Serial flash op codes.
constexpr std::uint8_t kWriteStatus = 0x01, kPageProgram = 0x02, kRead = 0x03, kReadStatus = 0x05,
                       kWriteEnableOp = 0x06, kJedecId = 0x9F, kChipErase = 0xC7;
// Paged serial flash op codes.
constexpr std::uint8_t kPageErase = 0x81, kProgramThroughBuffer = 0x82, kBufferToPage = 0x83,
                       kBufferWrite = 0x84, kBufferToPageNoErase = 0x88, kPageRead = 0xD2,
                       kStatusRead = 0xD7, kContinuousRead = 0xE8, kIdRead = 0x9F;

bool sameName(const std::string& a, const char* b)
{
    std::size_t n = std::strlen(b);
    // Comparing lengths first keeps a prefix such as "M25P1" from matching "M25P10" and keeps the
    // loop within both strings.
    if (a.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

}  // namespace

const std::vector<SerialFlashModel>& serialFlashModels() { return kSerial; }
const std::vector<PagedFlashModel>& pagedFlashModels() { return kPaged; }

// ---------------------------------------------------------------------------
// Store

std::unique_ptr<FlashStore> FlashStore::memory(std::size_t size)
{
    std::unique_ptr<FlashStore> s(new FlashStore);
    s->memory_.assign(size, 0xFF);
    // data_ points into memory_, so the vector must not be resized once this is set.
    s->data_ = s->memory_.data();
    s->size_ = size;
    return s;
}

std::unique_ptr<FlashStore> FlashStore::file(const std::string& path, std::size_t size)
{
    BackingFile f = BackingFile::create(kWhat, path, size, 0xFF);
    std::unique_ptr<FlashStore> s(new FlashStore);
    s->memory_.resize(size);
    // The whole file is copied into memory here. Reads are served from that copy afterwards, and
    // the file is touched again only by written() and check().
    f.read(0, s->memory_.data(), size);
    s->file_.emplace(std::move(f));
    s->data_ = s->memory_.data();
    s->size_ = size;
    return s;
}

std::optional<std::string> FlashStore::refusal(const std::string& path, std::size_t size)
{
    return BackingFile::refusal(kWhat, path, size);
}

void FlashStore::written(std::size_t offset, std::size_t n)
{
    // The bytes are taken from data_, so the caller must change memory before calling this. A
    // store without a file has nothing to do.
    if (file_) file_->write(offset, data_ + offset, n);
}

void FlashStore::check() const
{
    if (file_) file_->checkSize();
}

// ---------------------------------------------------------------------------
// Common part

SpiFlashDevice::SpiFlashDevice(std::unique_ptr<FlashStore> store, FlashTimes times)
    : store_(std::move(store)), times_(times)
{
}

void SpiFlashDevice::select(Picos now)
{
    selected_ = true;
    // Busy is sampled once for the whole command. One that starts during an erase stays ignored,
    // even if the erase ends before chip select is released.
    busy_ = busyAt(now);
    length_ = 0;
    address_ = 0;
    opcode_ = 0;
    recordingThis_ = recording_;
    // The time stored here is the select time; deselect() replaces it with the release time.
    if (recordingThis_) commands_.push_back({now, {}, 0});
    store_->check();  // a file cut short ends the run at the next command
    onSelect(now);
}

std::uint8_t SpiFlashDevice::exchange(std::uint8_t mosi)
{
    if (!selected_) return 0xFF;
    if (length_ == 0) opcode_ = mosi;
    if (recordingThis_) {
        SpiCommandRecord& r = commands_.back();
        // Only the head is capped: a 260-byte page program leaves 16 bytes in head and a length of
        // 260.
        if (r.head.size() < SpiCommandRecord::kHeadBytes) r.head.push_back(mosi);
        ++r.length;
    }
    // length_ is raised after the call, so onByte sees the index of the current byte, while
    // onRelease sees the full count, op code included.
    std::uint8_t out = onByte(length_, mosi);
    ++length_;
    return out;
}

void SpiFlashDevice::deselect(Picos now)
{
    if (!selected_) return;
    selected_ = false;
    if (recordingThis_) commands_.back().at = now;
    recordingThis_ = false;
    // A select without bytes has no op code to act on, and a command begun while busy must not
    // change anything.
    if (length_ > 0 && !busy_) onRelease(now);
}

std::uint8_t SpiFlashDevice::cell(std::uint32_t address) const
{
    std::uint8_t v = store_->data()[address];
    if (!faults_.stuckAtZero.empty()) {
        auto it = faults_.stuckAtZero.find(address);
        // The fault masks the value read and leaves the store as it is: a stored 0xFF with mask
        // 0x01 reads 0xFE.
        if (it != faults_.stuckAtZero.end()) v &= static_cast<std::uint8_t>(~it->second);
    }
    return v;
}

// ANDing models flash cells that only an erase can set back to 1: 0xF0 programmed with 0x3C
// becomes 0x30. The caller must still report the change to written().
void SpiFlashDevice::program(std::uint32_t address, std::uint8_t value) { store_->data()[address] &= value; }

void SpiFlashDevice::startBusy(Picos now, Picos duration)
{
    // The fault is looked at when an operation starts. Once stuckBusy_ is set, withdrawing the
    // fault does not end the busy state.
    if (faults_.staysBusy) stuckBusy_ = true;
    busyUntil_ = now + duration;
}

// ---------------------------------------------------------------------------
// Serial flash

SerialFlash::SerialFlash(const SerialFlashModel& model, std::unique_ptr<FlashStore> store, FlashTimes times)
    : SpiFlashDevice(std::move(store), times), model_(model), page_(kPageSize), pageWritten_(kPageSize)
{
}

std::uint8_t SerialFlash::status(Picos now) const
{
    return static_cast<std::uint8_t>(statusBits_ | (busyAt(now) ? kBusy : 0));
}

void SerialFlash::onSelect(Picos now)
{
    // The status is frozen for the command, so clocking more bytes of one status read repeats the
    // same value. Software that polls must release and select again to see busy end.
    statusNow_ = status(now);
    dataBytes_ = 0;
}

std::uint8_t SerialFlash::onByte(std::size_t index, std::uint8_t mosi)
{
    if (index == 0) return 0xFF;
    if (busy_ && opcode_ != kReadStatus) return 0xFF;
    switch (opcode_) {
    case kReadStatus:
        return statusNow_;
    case kJedecId:
        return index <= 3 ? model_.jedec[index - 1] : 0xFF;
    case kWriteStatus:
        if (index == 1) writeStatus_ = mosi;
        return 0xFF;
    case kRead:
    case kPageProgram:
        if (index <= 3) {
            address_ = (address_ << 8) | mosi;
            // The bytes come high one first, and the wrap waits for the third: on a 64 KiB device
            // 0x012345 becomes 0x2345.
            if (index == 3) address_ %= model_.size;
            // Marks left by an earlier page program would otherwise put its old data into this
            // page.
            if (index == 3 && opcode_ == kPageProgram) {
                std::fill(pageWritten_.begin(), pageWritten_.end(), false);
            }
            return 0xFF;
        }
        if (opcode_ == kRead) {
            std::uint8_t v = cell(address_);
            address_ = (address_ + 1) % model_.size;
            return v;
        }
        {
            // address_ stays at the start address while dataBytes_ counts, so onRelease can still
            // derive the page from it. Starting at 0x1FE, four bytes land at offsets 0xFE, 0xFF,
            // 0x00 and 0x01.
            std::uint32_t offset = static_cast<std::uint32_t>((address_ + dataBytes_) % kPageSize);
            page_[offset] = mosi;
            pageWritten_[offset] = true;
            ++dataBytes_;
        }
        return 0xFF;
    default:
        return 0xFF;
    }
}

void SerialFlash::onRelease(Picos now)
{
    // Both flags are read before the cases below clear the latch, so each command is judged by the
    // state it found.
    bool enabled = (statusBits_ & kWriteEnable) != 0;
    bool protectedNow = (statusBits_ & kProtection) != 0;
    switch (opcode_) {
    case kWriteEnableOp:
        if (length_ == 1) statusBits_ |= kWriteEnable;
        return;
    case kWriteStatus:
        statusBits_ &= ~kWriteEnable;
        if (!enabled || length_ < 2) return;
        {
            // With status 0x8C, writing 0x04 clears only the lock and leaves 0x0C. A second
            // enabled write of 0x04 then brings the protection bits to 0x04.
            std::uint8_t writable = (statusBits_ & kLock) ? kLock : static_cast<std::uint8_t>(kLock | kProtection);
            if (faults_.protectionStuck) writable &= ~kProtection;
            statusBits_ = static_cast<std::uint8_t>((statusBits_ & ~writable) | (writeStatus_ & writable));
        }
        return;
    case kChipErase:
        statusBits_ &= ~kWriteEnable;
        if (!enabled || length_ != 1 || protectedNow) return;
        std::memset(store_->data(), 0xFF, store_->size());
        store_->written(0, store_->size());
        // The division gives 0 for devices under 1 MiB, so max() charges them a full MiB; an 8 MiB
        // device takes eight times chipErasePerMiB.
        startBusy(now, times_.chipErasePerMiB * std::max<std::uint32_t>(1, model_.size / MiB));
        return;
    case kPageProgram:
        statusBits_ &= ~kWriteEnable;
        if (!enabled || length_ < 5 || protectedNow) return;
        statusBits_ &= ~kProgramError;
        // A failed program leaves the contents alone but still goes through the busy time below.
        if (faults_.programError) {
            statusBits_ |= kProgramError;
        } else {
            // A start at 0x1FE gives base 0x100. Only offsets marked in pageWritten_ are
            // programmed, so bytes that were not sent keep their value.
            std::uint32_t base = address_ - address_ % kPageSize;
            for (std::uint32_t i = 0; i < kPageSize; ++i)
                if (pageWritten_[i]) program(base + i, page_[i]);
            store_->written(base, kPageSize);
        }
        startBusy(now, times_.pageProgram);
        return;
    default:
        return;
    }
}

// ---------------------------------------------------------------------------
// Paged serial flash

PagedFlash::PagedFlash(const PagedFlashModel& model, std::uint8_t row, std::unique_ptr<FlashStore> store,
                       FlashTimes times)
    : SpiFlashDevice(std::move(store), times), model_(model), id_{kMaker, static_cast<std::uint8_t>(0x20 + row), 0, 0},
      buffer_(model.pageSize, 0xFF)
{
}

void PagedFlash::onSelect(Picos now) { statusNow_ = status(now); }

std::uint32_t PagedFlash::commandLength() const
{
    // The result is also the index of the first data byte. A continuous read has 8 command bytes
    // with a three-byte address and 9 with four.
    switch (opcode_) {
    case kContinuousRead:
        return 1 + model_.addressBytes + 4;
    case kPageRead:
        return 8;
    default:
        return 1 + model_.addressBytes;
    }
}

std::uint8_t PagedFlash::onByte(std::size_t index, std::uint8_t mosi)
{
    if (index == 0) return 0xFF;
    // This comes before the busy test so that the status can be polled during an erase or program.
    if (opcode_ == kStatusRead) return statusNow_;
    if (busy_) return 0xFF;
    if (opcode_ == kIdRead) return index <= 4 ? id_[index - 1] : 0xFF;

    switch (opcode_) {
    case kContinuousRead:
    case kPageRead:
    case kBufferWrite:
    case kProgramThroughBuffer:
    case kBufferToPage:
    case kBufferToPageNoErase:
    case kPageErase:
        break;
    default:
        return 0xFF;
    }
    if (index <= model_.addressBytes) {
        address_ = (address_ << 8) | mosi;
        // With 9 offset bits and 264-byte pages, address 0x00070A is page 3 and raw offset 266,
        // which wraps to 2.
        if (index == model_.addressBytes) position_ = offset();
        return 0xFF;
    }
    if (index < commandLength()) return 0xFF;  // don't-care bytes

    std::uint32_t pageBase = page() * model_.pageSize;
    switch (opcode_) {
    case kContinuousRead: {
        // Runs on across pages: position_ counts from the page's start.
        std::uint64_t at = (static_cast<std::uint64_t>(pageBase) + position_) % store_->size();
        // Unlike the page read, position_ is not wrapped at the page size; the modulo by the store
        // size brings the last byte of the last page back to address 0.
        ++position_;
        return cell(static_cast<std::uint32_t>(at));
    }
    case kPageRead: {
        std::uint8_t v = cell(pageBase + position_);
        position_ = (position_ + 1) % model_.pageSize;
        return v;
    }
    case kBufferWrite:
    case kProgramThroughBuffer:
        // The buffer changes as each byte arrives and keeps its contents between commands. A short
        // 0x82 therefore programs the new bytes together with whatever the rest of the buffer
        // held.
        buffer_[position_] = mosi;
        position_ = (position_ + 1) % model_.pageSize;
        return 0xFF;
    default:
        return 0xFF;
    }
}

void PagedFlash::bufferToPage(Picos now, bool erase)
{
    std::uint8_t* p = store_->data() + static_cast<std::size_t>(page()) * model_.pageSize;
    if (erase) std::memset(p, 0xFF, model_.pageSize);
    // After an erase the AND is a plain copy. Without one, buffer byte 0x0F over stored 0xF0
    // leaves 0x00.
    for (std::uint32_t i = 0; i < model_.pageSize; ++i) p[i] &= buffer_[i];
    store_->written(static_cast<std::size_t>(page()) * model_.pageSize, model_.pageSize);
    startBusy(now, erase ? times_.pageProgram : times_.pageProgramNoErase);
}

void PagedFlash::onRelease(Picos now)
{
    // A partly received address would select the wrong page, so the command is dropped. Data bytes
    // are not required: 0x82 with only an address programs the buffer as it stands.
    if (length_ < 1 + model_.addressBytes) return;
    switch (opcode_) {
    case kPageErase:
        std::memset(store_->data() + static_cast<std::size_t>(page()) * model_.pageSize, 0xFF, model_.pageSize);
        store_->written(static_cast<std::size_t>(page()) * model_.pageSize, model_.pageSize);
        startBusy(now, times_.pageErase);
        return;
    case kBufferToPage:
    case kProgramThroughBuffer:
        bufferToPage(now, true);
        return;
    case kBufferToPageNoErase:
        bufferToPage(now, false);
        return;
    default:
        return;
    }
}

// ---------------------------------------------------------------------------
// By name

std::unique_ptr<SpiFlashDevice> makeSpiFlash(const std::string& name, const std::string& file)
{
    // The store is made only after a name has matched, so an unknown name creates no file.
    auto store = [&](std::size_t size) { return file.empty() ? FlashStore::memory(size) : FlashStore::file(file, size); };
    for (const SerialFlashModel& m : kSerial)
        if (sameName(name, m.name)) return std::make_unique<SerialFlash>(m, store(m.size));
    for (std::size_t row = 0; row < kPaged.size(); ++row) {
        const PagedFlashModel& m = kPaged[row];
        if (sameName(name, m.name))
            return std::make_unique<PagedFlash>(m, static_cast<std::uint8_t>(row),
                                                store(static_cast<std::size_t>(m.pages) * m.pageSize));
    }
    return nullptr;
}

std::optional<std::string> spiFlashFileRefusal(const std::string& name, const std::string& file)
{
    // The sizes must be worked out as in makeSpiFlash, or this answer would differ from what
    // opening the file does.
    for (const SerialFlashModel& m : kSerial)
        if (sameName(name, m.name)) return FlashStore::refusal(file, m.size);
    for (const PagedFlashModel& m : kPaged)
        if (sameName(name, m.name)) return FlashStore::refusal(file, static_cast<std::size_t>(m.pages) * m.pageSize);
    // No reason is also the answer for a file that would be accepted; isSpiFlashModel() tells the
    // two apart.
    return std::nullopt;
}

bool isSpiFlashModel(const std::string& name)
{
    return std::any_of(kSerial.begin(), kSerial.end(), [&](const SerialFlashModel& m) { return sameName(name, m.name); }) ||
           std::any_of(kPaged.begin(), kPaged.end(), [&](const PagedFlashModel& m) { return sameName(name, m.name); });
}

std::string spiFlashModelNames()
{
    std::string s;
    for (const SerialFlashModel& m : kSerial) s += (s.empty() ? "" : ", ") + std::string(m.name);
    // The separator needs no test here because kSerial has rows, so s is not empty.
    for (const PagedFlashModel& m : kPaged) s += ", " + std::string(m.name);
    return s;
}

}  // namespace kv32
