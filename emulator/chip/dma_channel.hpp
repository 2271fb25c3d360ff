// The peripheral DMA channel that the card interface and the SPI controller
// carry at the top of their register blocks (0x100 to 0x124): a receive and a
// transmit direction, each with a current pointer and counter and a next pair
// queued behind them, and the transfer control (PTCR, write-only) and status
// (PTSR, read-only) that switch the directions on and off.
//
// The channel keeps the registers and the rules they share: counters are 16
// bits wide (a write keeps its low half), pointers 32; a PTCR bit that
// disables a direction wins over the one that enables it in the same write;
// PTSR shows each direction's enable bit while it is on; a current counter
// that has run out takes the next pointer and counter, and the next counter
// becomes 0. What the units are (words for the card interface, bytes for the
// SPI controller), when data move and what a write of a counter or of PTCR
// sets going are the block's: it handles those registers before or after
// handing the write to the channel.
#pragma once

#include <cstdint>

namespace kv32 {

struct DmaChannel {
    // Registers, at these offsets in the block that carries the channel.
    static constexpr std::uint32_t RPR = 0x100;   // receive pointer
    static constexpr std::uint32_t RCR = 0x104;   // receive counter
    static constexpr std::uint32_t TPR = 0x108;   // transmit pointer
    static constexpr std::uint32_t TCR = 0x10C;   // transmit counter
    static constexpr std::uint32_t RNPR = 0x110;  // receive next pointer
    static constexpr std::uint32_t RNCR = 0x114;  // receive next counter
    static constexpr std::uint32_t TNPR = 0x118;  // transmit next pointer
    static constexpr std::uint32_t TNCR = 0x11C;  // transmit next counter
    static constexpr std::uint32_t PTCR = 0x120;  // transfer control, write-only
    static constexpr std::uint32_t PTSR = 0x124;  // transfer status, read-only

    // PTCR, PTSR
    static constexpr std::uint32_t RXTEN = 1u << 0, RXTDIS = 1u << 1, TXTEN = 1u << 8, TXTDIS = 1u << 9;

    static constexpr std::uint32_t kCounterMask = 0xFFFF;

    // One direction: where its next unit goes to or comes from, how many
    // units are left, the buffer queued behind, and whether it is on.
    struct Direction {
        std::uint32_t pointer = 0, counter = 0, nextPointer = 0, nextCounter = 0;
        bool on = false;

        // Units left in the current and the next buffer.
        std::uint32_t left() const { return counter + nextCounter; }
        // `units` of `unitBytes` each have moved: the pointer passes them and
        // the counter counts them off. The caller moves no more than counter.
        void advance(std::uint32_t units, std::uint32_t unitBytes)
        {
            pointer += units * unitBytes;
            counter -= units;
        }
        // The current buffer has run out: the next one, if it has units,
        // becomes the current one.
        void reload();
    };

    Direction rx, tx;

    // A read or write of one of the channel's registers. False for an offset
    // that is none of them and for the direction the register does not take
    // (reading PTCR, writing PTSR); the block then refuses the access as it
    // refuses its own.
    bool read(std::uint32_t offset, std::uint32_t& value) const;
    bool write(std::uint32_t offset, std::uint32_t value);
};

}  // namespace kv32
