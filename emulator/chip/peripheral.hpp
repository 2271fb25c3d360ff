// What every memory-mapped block of the chip offers to the bus, and the small
// pieces of wiring they share: the clock tree they take their rates from and the
// interrupt lines they drive.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/scheduler.hpp"

namespace kv32 {

// What the power manager feeds a block: its peripheral clock (the master clock
// through the block's bit of the peripheral clock enables) and, for a block that
// has one, its own system clock (the USB port's 48 MHz clock through its bit of
// the system clock enables). A block wired to no enable bit is always clocked.
struct ClockInput {
    bool on = true;                 // the peripheral clock is enabled
    std::uint64_t hz = 0;           // its rate
    bool systemOn = true;           // the block's system clock is enabled
    std::uint64_t systemHz = 0;     // its rate

    bool operator==(const ClockInput&) const = default;
};

// One register of a block as its model declares it, or a row of like
// registers `stride` bytes apart (named NAME0, NAME1, ...).
struct Register {
    enum Access : std::uint8_t { R = 1, W = 2, RW = 3 };
    const char* name;
    std::uint32_t offset;
    Access access;
    unsigned count = 1;
    std::uint32_t stride = 4;
};

// Why a bus access was not carried out, if it was not. "No such register"
// is the firmware's error: the chip has no register there. "Refused": the
// register exists but does not take the access (a write of a read-only
// register, a read of a write-only one, a byte access of a word register).
// "Not modelled": the chip takes the access, the model does not do what it
// would (the emulator's gap).
enum class AccessResult { Done, NoSuchRegister, Refused, NotModelled };

// A block of registers, placed at a base address by the board. Offsets are
// relative to the base.
class Peripheral {
public:
    explicit Peripheral(std::uint32_t size) : size_(size) {}
    virtual ~Peripheral() = default;
    Peripheral(const Peripheral&) = delete;
    Peripheral& operator=(const Peripheral&) = delete;

    // Where the board puts the block: its name (as traces and faults show it)
    // and its base address, both from the chip's wiring table.
    void place(std::string name, std::uint32_t base)
    {
        name_ = std::move(name);
        base_ = base;
    }
    const std::string& name() const { return name_; }
    std::uint32_t base() const { return base_; }
    std::uint32_t size() const { return size_; }

    // A 32-bit register access. A model returns false when it does not carry
    // the access out: `offset` names none of its registers, the register does
    // not take this direction, or the model leaves this use of it out. The bus
    // then reports the access with its address, the PC, the size and which of
    // these it was (from registers()), and stops the run.
    virtual bool read(std::uint32_t offset, std::uint32_t& value) = 0;
    virtual bool write(std::uint32_t offset, std::uint32_t value) = 0;

    // The block's registers, declared once by the model: name, offset and the
    // directions they take. Traces name registers from here.
    virtual std::span<const Register> registers() const { return {}; }
    // The name of the register at `offset` ("SR", "SMR5"), or empty.
    std::string registerName(std::uint32_t offset) const
    {
        std::uint32_t index = 0;
        const Register* r = registerAt(offset, index);
        if (!r) return {};
        return r->count == 1 ? std::string(r->name) : r->name + std::to_string(index);
    }
    // Why an access the model did not carry out was not, from registers().
    AccessResult refusal(std::uint32_t offset, bool write) const
    {
        std::uint32_t index = 0;
        const Register* r = registerAt(offset, index);
        if (!r) return AccessResult::NoSuchRegister;
        return (r->access & (write ? Register::W : Register::R)) ? AccessResult::NotModelled : AccessResult::Refused;
    }
    // The declared register at `offset` (with its place in a row), or null.
    const Register* registerAt(std::uint32_t offset, std::uint32_t& index) const
    {
        for (const Register& r : registers()) {
            if (offset < r.offset || (offset - r.offset) % r.stride != 0) continue;
            index = (offset - r.offset) / r.stride;
            if (index < r.count) return &r;
        }
        return nullptr;
    }

    // Whether an access of `bytes` (1, 2 or 4) is taken; most blocks take only
    // whole words.
    virtual bool acceptsSize(std::uint32_t offset, unsigned bytes) const { (void)offset; return bytes == 4; }

    // An access as the bus makes it: `bytes` (1, 2 or 4, one that acceptsSize()
    // took) at `offset`, the address of its first byte; the value in the low
    // bits. By default the access goes to the word that holds it through read()
    // and write() (a narrower write puts its bytes in place, zeros around them).
    // A block whose side effects come with every bus cycle (a latch that takes
    // each byte) overrides these.
    virtual AccessResult busRead(std::uint32_t offset, unsigned bytes, std::uint32_t& value)
    {
        std::uint32_t word = 0;
        if (!read(offset & ~3u, word)) return refusal(offset & ~3u, false);
        value = bytes < 4 ? word >> 8 * (offset & 3) : word;
        return AccessResult::Done;
    }
    virtual AccessResult busWrite(std::uint32_t offset, unsigned bytes, std::uint32_t value)
    {
        if (!write(offset & ~3u, bytes < 4 ? value << 8 * (offset & 3) : value)) return refusal(offset & ~3u, true);
        return AccessResult::Done;
    }

    // Why the last access that busRead() or busWrite() refused was refused, in
    // words, when the block can say more than its registers() tell (a window
    // that is not set up yet, say); empty otherwise.
    virtual std::string refusalReason() const { return {}; }

    // Whether a read at `offset` takes the next item of a stream (a data
    // port): the same value read again is then no busy wait.
    virtual bool streamAt(std::uint32_t offset) const { (void)offset; return false; }

    // For the idle skip: until when the value read at `offset` stays what it is
    // now unless an event or a write changes it. Registers that follow time on
    // their own (free-running counters) return the time of their next change.
    virtual Picos stableUntil(std::uint32_t offset) const { (void)offset; return kNever; }

    // The clock input. The board sets it from the power manager whenever the
    // block's gate or a rate changes; the model hears of it in clockChanged().
    void setClock(const ClockInput& in)
    {
        if (in == clock_) return;
        clock_ = in;
        clockChanged();
    }
    const ClockInput& clock() const { return clock_; }

protected:
    virtual void clockChanged() {}

private:
    std::string name_;
    std::uint32_t base_ = 0;
    std::uint32_t size_;
    ClockInput clock_;
};

// Clock rates that the power-management controller produces. Every model that
// derives a rate (bit rates, timer periods, the core's speed) reads them here and
// is told when they change.
class Clocks {
public:
    static constexpr std::uint64_t kSlowHz = 32768;
    static constexpr std::uint64_t kMainOscillatorHz = 18'432'000;

    std::uint64_t slow() const { return kSlowHz; }
    std::uint64_t processor() const { return processor_; }
    std::uint64_t master() const { return master_; }
    std::uint64_t usb() const { return usb_; }

    void set(std::uint64_t processor, std::uint64_t master, std::uint64_t usb)
    {
        bool changed = processor != processor_ || master != master_ || usb != usb_;
        processor_ = processor;
        master_ = master;
        usb_ = usb;
        if (changed)
            for (auto& f : listeners_) f();
    }
    void onChange(std::function<void()> f) { listeners_.push_back(std::move(f)); }

private:
    std::uint64_t processor_ = kSlowHz;
    std::uint64_t master_ = kSlowHz;
    std::uint64_t usb_ = 0;
    std::vector<std::function<void()>> listeners_;
};

// An interrupt output of a model. Models recompute their line from their state
// (status AND mask) after every change and set it here; setting the same level
// again is harmless.
using IrqLine = std::function<void(bool)>;

// Several outputs wired onto one interrupt source (the system source is shared
// by the periodic interval timer, the real-time timer and the debug port).
class WiredOr {
public:
    explicit WiredOr(IrqLine out) : out_(std::move(out)) {}
    IrqLine input()
    {
        unsigned bit = inputs_++;
        return [this, bit](bool level) {
            std::uint32_t prev = levels_;
            levels_ = level ? (levels_ | (1u << bit)) : (levels_ & ~(1u << bit));
            if ((prev != 0) != (levels_ != 0)) out_(levels_ != 0);
        };
    }

private:
    IrqLine out_;
    unsigned inputs_ = 0;
    std::uint32_t levels_ = 0;
};

}  // namespace kv32
