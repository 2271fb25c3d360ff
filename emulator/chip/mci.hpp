// Multimedia-card interface (MCI) at 0xFFFA8000 with its peripheral DMA
// channel, driving the board's card slot A. See mci.cpp for the behaviour
// and the choices made.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "chip/card_bus.hpp"
#include "chip/dma_channel.hpp"
#include "chip/peripheral.hpp"
#include "engine/scheduler.hpp"

namespace kv32 {

class Mci : public Peripheral {
public:
    static constexpr std::uint32_t kSize = 0x4000;

    // Registers.
    static constexpr std::uint32_t CR = 0x00;     // control, write-only
    static constexpr std::uint32_t MR = 0x04;     // mode
    static constexpr std::uint32_t DTOR = 0x08;   // data time-out
    static constexpr std::uint32_t SDCR = 0x0C;   // SD card: slot, bus width
    static constexpr std::uint32_t ARGR = 0x10;   // argument
    static constexpr std::uint32_t CMDR = 0x14;   // command, write-only
    static constexpr std::uint32_t BLKR = 0x18;   // block (stored only)
    static constexpr std::uint32_t RSPR = 0x20;   // response, read-only, 4 words (one queue)
    static constexpr std::uint32_t RDR = 0x30;    // receive data (not modelled)
    static constexpr std::uint32_t TDR = 0x34;    // transmit data (not modelled)
    static constexpr std::uint32_t SR = 0x40;     // status, read-only
    static constexpr std::uint32_t IER = 0x44;    // interrupt enable, write-only
    static constexpr std::uint32_t IDR = 0x48;    // interrupt disable, write-only
    static constexpr std::uint32_t IMR = 0x4C;    // interrupt mask, read-only
    static constexpr std::uint32_t VR = 0xFC;     // version, read-only
    // 0x100 to 0x124: the DMA channel's (DmaChannel); its counters count words.

    // CR
    static constexpr std::uint32_t CR_MCIEN = 1u << 0, CR_MCIDIS = 1u << 1, CR_PWSEN = 1u << 2, CR_PWSDIS = 1u << 3,
                                   CR_SWRST = 1u << 7;
    // MR
    static constexpr std::uint32_t MR_CLKDIV = 0xFF, MR_PDCMODE = 1u << 15;
    static constexpr unsigned MR_BLKLEN_SHIFT = 16;
    // SDCR
    static constexpr std::uint32_t SDCR_SLOT = 0x3, SDCR_4BIT = 1u << 7;
    // CMDR
    static constexpr std::uint32_t CMDR_INDEX = 0x3F;
    static constexpr unsigned CMDR_RSPTYP_SHIFT = 6, CMDR_SPCMD_SHIFT = 8, CMDR_TRCMD_SHIFT = 16, CMDR_TRTYP_SHIFT = 19;
    static constexpr std::uint32_t CMDR_OPDCMD = 1u << 11, CMDR_MAXLAT = 1u << 12, CMDR_TRDIR = 1u << 18;
    // SR and the interrupt registers
    static constexpr std::uint32_t CMDRDY = 1u << 0, RXRDY = 1u << 1, TXRDY = 1u << 2, BLKE = 1u << 3,
                                   DTIP = 1u << 4, NOTBUSY = 1u << 5, ENDRX = 1u << 6, ENDTX = 1u << 7,
                                   RXBUFF = 1u << 14, TXBUFE = 1u << 15, RINDE = 1u << 16, RDIRE = 1u << 17,
                                   RCRCE = 1u << 18, RENDE = 1u << 19, RTOE = 1u << 20, DCRCE = 1u << 21,
                                   DTOE = 1u << 22, OVRE = 1u << 30, UNRE = 1u << 31;

    static constexpr std::uint32_t kVersion = 0x00000210;

    static constexpr Register kRegisters[] = {
        {"CR", CR, Register::W},     {"MR", MR, Register::RW},     {"DTOR", DTOR, Register::RW},
        {"SDCR", SDCR, Register::RW}, {"ARGR", ARGR, Register::RW}, {"CMDR", CMDR, Register::W},
        {"BLKR", BLKR, Register::RW}, {"RSPR", RSPR, Register::R, 4}, {"RDR", RDR, Register::R},
        {"TDR", TDR, Register::W},   {"SR", SR, Register::R},      {"IER", IER, Register::W},
        {"IDR", IDR, Register::W},   {"IMR", IMR, Register::R},    {"VR", VR, Register::R},
        {"RPR", DmaChannel::RPR, Register::RW},   {"RCR", DmaChannel::RCR, Register::RW},
        {"TPR", DmaChannel::TPR, Register::RW},   {"TCR", DmaChannel::TCR, Register::RW},
        {"RNPR", DmaChannel::RNPR, Register::RW}, {"RNCR", DmaChannel::RNCR, Register::RW},
        {"TNPR", DmaChannel::TNPR, Register::RW}, {"TNCR", DmaChannel::TNCR, Register::RW},
        {"PTCR", DmaChannel::PTCR, Register::W},  {"PTSR", DmaChannel::PTSR, Register::R},
    };

    // The card clock comes from the peripheral clock input (clock()).
    struct Wiring {
        IrqLine irq;
        // DMA accesses to bus memory; false when nothing is there.
        std::function<bool(std::uint32_t address, void* data, std::size_t size)> readMemory;
        std::function<bool(std::uint32_t address, const void* data, std::size_t size)> writeMemory;
    };

    Mci(Scheduler& sched, Wiring wiring, CardBusSlot& slotA);
    ~Mci() override;

    std::span<const Register> registers() const override { return kRegisters; }
    bool read(std::uint32_t offset, std::uint32_t& value) override;
    bool write(std::uint32_t offset, std::uint32_t value) override;
    Picos stableUntil(std::uint32_t offset) const override;

    // The card clock as the divider sets it (0 while the master clock is 0).
    std::uint64_t cardHz() const;
    // DMA failures seen (a pointer where no memory answers).
    unsigned dmaFaults() const { return dmaFaults_; }

protected:
    // The peripheral clock was gated or its rate changed.
    void clockChanged() override { reevaluate(); }

private:
    // Something that advances with the card clock while it may run:
    // `total` clocks, `done` of them counted so far.
    struct Activity {
        bool active = false;
        std::uint64_t total = 0, done = 0;
        bool running = false;
        Picos since = 0;
        std::uint64_t hz = 0;
        Scheduler::EventId event = 0;
    };
    enum class Data { None, Read, Write };

    void reset();
    std::uint32_t status() const;
    void updateIrq();
    CardBusCard* card();
    bool clockRuns() const;
    void pause(Activity& a);
    void resume(Activity& a, std::function<void()> end);
    void reevaluate();
    void startCommand(std::uint32_t cmdr);
    void commandEnds();
    void checkResponse(const std::vector<std::uint8_t>& bits, unsigned bytes);
    void resumeData();
    void dataEnds();
    void settleData();
    void moveBlocks(std::uint64_t blocks);
    std::uint64_t blockClocks() const;
    std::uint32_t blockLength() const { return mr_ >> MR_BLKLEN_SHIFT; }
    std::uint64_t dataTimeoutClocks() const;
    void armTimeout(Picos at);
    void cancelTimeout();
    void watchBusy();

    Scheduler& sched_;
    Wiring wiring_;
    CardBusSlot& slotA_;

    bool enabled_ = false;
    std::uint32_t mr_ = 0, dtor_ = 0, sdcr_ = 0, argr_ = 0, cmdr_ = 0, blkr_ = 0, imr_ = 0;
    std::uint32_t sticky_ = 0;   // CMDRDY, BLKE and the error bits
    bool dtip_ = false;
    bool notBusy_ = true;        // as last sampled while enabled
    DmaChannel dma_;
    std::array<std::uint32_t, 4> resp_{};
    unsigned respWords_ = 0, respNext_ = 0;

    Activity command_;
    std::optional<CardBusCard::Response> pendingResponse_;
    bool cardAsked_ = false;
    unsigned commandIndex_ = 0;

    Activity data_;
    Data dataKind_ = Data::None;
    bool single_ = false;        // single-block transfer type
    std::uint64_t blocksPlanned_ = 0, blocksMoved_ = 0;
    Scheduler::EventId timeout_ = 0, busyWatch_ = 0;
    bool timedOut_ = false;
    unsigned dmaFaults_ = 0;
};

}  // namespace kv32
