// What the multimedia-card interface drives on its card bus: a slot that
// holds a card or is empty, and the card in it, command by command and block
// by block. The board's card slot and memory cards implement it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/scheduler.hpp"

namespace kv32 {

// The CRC7 of the card bus (x^7 + x^3 + 1) over `data`.
std::uint8_t crc7(std::span<const std::uint8_t> data);

// A card as the card bus sees it.
class CardBusCard {
public:
    // A response as it travels on the command line: 6 bytes (48 bits) or
    // 17 bytes (136 bits), first bit first.
    struct Response {
        std::vector<std::uint8_t> bits;
    };

    virtual ~CardBusCard() = default;

    // The host sends command `index` with `arg`. Returns the response, or
    // nothing when the card does not answer.
    virtual std::optional<Response> command(unsigned index, std::uint32_t arg) = 0;
    // Data of an open read: the next block (blockLength() bytes) into out.
    // False when the card sends nothing.
    virtual bool readBlock(std::span<std::uint8_t> out) = 0;
    // Data of an open write: the next block. False when the card does not
    // take it.
    virtual bool writeBlock(std::span<const std::uint8_t> in) = 0;
    // Blocks an open read can still send (0: none).
    virtual std::uint64_t blocksToSend() const = 0;

    // The card holds its data line low (programming), until busyUntil()
    // (kNever: for ever).
    virtual bool busy() const = 0;
    virtual Picos busyUntil() const = 0;
    virtual unsigned busWidth() const = 0;       // 1 or 4
    virtual unsigned blockLength() const = 0;
};

// A slot on the card bus: empty, or holding one card.
class CardBusSlot {
public:
    virtual ~CardBusSlot() = default;
    virtual CardBusCard* card() = 0;
};

}  // namespace kv32
