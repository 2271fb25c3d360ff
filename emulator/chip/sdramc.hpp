// SDRAM controller: the mode, refresh timer and configuration registers, and
// the power-up sequence that decides when the external SDRAM (chip select 1,
// 32 MiB at 0x20000000) answers.
//
// Modelled registers: mode (+0x00, bits 0-2: the command that an SDRAM access
// issues), refresh timer (+0x04, bits 0-11: refresh period in master-clock
// cycles, stored), configuration (+0x08: geometry and timings, stored; the
// fields are decoded for the board's users). Every other offset is refused.
//
// The SDRAM answers once the controller has been brought up as the board's
// set-up does: with chip select 1 assigned to the controller (bus matrix) and
// the configuration written, accesses in the command modes issue, in this
// order, a no-operation, a precharge of all banks, at least two auto-refresh
// cycles (the SDRAM chips ask for two) and a load of the chip's mode register;
// the mode register is then set back to normal. A command repeated in its
// place (two no-operations, eight auto-refreshes) keeps the sequence going; a
// command out of order breaks it, and only a new no-operation starts it again.
// Setting the normal mode ends the sequence, complete or not.
//
// What the SDRAM range shows (view()):
//  - Off: nothing answers; an access stops the run with the SDRAM fault. So
//    while chip select 1 is not the controller's, while a mode other than
//    normal and the four power-up commands is set (extended load mode,
//    deep power-down, 7: stored, not modelled), and in normal mode before the
//    sequence has completed.
//  - Command: a command mode (no-operation, precharge, load mode,
//    auto-refresh) is set and chip select 1 is the controller's. We choose:
//    each access, read or write, of any size, issues the mode's command and
//    is also carried out on the memory array, so the words that the set-up
//    writes to trigger its commands are stored (the first ten SDRAM words
//    hold them afterwards).
//  - Normal: the controller is up and in normal mode: plain memory.
// We choose: once up, the SDRAM stays up (a repeated power-up sequence
// changes only the words it writes, and normal mode shows the memory again
// even if the repeat was incomplete); taking chip select 1 away hides it
// until the assignment is given back.
// Code cannot run from the SDRAM in the command view (an SDRAM-layout image
// never sets the controller up itself: its loader has).
// Left out: refresh (the array never loses its contents, whatever the
// refresh timer holds), the timing between commands (the set-up's busy waits
// are not checked), the chip's mode register contents, and the block's other
// registers (high speed, low power, interrupts, memory device: refused).
#pragma once

#include <cstdint>
#include <functional>

#include "chip/peripheral.hpp"

namespace kv32 {

class Sdramc : public Peripheral {
public:
    static constexpr std::uint32_t kSize = 0x200;
    static constexpr std::uint32_t MR = 0x00;  // mode
    static constexpr std::uint32_t TR = 0x04;  // refresh timer
    static constexpr std::uint32_t CR = 0x08;  // configuration

    // The registers, as traces name them and faults tell them apart.
    static constexpr Register kRegisters[] = {
        {"MR", MR, Register::RW},
        {"TR", TR, Register::RW},
        {"CR", CR, Register::RW},
    };

    // Mode register values (bits 0-2).
    static constexpr std::uint32_t kMrMode = 0x7;
    static constexpr std::uint32_t kMrNormal = 0;
    static constexpr std::uint32_t kMrNop = 1;
    static constexpr std::uint32_t kMrPrecharge = 2;   // all banks
    static constexpr std::uint32_t kMrLoadMode = 3;    // the chip's mode register
    static constexpr std::uint32_t kMrAutoRefresh = 4;
    static constexpr std::uint32_t kMrExtLoadMode = 5;
    static constexpr std::uint32_t kMrDeepPowerDown = 6;

    // Refresh timer count (bits 0-11).
    static constexpr std::uint32_t kTrCount = 0xFFF;

    // Configuration fields: column bits 8 + field, row bits 11 + field, 2 or 4
    // banks, CAS latency, data bus 32 bits (0) or 16 bits (1), then the
    // timings in master-clock cycles (4 bits each from bit 8: write recovery,
    // row cycle, row precharge, row to column, active to precharge, exit
    // self-refresh to active).
    static constexpr unsigned kCrColumnShift = 0, kCrRowShift = 2, kCrBankShift = 4, kCrCasShift = 5, kCrBusShift = 7;
    static constexpr std::uint32_t kCrColumnMask = 0x3, kCrRowMask = 0x3, kCrCasMask = 0x3;

    // Auto-refresh cycles the power-up sequence needs before the load mode.
    static constexpr unsigned kRefreshesNeeded = 2;

    enum class View { Off, Command, Normal };

    // `view` is told of every change of what the SDRAM range shows.
    explicit Sdramc(std::function<void(View)> view = {});

    std::span<const Register> registers() const override { return kRegisters; }
    bool read(std::uint32_t offset, std::uint32_t& value) override;
    bool write(std::uint32_t offset, std::uint32_t value) override;

    // The bus matrix: whether chip select 1 is assigned to the controller.
    void setChipSelect(bool assigned);
    // An access reached the SDRAM while the view is Command: issues the
    // command of the current mode.
    void commandAccess();
    // What a loader does before it places an SDRAM image: the whole power-up
    // sequence with this configuration and refresh count, through the
    // registers and one access per command. Needs chip select 1 assigned.
    void powerUp(std::uint32_t configuration, std::uint32_t refresh);

    View view() const;
    bool up() const { return up_; }
    std::uint32_t mode() const { return mode_; }
    std::uint32_t refreshCount() const { return tr_; }
    std::uint32_t configuration() const { return cr_; }

    // The configuration decoded.
    unsigned columnBits() const { return 8 + ((cr_ >> kCrColumnShift) & kCrColumnMask); }
    unsigned rowBits() const { return 11 + ((cr_ >> kCrRowShift) & kCrRowMask); }
    unsigned banks() const { return (cr_ >> kCrBankShift) & 1 ? 4 : 2; }
    unsigned casLatency() const { return (cr_ >> kCrCasShift) & kCrCasMask; }
    unsigned dataBusBits() const { return (cr_ >> kCrBusShift) & 1 ? 16 : 32; }

private:
    // How far the power-up sequence has come.
    enum class Step { None, Nop, Precharged, Refreshed, ModeLoaded };

    void update();

    std::function<void(View)> viewHook_;
    View shown_ = View::Off;
    std::uint32_t mode_ = kMrNormal;
    std::uint32_t tr_ = 0;
    std::uint32_t cr_ = 0;
    bool configured_ = false;   // configuration written since reset
    bool chipSelect_ = false;   // chip select 1 is the controller's
    Step step_ = Step::None;
    unsigned refreshes_ = 0;
    bool up_ = false;
};

}  // namespace kv32
