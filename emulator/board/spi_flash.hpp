// Devices of the board's SPI flash socket (chip select 0 of SPI controller 0):
// serial flash devices with a one-byte op code and a 24-bit byte address,
// identified by their 3-byte JEDEC identifier, and paged serial flash devices
// whose pages of 264 to 2112 bytes are addressed by page number and offset,
// identified by the density bits of their status byte. One model of either
// kind for every row of its table (spi_flash.cpp), each answering with that
// row's identification.
//
// The SPI controller drives a device by chip select and bytes: select() when
// chip select 0 is asserted, exchange() for every byte clocked (the byte the
// controller sends in, the byte the device drives out), deselect() when chip
// select is released, which ends the command. Erase and program start at the
// release and keep the device busy for a while in virtual time; while it is
// busy the device answers only its status read.
//
// The contents live in a FlashStore: a file read and written in place,
// created erased (all 0xFF) at the device's size when it does not exist, or
// memory that starts erased.
//
// Serial flash, we choose:
//  - status bits: 0 busy, 1 write-enable latch, 2-3 protection, 5 program
//    error, 7 protection lock; any protection bit protects the whole device
//    (page program and chip erase are then ignored);
//  - write status (0x01) needs the write-enable latch and takes its first data
//    byte at once (no busy time): while the lock bit is set only the lock bit
//    is written, otherwise the protection bits and the lock bit;
//  - write enable (0x06) and chip erase (0xC7) count only when chip select is
//    released after exactly their op code; page program (0x02) needs the four
//    command bytes and at least one data byte; every write command clears the
//    write-enable latch, taken or not;
//  - page program clears bits only (a byte programmed twice reads the AND of
//    both); data bytes wrap within the 256-byte page, and of more than 256 only
//    the last 256 count; the program error bit is cleared by the next program;
//  - addresses are taken modulo the device size; a read runs on across the end
//    back to address 0; the JEDEC read gives three bytes, then 0xFF.
// Paged serial flash, we choose:
//  - status byte: bit 7 ready, bits 2-5 the density code, the other bits 0;
//  - a device address is (page << offset bits) + offset, in three address
//    bytes on devices of fewer than 16384 pages and four on the others; page
//    numbers are taken modulo the page count and offsets modulo the page size;
//  - continuous read (0xE8): op code, address, four don't-care bytes, then the
//    data from the page and offset on, across page ends and back to page 0
//    after the last; main-memory page read (0xD2): eight command bytes whatever
//    the address width (four don't-care bytes after three address bytes, three
//    after four), then the data, wrapping within the page;
//  - one page buffer (erased at power-up): buffer write (0x84) fills it from the
//    offset on, wrapping within it; buffer-to-page program with erase (0x83)
//    and without (0x88, clears bits only) start at the release; page program
//    (0x82) is a buffer write followed by 0x83; page erase (0x81) erases the
//    addressed page;
//  - the identification read (0x9F) gives four bytes: the maker's manufacturer
//    code, 0x20 + the row number, 0x00, 0x00 (the firmware only prints them),
//    then 0xFF.
// Unknown op codes, and any command while the device is busy other than the
// status read, are ignored: the device leaves the data line to its pull-up
// (0xFF).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/backing_file.hpp"
#include "chip/spi_device.hpp"
#include "engine/scheduler.hpp"

namespace kv32 {

// The contents of a flash device: memory, either on its own or holding the
// contents of a file, which every change is written through to (see
// backing_file.hpp; a file is never mapped, so that one cut short by another
// program ends the run with a message instead of a bus error).
class FlashStore {
public:
    // Erased memory of `size` bytes.
    static std::unique_ptr<FlashStore> memory(std::size_t size);
    // The file at `path`, created erased at `size` bytes when it does not
    // exist. Throws std::runtime_error (with the path) when it is not a
    // regular file, cannot be opened or created, or holds other than `size`
    // bytes.
    static std::unique_ptr<FlashStore> file(const std::string& path, std::size_t size);
    // Whether file() would take `path` for `size` bytes (the reason when
    // not), creating and changing nothing.
    static std::optional<std::string> refusal(const std::string& path, std::size_t size);
    FlashStore(const FlashStore&) = delete;
    FlashStore& operator=(const FlashStore&) = delete;

    // The contents. A model that changes them tells written() which bytes.
    std::uint8_t* data() { return data_; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    // Bytes [offset, offset + n) were changed: they go to the file. Throws
    // std::runtime_error naming the file when it cannot be written or was cut
    // short.
    void written(std::size_t offset, std::size_t n);
    // Throws when the file was cut short during the run.
    void check() const;

private:
    FlashStore() = default;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::vector<std::uint8_t> memory_;
    std::optional<BackingFile> file_;
};

// One row of the emulator's serial flash table.
struct SerialFlashModel {
    const char* name;
    std::uint8_t jedec[3];  // as the device sends them
    std::uint32_t size;     // bytes
    std::uint32_t blockSize;
};

// One row of the emulator's paged serial flash table.
struct PagedFlashModel {
    const char* name;
    std::uint32_t pages;
    std::uint32_t pageSize;
    unsigned offsetBits;
    std::uint8_t density;   // status bits 2-5
    unsigned addressBytes;  // 3 or 4
};

const std::vector<SerialFlashModel>& serialFlashModels();
const std::vector<PagedFlashModel>& pagedFlashModels();

// Faults for tests.
struct FlashFaults {
    bool staysBusy = false;        // an erase or program never ends
    bool programError = false;     // serial: page programs fail: error bit set, nothing programmed
    bool protectionStuck = false;  // serial: status writes never change the protection bits
    std::map<std::uint32_t, std::uint8_t> stuckAtZero;  // byte address -> bits that always read 0
};

// Busy times.
struct FlashTimes {
    Picos pageProgram;           // serial page program; paged buffer-to-page program
    Picos pageProgramNoErase;    // paged: without erase
    Picos pageErase;             // paged
    Picos chipErasePerMiB;       // serial chip erase, per MiB of the device (at least one MiB's)
};

// What a device has seen, for tests: each command's first bytes (up to
// kHeadBytes) and its whole length, with the time of its release.
struct SpiCommandRecord {
    static constexpr std::size_t kHeadBytes = 16;
    Picos at;
    std::vector<std::uint8_t> head;
    std::size_t length;
};

// What serial and paged flash devices share: the store, faults, busy time and
// the command record.
class SpiFlashDevice : public SpiDevice {
public:
    SpiFlashDevice(std::unique_ptr<FlashStore> store, FlashTimes times);

    virtual const char* name() const = 0;
    FlashStore& store() { return *store_; }
    const FlashStore& store() const { return *store_; }
    FlashFaults& faults() { return faults_; }
    const FlashTimes& times() const { return times_; }
    void setTimes(const FlashTimes& t) { times_ = t; }

    bool busyAt(Picos now) const { return stuckBusy_ || now < busyUntil_; }
    Picos busyUntil() const { return stuckBusy_ ? kNever : busyUntil_; }

    // Recording starts with the next command. A clear during a command keeps
    // a record for the rest of it.
    void recordCommands(bool on)
    {
        recording_ = on;
        if (!on) recordingThis_ = false;
    }
    const std::vector<SpiCommandRecord>& commands() const { return commands_; }
    void clearCommands()
    {
        commands_.clear();
        if (recordingThis_) commands_.push_back({0, {}, 0});
    }

    void select(Picos now) final;
    std::uint8_t exchange(std::uint8_t mosi) final;
    void deselect(Picos now) final;

protected:
    // A command: chip select asserted, its bytes (index 0 is the op code),
    // chip select released. busy_ tells whether the device was busy when the
    // command began; onRelease is not called then.
    virtual void onSelect(Picos now) = 0;
    virtual std::uint8_t onByte(std::size_t index, std::uint8_t mosi) = 0;
    virtual void onRelease(Picos now) = 0;

    std::uint8_t cell(std::uint32_t address) const;
    void program(std::uint32_t address, std::uint8_t value);  // clears bits only
    void startBusy(Picos now, Picos duration);

    std::unique_ptr<FlashStore> store_;
    FlashFaults faults_;
    FlashTimes times_;
    bool busy_ = false;           // busy when the command began
    std::uint8_t opcode_ = 0;
    std::size_t length_ = 0;      // bytes of the command so far
    std::uint32_t address_ = 0;   // collected address bytes

private:
    Picos busyUntil_ = 0;
    bool stuckBusy_ = false;
    bool selected_ = false;
    bool recording_ = false;
    bool recordingThis_ = false;  // the command under way is being recorded
    std::vector<SpiCommandRecord> commands_;
};

class SerialFlash : public SpiFlashDevice {
public:
    static constexpr std::uint32_t kPageSize = 256;
    // Status bits.
    static constexpr std::uint8_t kBusy = 0x01;
    static constexpr std::uint8_t kWriteEnable = 0x02;
    static constexpr std::uint8_t kProtection = 0x0C;
    static constexpr std::uint8_t kProgramError = 0x20;
    static constexpr std::uint8_t kLock = 0x80;

    static constexpr FlashTimes kDefaultTimes{700'000'000, 0, 0, 250'000'000'000};

    SerialFlash(const SerialFlashModel& model, std::unique_ptr<FlashStore> store, FlashTimes times = kDefaultTimes);

    const char* name() const override { return model_.name; }
    const SerialFlashModel& model() const { return model_; }
    // The status register at `now` (busy from the time).
    std::uint8_t status(Picos now) const;
    // Protection and lock bits, as a power-up state for tests.
    void setProtection(std::uint8_t bits) { statusBits_ = (statusBits_ & ~(kProtection | kLock)) | (bits & (kProtection | kLock)); }

protected:
    void onSelect(Picos now) override;
    std::uint8_t onByte(std::size_t index, std::uint8_t mosi) override;
    void onRelease(Picos now) override;

private:
    SerialFlashModel model_;
    std::uint8_t statusBits_ = 0;  // write-enable latch, protection, program error, lock
    std::uint8_t statusNow_ = 0;   // the status as the command began
    std::uint8_t writeStatus_ = 0;
    std::vector<std::uint8_t> page_;     // page program data, by offset
    std::vector<bool> pageWritten_;
    std::size_t dataBytes_ = 0;
};

class PagedFlash : public SpiFlashDevice {
public:
    static constexpr std::uint8_t kReady = 0x80;

    static constexpr FlashTimes kDefaultTimes{1'000'000'000, 500'000'000, 1'000'000'000, 0};

    PagedFlash(const PagedFlashModel& model, std::uint8_t row, std::unique_ptr<FlashStore> store,
               FlashTimes times = kDefaultTimes);

    const char* name() const override { return model_.name; }
    const PagedFlashModel& model() const { return model_; }
    std::uint8_t status(Picos now) const { return static_cast<std::uint8_t>((busyAt(now) ? 0 : kReady) | model_.density); }
    const std::vector<std::uint8_t>& buffer() const { return buffer_; }

protected:
    void onSelect(Picos now) override;
    std::uint8_t onByte(std::size_t index, std::uint8_t mosi) override;
    void onRelease(Picos now) override;

private:
    std::uint32_t commandLength() const;  // command bytes before the data
    std::uint32_t page() const { return (address_ >> model_.offsetBits) % model_.pages; }
    std::uint32_t offset() const { return (address_ & ((1u << model_.offsetBits) - 1)) % model_.pageSize; }
    void bufferToPage(Picos now, bool erase);

    PagedFlashModel model_;
    std::uint8_t id_[4];
    std::uint8_t statusNow_ = 0;
    std::vector<std::uint8_t> buffer_;
    std::uint32_t position_ = 0;   // next byte of a read or buffer write
};

// The device of a row of either table, by name (case-insensitive), backed by
// `file` (created erased when absent) or by memory when `file` is empty.
// Returns null for a name in neither table; throws std::runtime_error when
// the file cannot be used.
std::unique_ptr<SpiFlashDevice> makeSpiFlash(const std::string& name, const std::string& file = {});
// Whether makeSpiFlash(name, file) would take `file` (the reason when not),
// creating and changing nothing; nothing for a name in neither table.
std::optional<std::string> spiFlashFileRefusal(const std::string& name, const std::string& file);
// Whether `name` is a row of either table (case-insensitive).
bool isSpiFlashModel(const std::string& name);
// The row names of both tables, for messages.
std::string spiFlashModelNames();

// The socket: a device, or nothing (the data line pulled up: 0xFF).
class SpiFlashSocket : public SpiDevice {
public:
    void insert(std::unique_ptr<SpiFlashDevice> device) { device_ = std::move(device); }
    std::unique_ptr<SpiFlashDevice> remove() { return std::move(device_); }
    SpiFlashDevice* device() { return device_.get(); }

    void select(Picos now) override { if (device_) device_->select(now); }
    std::uint8_t exchange(std::uint8_t mosi) override { return device_ ? device_->exchange(mosi) : 0xFF; }
    void deselect(Picos now) override { if (device_) device_->deselect(now); }

private:
    std::unique_ptr<SpiFlashDevice> device_;
};

}  // namespace kv32
