// Static memory controller: the bus timings of the external bus's chip
// selects 0 to 7.
//
// Modelled registers: for chip select n, four at +0x10 x n: set-up (+0x0:
// write strobe, chip select on write, read strobe, chip select on read, 6 bits
// each from bit 0 in steps of 8), pulse (+0x4: the same four, 7 bits each),
// cycle (+0x8: write cycle bits 0-8, read cycle bits 16-24) and mode (+0xC:
// read controlled by the read strobe bit 0, write by the write strobe bit 1,
// wait mode bits 4-5, byte access type bit 8, data bus width bits 12-13,
// data-float cycles bits 16-19, float optimisation bit 20, page mode bit 24,
// page size bits 28-29). All timings count master-clock cycles.
// The timings are stored (reserved bits read 0) and decoded for the devices
// on the bus; no access is delayed by them.
// We choose these reset values for every chip select: set-up 0x01010101,
// pulse 0x01010101, cycle 0x00030003, mode 0x10002003 (the family's).
// Left out: the timings' effect on bus access time, wait-signal handling,
// the registers above the eight chip selects.
#pragma once

#include <array>
#include <cstdint>

#include "chip/peripheral.hpp"

namespace kv32 {

class Smc : public Peripheral {
public:
    static constexpr std::uint32_t kSize = 0x200;
    static constexpr unsigned kChipSelects = 8;
    static constexpr std::uint32_t kStride = 0x10;  // registers of chip select n at kStride x n
    static constexpr std::uint32_t SETUP = 0x0;
    static constexpr std::uint32_t PULSE = 0x4;
    static constexpr std::uint32_t CYCLE = 0x8;
    static constexpr std::uint32_t MODE = 0xC;
    static constexpr std::uint32_t setup(unsigned cs) { return kStride * cs + SETUP; }
    static constexpr std::uint32_t pulse(unsigned cs) { return kStride * cs + PULSE; }
    static constexpr std::uint32_t cycle(unsigned cs) { return kStride * cs + CYCLE; }
    static constexpr std::uint32_t mode(unsigned cs) { return kStride * cs + MODE; }

    // The registers, as traces name them and faults tell them apart.
    static constexpr Register kRegisters[] = {
        {"SETUP", SETUP, Register::RW, kChipSelects, kStride},
        {"PULSE", PULSE, Register::RW, kChipSelects, kStride},
        {"CYCLE", CYCLE, Register::RW, kChipSelects, kStride},
        {"MODE", MODE, Register::RW, kChipSelects, kStride},
    };

    // Bits each register keeps.
    static constexpr std::uint32_t kSetupMask = 0x3F3F3F3F;
    static constexpr std::uint32_t kPulseMask = 0x7F7F7F7F;
    static constexpr std::uint32_t kCycleMask = 0x01FF01FF;
    static constexpr std::uint32_t kModeMask = 0x311F3133;

    // Mode fields.
    static constexpr std::uint32_t kModeReadStrobe = 1u << 0;   // reads controlled by the read strobe
    static constexpr std::uint32_t kModeWriteStrobe = 1u << 1;  // writes controlled by the write strobe
    static constexpr unsigned kModeBusWidthShift = 12;        // 0: 8 bits, 1: 16 bits, 2: 32 bits
    static constexpr std::uint32_t kModeBusWidthMask = 0x3;
    static constexpr unsigned kModeFloatShift = 16;           // data-float cycles
    static constexpr std::uint32_t kModeFloatMask = 0xF;

    static constexpr std::uint32_t kSetupReset = 0x01010101;
    static constexpr std::uint32_t kPulseReset = 0x01010101;
    static constexpr std::uint32_t kCycleReset = 0x00030003;
    static constexpr std::uint32_t kModeReset = 0x10002003;

    // One chip select's registers, as stored, and its timings decoded.
    struct Timing {
        std::uint32_t setup, pulse, cycle, mode;

        // Fields of set-up and pulse: write strobe, chip select on write,
        // read strobe, chip select on read.
        unsigned nweSetup() const { return setup & 0x3F; }
        unsigned ncsWriteSetup() const { return (setup >> 8) & 0x3F; }
        unsigned nrdSetup() const { return (setup >> 16) & 0x3F; }
        unsigned ncsReadSetup() const { return (setup >> 24) & 0x3F; }
        unsigned nwePulse() const { return pulse & 0x7F; }
        unsigned ncsWritePulse() const { return (pulse >> 8) & 0x7F; }
        unsigned nrdPulse() const { return (pulse >> 16) & 0x7F; }
        unsigned ncsReadPulse() const { return (pulse >> 24) & 0x7F; }
        unsigned writeCycle() const { return cycle & 0x1FF; }
        unsigned readCycle() const { return (cycle >> 16) & 0x1FF; }
        bool readByStrobe() const { return mode & kModeReadStrobe; }
        bool writeByStrobe() const { return mode & kModeWriteStrobe; }
        // 8, 16 or 32 (we choose: the reserved field value 3 is taken as 32).
        unsigned dataBusBits() const
        {
            std::uint32_t w = (mode >> kModeBusWidthShift) & kModeBusWidthMask;
            return w == 0 ? 8 : w == 1 ? 16 : 32;
        }
        unsigned floatCycles() const { return (mode >> kModeFloatShift) & kModeFloatMask; }
    };

    Smc();

    std::span<const Register> registers() const override { return kRegisters; }
    bool read(std::uint32_t offset, std::uint32_t& value) override;
    bool write(std::uint32_t offset, std::uint32_t value) override;

    const Timing& timing(unsigned cs) const { return cs_.at(cs); }

private:
    // The stored register at `offset` and the bits it keeps; null past the
    // eight chip selects.
    std::uint32_t* registerAt(std::uint32_t offset, std::uint32_t& bits);

    std::array<Timing, kChipSelects> cs_;
};

}  // namespace kv32
