// A NAND flash chip on the board's external bus: its ID bytes, geometry,
// command set, program rules and ready/busy timing, backed by a file that
// holds every page followed by its spare area, in page order (read and
// written page by page, never mapped: see backing_file.hpp), or by memory.
//
// The chip sees bus cycles: command latch, address latch, data in and data
// out (16 bits wide on a 16-bit chip), each only while its chip enable is
// held low; the bus side (chip select 3 and the static memory controller)
// turns processor accesses into them.
//
// Commands: 0xFF reset; 0x90 read ID (one address cycle, then the maker
// code, device code, third and fourth byte); 0x70 read status (bit 6 ready,
// bit 7 not write protected, bit 0 the last program or erase failed); read
// 0x00 (small-page chips also 0x01 and 0x50: the read pointer to the first
// half, the second half or the spare area, kept for later reads and
// programs until 0x00, 0x01 for one operation only); large-page reads end
// with the confirm 0x30; 0x05 column 0xE0 changes the read column of a
// large-page chip; 0x80 address data 0x10 programs a page; 0x60 row 0xD0
// erases a block. Program and erase can only clear bits that are 1; an
// erase sets the whole block, spare areas included, to 0xFF.
//
// We choose:
//  - Address cycles: a small-page chip takes one column cycle, a large-page
//    chip two, then as many row cycles as the highest page number needs;
//    address cycles beyond those are ignored (a small-page read starts on
//    its last needed cycle, so a further cycle arrives while it is busy).
//    Row bits above the chip's size are ignored.
//  - 0x00 with no address cycle after it, in front of data cycles, only
//    turns the output from status back to data, at the current column.
//  - Reads past the end of the page register (data and spare area) give
//    0xFF; data written past it is dropped.
//  - Times: reading a page into the register 10 us (small pages) or 25 us
//    (large pages), a program 200 us or 250 us, a block erase 2 ms, a reset
//    5 us. The ready/busy line is low while the chip is busy.
//  - While chip enable is high every cycle is ignored and a data read gives
//    0xFF; a busy operation goes on.
//  - Status reads while busy show bit 6 clear and the fail bit of the last
//    finished operation.
// Fault injection for tests: bit flips applied whenever a page is read into
// the register (not stored), programs and erases that fail (status bit 0
// set, the cells left as they were), a chip that never becomes ready.
// Left out: cache and copy-back commands, multi-plane operations, write
// protection, the sequential read into the next page.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "board/backing_file.hpp"
#include "chip/nand_bus.hpp"
#include "engine/scheduler.hpp"

namespace kv32 {

// One chip kind of the emulator's table. A block or page size of 0: the
// geometry comes from the fourth ID byte.
struct NandChipKind {
    std::uint8_t deviceCode;
    std::uint32_t megaBytes;
    std::uint32_t blockBytes;
    std::uint32_t pageBytes;
    bool bus16;
};

// The table, in search order; the first row with a device code is its kind.
std::span<const NandChipKind> nandChipKinds();
const NandChipKind* findNandChipKind(std::uint8_t deviceCode);

struct NandGeometry {
    std::uint32_t pageBytes = 0;      // data area of a page
    std::uint32_t spareBytes = 0;     // spare area of a page
    std::uint32_t pagesPerBlock = 0;
    std::uint32_t blocks = 0;
    bool bus16 = false;

    std::uint64_t pages() const { return std::uint64_t{pagesPerBlock} * blocks; }
    std::uint32_t rawPageBytes() const { return pageBytes + spareBytes; }
    std::uint64_t fileBytes() const { return pages() * rawPageBytes(); }
    bool smallPages() const { return pageBytes <= 512; }
    // Position of the factory bad-block marker in a spare area.
    std::uint32_t markerOffset() const { return smallPages() ? 5 : 0; }
};

// The geometry a fourth ID byte gives: bits 0-1 page size (1 KiB << n),
// bit 2 spare bytes per 512 data bytes (8 or 16), bits 4-5 block size
// (64 KiB << n), bit 6 a 16-bit bus; other bits are ignored.
NandGeometry nandGeometryFromFourthByte(std::uint32_t megaBytes, std::uint8_t fourth);

struct NandChipConfig {
    std::uint8_t id[4] = {0, 0, 0, 0};  // maker, device, third, fourth
    NandGeometry geometry;
    // Timing of the chip's operations.
    Picos readTime = 0, programTime = 0, eraseTime = 0, resetTime = 0;

    // The chip of a table row: ID bytes maker 0x8A, the device code, third
    // 0x00 and `fourth` (default for rows whose geometry comes from it: 2 KiB
    // pages, 128 KiB blocks, 64-byte spare areas and the row's bus width; for
    // the other rows 0x00); the typical times above. Throws
    // std::invalid_argument for a code not in the table or a fourth byte
    // that contradicts the row's bus width.
    static NandChipConfig fromTable(std::uint8_t deviceCode, std::optional<std::uint8_t> fourth = {});
};

class NandChip : public NandBusChip {
public:
    // One bus cycle as the chip saw it (for tests); consecutive data cycles
    // of one direction are merged into one entry with their count.
    enum class Cycle { Command, Address, DataIn, DataOut };
    struct Logged {
        Cycle kind;
        std::uint32_t value;  // command or address byte; number of data cycles
        bool operator==(const Logged&) const = default;
    };

    // `file` empty: the cells live in memory. Otherwise the file holds them;
    // it is created erased when absent. Throws std::runtime_error when the
    // file is not a regular file, cannot be opened or created or has another
    // size than the chip. Once the chip runs, a cycle that reads or writes
    // cells throws std::runtime_error naming the file when it cannot, or when
    // the file was cut short.
    NandChip(Scheduler& sched, NandChipConfig config, const std::string& file = {});
    // Whether the chip of `config` would take `file` (the reason when not),
    // creating and changing nothing.
    static std::optional<std::string> fileRefusal(const NandChipConfig& config, const std::string& file);
    ~NandChip();
    NandChip(const NandChip&) = delete;
    NandChip& operator=(const NandChip&) = delete;

    const NandChipConfig& config() const { return config_; }
    const NandGeometry& geometry() const { return config_.geometry; }
    bool bus16() const override { return config_.geometry.bus16; }

    // Bus cycles.
    void command(std::uint8_t value) override;
    void address(std::uint8_t value) override;
    void dataIn(std::uint16_t value) override;
    std::uint16_t dataOut() override;

    // Chip enable (true: low, the chip is selected).
    void setSelected(bool selected) { selected_ = selected; }
    bool selected() const { return selected_; }

    bool ready() const { return !busy_ && !neverReady_; }
    // Called when the ready/busy line changes.
    void onReadyChange(std::function<void(bool)> f) { readyObserver_ = std::move(f); }

    // The cells: page `page` (device-wide number) with its spare area.
    std::vector<std::uint8_t> rawPage(std::uint64_t page) const;
    // Marks a block bad as the factory does: 0x00 in its first page's marker.
    void markBad(std::uint32_t block);

    // Fault injection. A flip XORs `mask` into the byte at `offset` of the
    // page register (data then spare area) each time `page` is read, or every
    // page when no page is given.
    void flipOnRead(std::optional<std::uint64_t> page, std::uint32_t offset, std::uint8_t mask);
    void clearFlips() { flips_.clear(); }
    // The next `times` erases of `block` / programs of `page` fail. A failed
    // program leaves the cells as they were, or with `cellsProgrammed`
    // programs them all the same (a failure the data do not show).
    void failErase(std::uint32_t block, unsigned times = ~0u) { eraseFailures_[block] = times; }
    void failProgram(std::uint64_t page, unsigned times = ~0u, bool cellsProgrammed = false)
    {
        programFailures_[page] = times;
        if (cellsProgrammed) programmedAnyway_.insert(page);
    }
    // From now on the chip stays busy.
    void setNeverReady(bool on);

    // Observation.
    void recordCycles(bool on) { recording_ = on; }
    const std::vector<Logged>& cycles() const { return log_; }
    void clearCycles() { log_.clear(); }
    std::uint64_t erases() const { return erases_; }
    std::uint64_t programs() const { return programs_; }

private:
    enum class State { Idle, ReadId, ReadAddress, Program, ProgramAddress, EraseAddress };
    enum class Output { Data, Status, Id };

    void log(Cycle kind, std::uint32_t value);
    void startBusy(Picos duration);
    void loadRegister(std::uint64_t page);
    std::uint64_t rowFromCycles() const;
    std::uint32_t columnFromCycles() const;
    std::uint8_t status() const;
    void readCells(std::uint64_t offset, std::uint8_t* out, std::size_t n) const;
    void writeCells(std::uint64_t offset, const std::uint8_t* in, std::size_t n);
    bool consume(std::map<std::uint64_t, unsigned>& failures, std::uint64_t key);

    Scheduler& sched_;
    NandChipConfig config_;
    unsigned columnCycles_ = 0, rowCycles_ = 0;

    // The cells: the file, or anonymous memory storing each byte inverted
    // (so that untouched memory reads erased).
    std::optional<BackingFile> file_;
    std::uint8_t* cells_ = nullptr;
    std::uint64_t cellBytes_ = 0;
    static constexpr std::uint8_t kInverted = 0xFF;

    bool selected_ = false;
    bool busy_ = false;
    bool neverReady_ = false;
    bool failed_ = false;                // the fail bit: the last finished program or erase failed
    std::optional<bool> outcome_;       // the program or erase under way fails
    Scheduler::EventId busyEvent_ = 0;
    std::function<void(bool)> readyObserver_;

    State state_ = State::Idle;
    Output output_ = Output::Data;
    unsigned pointer_ = 0;            // small pages: 0 first half, 1 second half, 2 spare area
    bool pointerOnce_ = false;        // 0x01 holds for one operation
    std::vector<std::uint8_t> addr_;  // address cycles of the operation
    std::vector<std::uint8_t> reg_;   // page register
    std::uint64_t regPage_ = 0;
    bool regLoaded_ = false;
    std::uint32_t column_ = 0;        // byte position in the page register
    unsigned idIndex_ = 0;

    struct Flip {
        std::optional<std::uint64_t> page;
        std::uint32_t offset;
        std::uint8_t mask;
    };
    std::vector<Flip> flips_;
    std::map<std::uint64_t, unsigned> eraseFailures_, programFailures_;
    std::set<std::uint64_t> programmedAnyway_;

    bool recording_ = false;
    std::vector<Logged> log_;
    std::uint64_t erases_ = 0, programs_ = 0;
};

}  // namespace kv32
