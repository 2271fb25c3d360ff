// SPI controller 0 (SPI0) in master mode with its peripheral DMA channels
// (one receive, one transmit, each with a current and a next pointer and
// counter), as the SPI command driver uses it. See spi.cpp for the behaviour
// and the choices made.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "chip/dma_channel.hpp"
#include "chip/peripheral.hpp"
#include "chip/spi_device.hpp"
#include "engine/scheduler.hpp"

namespace kv32 {

class Spi : public Peripheral {
public:
    static constexpr std::uint32_t kBase = 0xFFFC8000;
    static constexpr std::uint32_t kSize = 0x128;

    // Registers.
    static constexpr std::uint32_t CR = 0x00;    // control, write-only
    static constexpr std::uint32_t MR = 0x04;    // mode
    static constexpr std::uint32_t RDR = 0x08;   // receive data, read-only
    static constexpr std::uint32_t TDR = 0x0C;   // transmit data, write-only
    static constexpr std::uint32_t SR = 0x10;    // status, read-only
    static constexpr std::uint32_t IER = 0x14;   // interrupt enable, write-only
    static constexpr std::uint32_t IDR = 0x18;   // interrupt disable, write-only
    static constexpr std::uint32_t IMR = 0x1C;   // interrupt mask, read-only
    static constexpr std::uint32_t CSR0 = 0x30;  // chip selects 0 to 3 at +4n
    // 0x100 to 0x124: the DMA channel's (DmaChannel); its counters count bytes.
    static constexpr Register kRegisters[] = {
        {"CR", CR, Register::W},     {"MR", MR, Register::RW},     {"RDR", RDR, Register::R},
        {"TDR", TDR, Register::W},   {"SR", SR, Register::R},      {"IER", IER, Register::W},
        {"IDR", IDR, Register::W},   {"IMR", IMR, Register::R},    {"CSR", CSR0, Register::RW, 4},
        {"RPR", DmaChannel::RPR, Register::RW},   {"RCR", DmaChannel::RCR, Register::RW},
        {"TPR", DmaChannel::TPR, Register::RW},   {"TCR", DmaChannel::TCR, Register::RW},
        {"RNPR", DmaChannel::RNPR, Register::RW}, {"RNCR", DmaChannel::RNCR, Register::RW},
        {"TNPR", DmaChannel::TNPR, Register::RW}, {"TNCR", DmaChannel::TNCR, Register::RW},
        {"PTCR", DmaChannel::PTCR, Register::W},  {"PTSR", DmaChannel::PTSR, Register::R},
    };

    // Control.
    static constexpr std::uint32_t kCrEnable = 1u << 0;
    static constexpr std::uint32_t kCrDisable = 1u << 1;
    static constexpr std::uint32_t kCrSoftwareReset = 1u << 7;
    // Mode.
    static constexpr std::uint32_t kMrMaster = 1u << 0;
    static constexpr std::uint32_t kMrVariableSelect = 1u << 1;
    static constexpr std::uint32_t kMrDecode = 1u << 2;
    static constexpr std::uint32_t kMrModeFaultOff = 1u << 4;
    static constexpr std::uint32_t kMrLoopback = 1u << 7;
    static constexpr unsigned kMrPcsShift = 16;
    static constexpr std::uint32_t kMrPcs = 0xFu << kMrPcsShift;
    // Status and interrupt bits.
    static constexpr std::uint32_t kSrRdrFull = 1u << 0;
    static constexpr std::uint32_t kSrTdrEmpty = 1u << 1;
    static constexpr std::uint32_t kSrModeFault = 1u << 2;
    static constexpr std::uint32_t kSrOverrun = 1u << 3;
    static constexpr std::uint32_t kSrEndRx = 1u << 4;
    static constexpr std::uint32_t kSrEndTx = 1u << 5;
    static constexpr std::uint32_t kSrRxBufferFull = 1u << 6;
    static constexpr std::uint32_t kSrTxBufferEmpty = 1u << 7;
    static constexpr std::uint32_t kSrTxEmpty = 1u << 9;
    static constexpr std::uint32_t kSrEnabled = 1u << 16;
    static constexpr std::uint32_t kSrInterrupts = 0x2FF;  // bits 0-7 and 9
    // Chip-select register fields.
    static constexpr std::uint32_t kCsrBitsShift = 4;
    static constexpr std::uint32_t kCsrScbrShift = 8;
    static constexpr std::uint32_t kCsrDlybsShift = 16;
    static constexpr std::uint32_t kCsrDlybctShift = 24;

    struct Wiring {
        // DMA accesses of `size` bytes at bus address `address`; false when no
        // memory answers there.
        std::function<bool(std::uint32_t address, void* data, std::size_t size)> readMemory;
        std::function<bool(std::uint32_t address, const void* data, std::size_t size)> writeMemory;
        // A DMA access that no memory answered: the message for the run's stop.
        std::function<void(const std::string&)> fault;
    };

    // The peripheral clock input (its gate and the master clock's rate) times
    // the transfers.
    Spi(Scheduler& sched, IrqLine irq, Wiring wiring);
    ~Spi() override;

    bool read(std::uint32_t offset, std::uint32_t& value) override;
    bool write(std::uint32_t offset, std::uint32_t value) override;
    Picos stableUntil(std::uint32_t offset) const override;
    std::span<const Register> registers() const override { return kRegisters; }

    // The device on chip select `cs` (0 to 3); null: nothing there (0xFF).
    void attach(unsigned cs, SpiDevice* device) { devices_.at(cs) = device; }
    // The chip-select 0 line driven low from outside: a mode fault when
    // mode-fault detection is on in master mode.
    void driveModeFaultInput();

    // Which chip select the mode register selects now (-1: none).
    int selectedChipSelect() const;
    bool transferring() const { return active_; }
    // Duration of a burst of `bytes` transfers on chip select `cs` with the
    // registers and clock as they are now (kNever when nothing would move).
    Picos burstTime(unsigned cs, std::uint32_t bytes) const;

protected:
    // The master clock or the peripheral clock changed.
    void clockChanged() override;

private:
    void reset();
    std::uint32_t status() const;
    void updateIrq();
    void maybeStart();
    void advance(Picos to);  // exchanges the bytes of the burst done by `to`
    void finish();
    void schedule();
    void stopBurst();
    bool exchange(std::uint32_t count);
    Picos byteTime(unsigned cs) const;
    Picos gapTime(unsigned cs) const;
    Picos setupTime(unsigned cs) const;

    Scheduler& sched_;
    IrqLine irq_;
    Wiring wiring_;
    std::array<SpiDevice*, 4> devices_{};

    bool enabled_ = false;
    std::uint32_t mr_ = 0, imr_ = 0, rdr_ = 0;
    std::array<std::uint32_t, 4> csr_{};
    bool rdrf_ = false, modf_ = false, ovres_ = false;
    DmaChannel dma_;

    // The burst under way: chip select held from its start until the
    // transmitter runs dry.
    bool active_ = false;
    bool paused_ = false;      // the peripheral clock stopped during the burst
    Picos pausedLeft_ = 0;     // then: time left to the end of the next transfer
    int cs_ = -1;
    Picos firstByteEnd_ = 0;   // end of the next transfer not yet exchanged
    Picos perByte_ = 0;        // one transfer and the delay after it
    Scheduler::EventId event_ = 0;
    bool lineUp_ = false;
    std::vector<std::uint8_t> tx_, rx_;
};

}  // namespace kv32
