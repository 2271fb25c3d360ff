// Debug serial port: an asynchronous transmitter and receiver with a baud-rate
// divisor, and the chip identifier registers.
//
// Modelled: control (receiver/transmitter reset, enable, disable, status reset),
// mode (parity field: 4 = none, otherwise one parity bit on the line), interrupt
// enable/disable/mask, status (RXRDY, TXRDY, OVRE, FRAME, TXEMPTY), receive and
// transmit holding registers, the divisor, chip identifier and extension, and the
// DMA transfer control/status pair, which may only keep transfers disabled.
// Timing: a character takes 1 start + 8 data (+ parity) + 1 stop bits at
// master clock / (16 x divisor). A write to the transmit holding register moves
// to the shifter at once when it is idle (TXRDY stays up); TXEMPTY rises when the
// last stop bit has left. The character is handed to the line (the board's
// terminal) at that moment with the bit rate it was sent at.
// We choose: a divisor of 0 stops the baud clock, so characters never leave; a
// byte arriving while the previous one is unread sets OVRE and replaces it; a
// transmitter disabled with characters under way still sends them, but TXRDY
// and TXEMPTY stay low until it is enabled again.
// Left out: DMA transfers (enabling one is refused as an undefined access),
// remote/local loopback channel modes, the debug communication channel bits.
#pragma once

#include <cstdint>
#include <functional>

#include "chip/peripheral.hpp"

namespace kv32 {

class Dbgu : public Peripheral {
public:
    static constexpr std::uint32_t kSize = 0x200;
    static constexpr std::uint32_t kChipId = 0x14470A41;   // this board's chip
    static constexpr std::uint32_t kChipIdExtension = 0;

    static constexpr std::uint32_t CR = 0x00, MR = 0x04, IER = 0x08, IDR = 0x0C, IMR = 0x10, SR = 0x14;
    static constexpr std::uint32_t RHR = 0x18, THR = 0x1C, BRGR = 0x20, CIDR = 0x40, EXID = 0x44;
    static constexpr std::uint32_t PTCR = 0x120, PTSR = 0x124;

    // The registers, as traces name them and faults tell them apart.
    static constexpr Register kRegisters[] = {
        {"CR", CR, Register::W},
        {"MR", MR, Register::RW},
        {"IER", IER, Register::W},
        {"IDR", IDR, Register::W},
        {"IMR", IMR, Register::R},
        {"SR", SR, Register::R},
        {"RHR", RHR, Register::R},
        {"THR", THR, Register::W},
        {"BRGR", BRGR, Register::RW},
        {"CIDR", CIDR, Register::R},
        {"EXID", EXID, Register::R},
        {"PTCR", PTCR, Register::W},
        {"PTSR", PTSR, Register::R},
    };

    static constexpr std::uint32_t kSrRxReady = 1u << 0, kSrTxReady = 1u << 1, kSrOverrun = 1u << 5, kSrFrameError = 1u << 6, kSrTxEmpty = 1u << 9;

    // The line towards the terminal: each byte sent, with the bit rate it was
    // sent at (bits per second).
    using TxSink = std::function<void(std::uint8_t byte, double bitRate)>;

    Dbgu(Scheduler& sched, Clocks& clocks, IrqLine irq);

    std::span<const Register> registers() const override { return kRegisters; }
    bool read(std::uint32_t offset, std::uint32_t& value) override;
    bool write(std::uint32_t offset, std::uint32_t value) override;

    void setTxSink(TxSink sink) { sink_ = std::move(sink); }

    // A byte that has fully arrived on the receive line.
    void receive(std::uint8_t byte);
    // A character that arrived garbled (framing error): the receiver still
    // loads what it sampled and flags FRAME.
    void receiveFramingError(std::uint8_t sampled);

    bool receiverEnabled() const { return rxEnabled_; }
    bool receiveHoldingFull() const { return (sr_ & kSrRxReady) != 0; }
    std::uint32_t divisor() const { return brgr_; }
    std::uint32_t mode() const { return mr_; }
    // The bit rate the port sends at with the current clock and divisor (0 if stopped).
    double bitRate() const;
    // Duration of one character on the line at the current settings.
    Picos characterTime() const;

private:
    void startShift();
    void update() { irq_((sr_ & imr_) != 0); }

    Scheduler& sched_;
    Clocks& clocks_;
    IrqLine irq_;
    TxSink sink_;

    std::uint32_t mr_ = 0;
    std::uint32_t imr_ = 0;
    std::uint32_t sr_ = 0;
    std::uint32_t rhr_ = 0;
    std::uint32_t brgr_ = 0;
    std::uint32_t ptsr_ = 0;
    bool rxEnabled_ = false;
    bool txEnabled_ = false;
    bool holdingFull_ = false;
    std::uint8_t holding_ = 0;
    bool shifting_ = false;
    Scheduler::EventId shiftEvent_ = 0;
};

}  // namespace kv32
