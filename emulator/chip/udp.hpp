// USB device port: a full-speed function with six endpoints, as the firmware
// sees it through its registers and as a USB host sees it on the bus.
//
// Registers: frame number, global state (address enabled, configured, send
// resume), function address, interrupt enable/disable/mask/status/clear,
// endpoint reset, six endpoint control and status registers (CSR), six FIFO
// data registers (one byte per access, in the low 8 bits), transceiver control.
// Endpoints 0 and 3 have one FIFO bank, 1, 2, 4 and 5 two (ping-pong).
//
// CSR write semantics: packet sent (bit 0), SETUP received (2) and stall sent
// (3) are cleared by writing 0 and kept by writing 1; the bank flags (1 and 6)
// are likewise released only by a write of 0; transmit packet ready (4) is set
// by writing 1 (the bytes written to the FIFO since become one packet) and
// reads 0 once the host has taken the packet; force stall (5), control
// direction (7), endpoint type (8-10) and enable (15) are plain bits; the data
// toggle (11) and the received byte count (16-26) are read-only.
//
// Bus side (the host model or a real host through the bridge drives it): bus
// reset, start-of-frame, SETUP, OUT and IN transactions with ACK, NAK, STALL or
// no answer, data toggles, suspend after 3 ms of idle bus and resume.
//
// We choose:
//  - The host sees the device while VBus is present and the pull-up is on; the
//    port answers transactions only with both its clocks on (peripheral clock
//    and 48 MHz USB clock), its transceiver enabled, the endpoint enabled and
//    the address matching. Line states (reset, suspend, resume) are seen
//    whatever the clocks and the transceiver, so a suspended port can wake up.
//  - A bus reset leaves the function at address 0 with the function enabled,
//    every endpoint disabled with empty FIFOs and data toggles at DATA0.
//  - Bus activity seen while the port is suspended raises wake-up (bit 13);
//    resume signalling raises resume (bit 9) as well.
//  - End of bus reset (bit 12) cannot be masked: it reaches the interrupt
//    line whatever the mask, and the mask register shows it set.
//  - A SETUP packet is always accepted on a control endpoint (even when
//    stalled); it ends the control transfer in progress: it flushes the
//    endpoint's FIFO (packets waiting to go, the host's status packet),
//    clears a packet-sent flag the firmware has not served yet and sets both
//    toggles to DATA1. Otherwise a firmware slower than the host would find
//    the old transfer's last packet-sent flag beside the new SETUP, and
//    following it would load a packet into the FIFO the SETUP had emptied,
//    where it would answer the new request's first IN.
//  - The port takes a packet no earlier than 1 microsecond after transmit
//    packet ready was set (the synchronisation delay of the real port), so the
//    firmware's poll for the bit it has just set always sees it.
//  - Registers stay readable and writable without the peripheral clock.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "chip/peripheral.hpp"

namespace kv32 {

enum class Handshake { Ack, Nak, Stall, Timeout };

class Udp : public Peripheral {
public:
    static constexpr unsigned kEndpoints = 6;

    static constexpr std::uint32_t FRM_NUM = 0x00, GLB_STAT = 0x04, FADDR = 0x08;
    static constexpr std::uint32_t IER = 0x10, IDR = 0x14, IMR = 0x18, ISR = 0x1C, ICR = 0x20;
    static constexpr std::uint32_t RST_EP = 0x28, CSR0 = 0x30, FDR0 = 0x50, TXVC = 0x74;

    // The registers, as traces name them and faults tell them apart.
    static constexpr Register kRegisters[] = {
        {"FRM_NUM", FRM_NUM, Register::R},
        {"GLB_STAT", GLB_STAT, Register::RW},
        {"FADDR", FADDR, Register::RW},
        {"IER", IER, Register::W},
        {"IDR", IDR, Register::W},
        {"IMR", IMR, Register::R},
        {"ISR", ISR, Register::R},
        {"ICR", ICR, Register::W},
        {"RST_EP", RST_EP, Register::RW},
        {"CSR", CSR0, Register::RW, kEndpoints},
        {"FDR", FDR0, Register::RW, kEndpoints},
        {"TXVC", TXVC, Register::RW},
    };

    // CSR bits.
    static constexpr std::uint32_t kCsrTxComplete = 1u << 0, kCsrRxDataBank0 = 1u << 1, kCsrRxSetup = 1u << 2, kCsrStallSent = 1u << 3;
    static constexpr std::uint32_t kCsrTxPacketReady = 1u << 4, kCsrForceStall = 1u << 5, kCsrRxDataBank1 = 1u << 6, kCsrDirection = 1u << 7;
    static constexpr std::uint32_t kCsrDataToggle = 1u << 11, kCsrEndpointEnable = 1u << 15;
    // Interrupt bits beyond the endpoints.
    static constexpr std::uint32_t kIsrSuspend = 1u << 8, kIsrResume = 1u << 9, kIsrStartOfFrame = 1u << 11, kIsrEndOfBusReset = 1u << 12,
                                   kIsrWakeUp = 1u << 13;
    static constexpr std::uint32_t kTxvcDisable = 1u << 8;

    static constexpr std::uint32_t kSize = 0x4000;

    // The port answers the host only while both its clock inputs are on: the
    // peripheral clock and its 48 MHz system clock (within 0.25 %).
    Udp(Scheduler& sched, IrqLine irq);
    ~Udp() override;

    std::span<const Register> registers() const override { return kRegisters; }
    bool read(std::uint32_t offset, std::uint32_t& value) override;
    bool write(std::uint32_t offset, std::uint32_t value) override;

    // ---- bus side
    // Whether the host sees a device on the bus (VBus and pull-up).
    bool attached() const { return vbus_ && pullUp_; }
    void setVbus(bool present);
    void setPullUp(bool on);
    // Called with the new attachment whenever it changes.
    void onAttachChange(std::function<void(bool)> f) { attachListeners_.push_back(std::move(f)); }

    // The host starts driving a bus reset (the port sees bus activity, so a
    // suspended port wakes up), and later releases it (end of bus reset).
    void busResetBegin();
    void busReset();
    // A start-of-frame packet with this frame number.
    void startOfFrame(unsigned frame);
    // The host stops all traffic: after 3 ms of idle bus the port flags suspend.
    // (Any traffic restarts the idle timer; no call is needed to suspend.)
    // Resume signalling from the host.
    void resumeSignal();

    Handshake setup(std::uint8_t address, unsigned ep, const std::uint8_t (&packet)[8]);
    Handshake out(std::uint8_t address, unsigned ep, unsigned toggle, const std::uint8_t* data, std::size_t size);
    struct InResult {
        Handshake handshake;
        unsigned toggle = 0;
        std::vector<std::uint8_t> data;
    };
    // An IN token; on ACK the host has acknowledged the data it received.
    InResult in(std::uint8_t address, unsigned ep);

    // Whether the port is sending remote wake-up signalling (send resume bit).
    std::function<void()> onRemoteWakeUp;

    // ---- observation
    std::uint32_t csr(unsigned ep) const { return csrValue(ep); }
    std::uint32_t interruptStatus() const { return isr(); }
    std::uint32_t interruptMask() const { return imr_ | kIsrEndOfBusReset; }
    std::uint8_t address() const { return static_cast<std::uint8_t>(faddr_ & 0x7F); }
    bool functionEnabled() const { return (faddr_ & 0x100) != 0; }
    bool transceiverEnabled() const { return !(txvc_ & kTxvcDisable); }
    bool suspended() const { return suspended_; }
    std::uint32_t globalState() const { return glbStat_; }

private:
    struct Endpoint {
        std::uint32_t csr = 0;             // the plain bits and flags
        std::vector<std::uint8_t> fill;    // bytes written for the next IN packet
        std::deque<std::vector<std::uint8_t>> ready;  // IN packets given to the port
        Picos readyAt = 0;                 // earliest time the port takes the packet
        std::array<std::vector<std::uint8_t>, 2> bank;  // OUT banks
        std::array<bool, 2> bankFull{};
        std::array<std::size_t, 2> readPos{};
        unsigned cpuBank = 0;              // the bank the firmware reads next
        unsigned hostBank = 0;             // the bank the next OUT packet goes to
        unsigned outToggle = 0;            // expected toggle of the next OUT packet
        unsigned inToggle = 0;             // toggle of the next IN packet
    };

    static bool dualBank(unsigned ep) { return ep != 0 && ep != 3; }
    std::uint32_t csrValue(unsigned ep) const;
    void writeCsr(unsigned ep, std::uint32_t value);
    std::uint32_t readFifo(unsigned ep);
    void writeFifo(unsigned ep, std::uint8_t byte);
    void resetFifo(unsigned ep);
    std::uint32_t isr() const;
    void update();
    bool answers(std::uint8_t address, unsigned ep) const;
    void activity();
    void armIdleTimer();

    Scheduler& sched_;
    IrqLine irq_;
    std::array<Endpoint, kEndpoints> ep_;
    std::uint32_t glbStat_ = 0;
    std::uint32_t faddr_ = 0x100;
    std::uint32_t imr_ = 0;
    std::uint32_t events_ = 0;   // bits 8-13 of the status
    std::uint32_t rstEp_ = 0;
    std::uint32_t txvc_ = 0;
    unsigned frame_ = 0;
    bool vbus_ = false;
    bool pullUp_ = false;
    bool suspended_ = true;      // the bus is idle until a host drives it
    Scheduler::EventId idleEvent_ = 0;
    std::vector<std::function<void(bool)>> attachListeners_;
};

}  // namespace kv32
