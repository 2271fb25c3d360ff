// Memory cards for the board's SD/MMC slot: an SD card of version 1.x, an
// SD 2.0 card of standard capacity, an SDHC card and a MultiMediaCard, as
// the SD and MMC standards describe them on the card bus, as far as the
// board's card stack uses them. The card's contents are a file (read and
// written in place, its size giving the capacity; see backing_file.hpp) or
// memory.
//
// The card talks to the card interface model command by command: it takes
// one command (index, argument) and gives its response as the bits that
// travel on the command line (start bit, transmission bit, index, payload,
// CRC7, end bit), or none. Data move block by block through readBlock and
// writeBlock while a transfer is open.
//
// Modelled, per the standards:
//  - states idle, ready, ident, stby, tran, data, rcv, prg, dis and
//    inactive, and the commands CMD0, CMD1 (MMC), CMD2, CMD3 (SD: the card
//    publishes its address; MMC: the host sets it), CMD7, CMD8 (SD 2.0 and
//    SDHC), CMD9, CMD10, CMD12, CMD13, CMD16, CMD18, CMD25, CMD55 (SD) with
//    ACMD6 and ACMD41; any other command, or one not allowed in the current
//    state, is illegal: no response, and ILLEGAL_COMMAND in the next R1;
//  - the operating-condition register with its power-up busy bit (clear
//    for a power-up time after the first ACMD41 or CMD1), the voltage
//    window 2.7-3.6 V (a host window outside it sends the card inactive)
//    and, for SDHC, CCS (set when the host announced HCS after a CMD8; an
//    SDHC card asked without HCS stays busy, as the standard requires);
//  - CID and CSD (structure 1.0 for SD, 2.0 for SDHC, 1.2 for MMC), the
//    capacity written in C_SIZE, C_SIZE_MULT and READ_BL_LEN from the image
//    size; the relative card address; byte addresses for SD and MMC, block
//    numbers for SDHC; the bus width of ACMD6;
//  - open-ended CMD18 and CMD25: the card sends or takes blocks until CMD12;
//    a read past the end of the card stops sending and reports OUT_OF_RANGE
//    in the next R1;
//  - busy (DAT0 held low): after each written block for the programming
//    time, after the CMD12 of a write until the data are programmed;
//  - the responses' CRC7 (R1, R6, R7; R2's CRC inside the CID or CSD; R3
//    carries none: its CRC bits are all ones) and the card status bits.
// We choose: the power-up takes 5 ms, a written block keeps the card busy
// for 100 us and a CMD12 after a write for 200 us; an SD card gives itself
// the relative address 0x4567; an MMC takes CMD55 for an illegal command
// (a card of the MMC 3.x kind).
// Refused at creation: an image whose size the chosen type's CSD cannot
// describe. SD and MMC give it as (C_SIZE+1) x 2^(C_SIZE_MULT+2) x
// 2^READ_BL_LEN bytes with C_SIZE+1 at most 4096 and C_SIZE_MULT 0 to 7; we
// take READ_BL_LEN 9 or 10 for SD (2 KiB to 2 GiB) and 9 for MMC (2 KiB to
// 1 GiB). A size up to 8 MiB is then any multiple of 2 KiB, and the step
// doubles with each doubling of the size above it: a multiple of 4 KiB up
// to 16 MiB, of 8 KiB up to 32 MiB, and so on. SDHC gives it as (C_SIZE+1)
// x 512 KiB; we take up to 32 GiB. The refusal names the step the size
// misses and the nearest sizes that work.
// Left out: write protection, locking, erase, the switch function, SPI mode,
// partial blocks and single-block commands.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "chip/card_bus.hpp"
#include "engine/scheduler.hpp"

namespace kv32 {

enum class CardType { Sd1, Sd2, Sdhc, Mmc };
std::span<const CardType> cardTypes();  // every type, in the order above
const char* cardTypeName(CardType t);   // "sd1", "sd2", "sdhc", "mmc"
const char* cardTypeTitle(CardType t);  // "SD 1.x", ..., "MultiMediaCard"
std::optional<CardType> cardTypeFromName(const std::string& name);
// The sizes a card of the type can have, as its CSD describes them, in a
// few words ("up to 32 GiB, a multiple of 512 KiB").
const char* cardSizeRule(CardType t);

// Where a card keeps its contents.
class CardStorage {
public:
    virtual ~CardStorage() = default;
    virtual std::uint64_t size() const = 0;
    virtual void read(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
    virtual void write(std::uint64_t offset, std::span<const std::uint8_t> in) = 0;

    // A regular file read and written in place; throws std::runtime_error
    // naming the file when it cannot be opened, and from read and write when
    // the file cannot be read or written or was cut short during the run.
    static std::unique_ptr<CardStorage> file(const std::string& path);
    // Memory of `size` bytes, all 0.
    static std::unique_ptr<CardStorage> memory(std::uint64_t size);
};

class MemoryCard : public CardBusCard {
public:
    enum class State { Idle, Ready, Ident, Stby, Tran, Data, Rcv, Prg, Dis, Inactive };

    // Throws std::invalid_argument with a message for the user when the
    // storage's size cannot be described by the type's CSD.
    MemoryCard(Scheduler& sched, CardType type, std::unique_ptr<CardStorage> storage);

    // Whether `size` bytes can be a card of `type`; the reason when not: the
    // CSD's rule, the part of it the size breaks and the nearest sizes that
    // work.
    static std::optional<std::string> refusal(CardType type, std::uint64_t size);

    // The host sends command `index` with `arg`. Returns the response, or
    // nothing when the card does not answer.
    std::optional<Response> command(unsigned index, std::uint32_t arg) override;

    // Data of an open read: the next block (blockLength() bytes) into out.
    // False when the card sends nothing (no open read, the end of the card,
    // a data time-out injected).
    bool readBlock(std::span<std::uint8_t> out) override;
    // Data of an open write: the next block. False when the card does not
    // take it (no open write, the end of the card); the block is then not
    // written.
    bool writeBlock(std::span<const std::uint8_t> in) override;

    // Blocks an open read can still send (0: none is open, the card is at
    // its end, or it was told to stay silent).
    std::uint64_t blocksToSend() const override;
    // Whether an open write takes blocks.
    bool receiving() const { return state() == State::Rcv; }

    // The card holds its data line low (programming).
    bool busy() const override { return sched_.now() < busyUntil_; }
    Picos busyUntil() const override { return busyUntil_; }
    unsigned busWidth() const override { return busWidth_; }       // 1 or 4
    unsigned blockLength() const override { return blockLength_; }
    State state() const;
    CardType type() const { return type_; }
    std::uint16_t rca() const { return rca_; }
    std::uint64_t capacity() const { return storage_->size(); }
    const std::uint32_t* csd() const { return csd_; }   // csd()[0] = bits 127-96
    const std::uint32_t* cid() const { return cid_; }

    // Every command the card was sent (index, argument), dropped ones too.
    struct Received {
        unsigned index;
        std::uint32_t arg;
    };
    const std::vector<Received>& received() const { return received_; }
    void clearReceived() { received_.clear(); }

    // Timing (virtual time).
    void setPowerUpTime(Picos t) { powerUpTime_ = t; }

    // Fault injection.
    // The card ignores command `index` the next `times` times it comes.
    void dropCommand(unsigned index, unsigned times = 1);
    // The next response to command `index` goes out with a wrong CRC.
    void corruptResponseCrc(unsigned index, unsigned times = 1);
    // The next open read sends no data at all.
    void injectDataTimeout() { dataTimeouts_++; }
    // From the next written block (or CMD12 of a write) on, the card stays
    // busy for `duration` (kNever: for ever).
    void stayBusy(Picos duration) { stuckBusy_ = duration; }
    // The next `polls` answers to CMD13 leave READY_FOR_DATA clear whatever
    // the card's state (a card still making room for data).
    void holdBackReadyForData(unsigned polls) { notReadyPolls_ = polls; }

private:
    std::uint32_t status();         // R1 card status, clearing the bits read once
    Response r1(unsigned index);
    Response r48(unsigned index, std::uint32_t payload) const;
    Response r2(const std::uint32_t (&reg)[4]) const;
    Response r3() const;
    bool addressed(std::uint32_t arg) const { return (arg >> 16) == rca_; }
    std::uint32_t ocr() const;
    bool poweredUp() const;
    void startPowerUp();
    void becomeBusy(Picos duration);
    std::optional<Response> respond(unsigned index, std::uint32_t arg);
    bool seek(std::uint32_t arg);
    void buildRegisters();

    Scheduler& sched_;
    CardType type_;
    std::unique_ptr<CardStorage> storage_;
    State state_ = State::Idle;
    bool appCmd_ = false;
    bool ifCond_ = false;               // CMD8 seen since CMD0
    bool hcs_ = false;                  // the host announced high capacity
    std::optional<Picos> powerUpStart_;
    Picos powerUpTime_ = 5'000'000'000ULL;    // 5 ms
    Picos busyUntil_ = 0;
    State afterBusy_ = State::Tran;
    std::uint16_t rca_ = 0;
    unsigned busWidth_ = 1;
    unsigned blockLength_ = 512;
    std::uint64_t position_ = 0;        // byte offset of the next block of the open transfer
    std::uint32_t pendingStatus_ = 0;   // error bits for the next R1
    std::uint32_t cid_[4] = {};
    std::uint32_t csd_[4] = {};

    std::vector<Received> received_;
    std::multiset<unsigned> dropped_, corrupted_;
    unsigned dataTimeouts_ = 0;
    bool readStarved_ = false;          // the open read sends nothing
    Picos stuckBusy_ = 0;
    unsigned notReadyPolls_ = 0;
};

// The board's card slot A: empty, or holding one card.
class CardSlot : public CardBusSlot {
public:
    MemoryCard* card() override { return card_.get(); }
    void insert(std::unique_ptr<MemoryCard> card) { card_ = std::move(card); }
    void eject() { card_.reset(); }

private:
    std::unique_ptr<MemoryCard> card_;
};

}  // namespace kv32
