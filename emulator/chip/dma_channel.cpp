// The peripheral DMA channel's registers; see dma_channel.hpp.
#include "chip/dma_channel.hpp"

namespace kv32 {

void DmaChannel::Direction::reload()
{
    // Does nothing while units remain or no buffer is queued, so a repeated call is harmless:
    // counter 0 with 16 queued becomes 16 with 0, and a second call changes nothing.
    if (counter != 0 || nextCounter == 0) return;
    pointer = nextPointer;
    counter = nextCounter;
    // Makes the queued buffer run once; its pointer keeps its old value.
    nextCounter = 0;
}

bool DmaChannel::read(std::uint32_t offset, std::uint32_t& value) const
{
    switch (offset) {
    case RPR: value = rx.pointer; return true;
    case RCR: value = rx.counter; return true;
    case TPR: value = tx.pointer; return true;
    case TCR: value = tx.counter; return true;
    case RNPR: value = rx.nextPointer; return true;
    case RNCR: value = rx.nextCounter; return true;
    case TNPR: value = tx.nextPointer; return true;
    case TNCR: value = tx.nextCounter; return true;
    // With both directions on this reads 0x101.
    case PTSR: value = (rx.on ? RXTEN : 0) | (tx.on ? TXTEN : 0); return true;
    default: return false;  // PTCR is write-only; anything else is not the channel's
    }
}

bool DmaChannel::write(std::uint32_t offset, std::uint32_t value)
{
    switch (offset) {
    case RPR: rx.pointer = value; return true;
    case RCR: rx.counter = value & kCounterMask; return true;
    case TPR: tx.pointer = value; return true;
    case TCR: tx.counter = value & kCounterMask; return true;
    case RNPR: rx.nextPointer = value; return true;
    // A next counter written while the current one is 0 just stays queued until reload() is
    // called.
    case RNCR: rx.nextCounter = value & kCounterMask; return true;
    case TNPR: tx.nextPointer = value; return true;
    case TNCR: tx.nextCounter = value & kCounterMask; return true;
    case PTCR:
        // A direction with neither of its bits set keeps its state: 0x201 turns receive on and
        // transmit off.
        if (value & RXTDIS) rx.on = false;
        else if (value & RXTEN) rx.on = true;
        if (value & TXTDIS) tx.on = false;
        else if (value & TXTEN) tx.on = true;
        return true;
    default: return false;  // PTSR is read-only; anything else is not the channel's
    }
}

}  // namespace kv32
