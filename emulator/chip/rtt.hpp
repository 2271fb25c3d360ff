// Real-time timer (RTT): a 32-bit counter on the 32 768 Hz slow clock behind a
// 16-bit prescaler, with an alarm. See rtt.cpp for the behaviour and the choices
// made.
#pragma once

#include <cstdint>

#include "chip/peripheral.hpp"
#include "engine/cycle_counter.hpp"
#include "engine/scheduler.hpp"

namespace kv32 {

class Rtt : public Peripheral {
public:
    static constexpr std::uint32_t kSize = 0x10;

    // Registers.
    static constexpr std::uint32_t MR = 0x00;
    static constexpr std::uint32_t AR = 0x04;
    static constexpr std::uint32_t VR = 0x08;
    static constexpr std::uint32_t SR = 0x0C;  // reading clears it

    // The registers, as traces name them and faults tell them apart.
    static constexpr Register kRegisters[] = {
        {"MR", MR, Register::RW},
        {"AR", AR, Register::RW},
        {"VR", VR, Register::R},
        {"SR", SR, Register::R},
    };

    // Mode fields.
    static constexpr std::uint32_t kMrPrescaler = 0x0000FFFF;  // 0 stands for 65536
    static constexpr std::uint32_t kMrAlarmIrqEnable = 1u << 16;
    static constexpr std::uint32_t kMrIncrementIrqEnable = 1u << 17;
    static constexpr std::uint32_t kMrRestart = 1u << 18;      // write-only action, reads 0
    static constexpr std::uint32_t kMrReset = 0x00008000;
    static constexpr std::uint32_t kArReset = 0xFFFFFFFF;

    // Status fields.
    static constexpr std::uint32_t kSrAlarm = 1u << 0;
    static constexpr std::uint32_t kSrIncrement = 1u << 1;

    // The scheduler and the clocks must outlive the model.
    Rtt(Scheduler& scheduler, Clocks& clocks, IrqLine irq);
    ~Rtt() override;

    // Back to the reset state; the counter restarts from 0.
    void reset();

    std::span<const Register> registers() const override { return kRegisters; }
    bool read(std::uint32_t offset, std::uint32_t& value) override;
    bool write(std::uint32_t offset, std::uint32_t value) override;
    Picos stableUntil(std::uint32_t offset) const override;

private:
    // Counter and status as they stand at the current time.
    struct Count {
        std::uint32_t value;
        std::uint32_t status;
        std::uint64_t nextIncrement;  // slow clock cycle of the next increment
    };

    static std::uint64_t periodOf(std::uint32_t mode);
    Count countNow() const;
    void sync();
    void restart();
    Picos nextIncrementTime() const;
    void scheduleChange();
    void onChange();
    void updateIrq();

    Scheduler& scheduler_;
    Clocks& clocks_;
    IrqLine irq_;

    std::uint32_t mode_ = kMrReset;
    std::uint32_t alarm_ = kArReset;
    std::uint32_t value_ = 0;
    std::uint32_t status_ = 0;
    std::uint64_t period_ = 0x8000;      // slow clock cycles per increment
    std::uint64_t nextIncrement_ = 0;    // slow clock cycle count of the next increment
    CycleCounter slow_;                  // slow clock cycles since the last restart
    Scheduler::EventId event_ = 0;
};

}  // namespace kv32
