#include "engine/machine.hpp"

#include "engine/core_util.hpp"
#include "engine/store_path.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace kv32 {

namespace {

constexpr std::uint32_t kResetCpsr = 0x400001D3;  // supervisor, IRQ and FIQ masked
constexpr std::uint32_t kBranchToSelf = 0xEAFFFFFE;
constexpr std::uint32_t kReturnTrap = 0x0FFFF000;  // outside the chip's map
constexpr std::uint32_t kModeMask = 0x1F;
constexpr std::uint32_t kIrqMask = 0x80, kFiqMask = 0x40, kThumb = 0x20;
constexpr std::uint32_t kModeFiq = 0x11, kModeIrq = 0x12, kModeSvc = 0x13, kModeAbt = 0x17, kModeUnd = 0x1B;
// The vector table: eight words from the vector base.
constexpr std::uint32_t kVectorTableSize = 0x20;
// The stack watch looks at the stack pointer at least once every this many
// instructions, besides every event, interrupt entry and idle jump.
constexpr std::uint64_t kStackWatchEvery = 1'000'000;
// The compiler runtime's handlers that the division routines branch to on a
// division by zero (the default ones just return).
constexpr const char* kDivZeroHandlers[] = {"__aeabi_idiv0", "__aeabi_ldiv0"};

const char* vectorName(std::uint32_t offset)
{
    switch (offset) {
    case 0x04: return "undefined-instruction";
    case 0x08: return "software-interrupt";
    case 0x0C: return "prefetch-abort";
    case 0x10: return "data-abort";
    case 0x14: return "reserved";
    case 0x1C: return "FIQ";
    default: return nullptr;
    }
}

// The exception that a processor mode handles.
const char* modeException(std::uint32_t mode)
{
    switch (mode) {
    case kModeFiq: return "FIQ";
    case kModeIrq: return "IRQ";
    case kModeSvc: return "software-interrupt";
    case kModeAbt: return "abort";
    case kModeUnd: return "undefined-instruction";
    default: return nullptr;
    }
}

// The exceptions the core library raises, by its numbers.
const char* coreExceptionName(std::uint32_t intno)
{
    switch (intno) {
    case 1: return "undefined-instruction";
    case 2: return "software-interrupt";
    case 3: return "prefetch-abort";
    case 4: return "data-abort";
    case 5: return "IRQ";
    case 6: return "FIQ";
    case 7: return "breakpoint";
    default: return nullptr;
    }
}

const char* modeName(std::uint32_t mode)
{
    switch (mode) {
    case kModeFiq: return "FIQ";
    case kModeIrq: return "IRQ";
    case kModeSvc: return "supervisor";
    case kModeAbt: return "abort";
    case kModeUnd: return "undefined";
    case 0x10: return "user";
    case 0x1F: return "system";
    default: return "unknown";
    }
}

// Whether an ARM instruction accesses memory, and in which direction.
bool isMemoryAccess(std::uint32_t insn, bool write)
{
    std::uint32_t cond = insn >> 28;
    if (cond == 0xF) return false;
    bool load = (insn >> 20) & 1;
    if (((insn >> 26) & 3) == 1) return load != write;                  // LDR/STR(B)
    if (((insn >> 25) & 7) == 4) return load != write;                  // LDM/STM
    if (((insn >> 25) & 7) == 0 && (insn & 0x90) == 0x90) {
        if ((insn & 0x0FB00FF0) == 0x01000090) return true;             // SWP: both ways
        if (((insn >> 5) & 3) != 0) return load != write || ((insn >> 5) & 3) >= 2;  // halfword, LDRD/STRD
    }
    return false;
}

}  // namespace

Machine::Machine(bool lenient)
{
    check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_), "open the core");
    check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_926), "select the ARM926 core");

    MemoryMap::Hooks hooks;
    hooks.sync = [this] { sync(); };
    hooks.afterAccess = [this] {
        ++registerAccesses_;
        linesUp_ = irqLine() || fiqLine();
        updateDeadline();
    };
    hooks.pcHint = [this] { return lastBlockAddress(); };
    hooks.fault = [this](const Fault& f) { faultStop(f); };
    hooks.peripheralRead = [this](Peripheral& p, std::uint32_t off, std::uint32_t v) { onPeripheralRead(p, off, v); };
    hooks.access = [this](std::uint32_t a, std::uint32_t v, bool w) {
        // A register written between two reads: the reads are no busy wait
        // (a read-modify-write of the same register twice in a row, say).
        if (w) pollModel_ = nullptr;
        if (tracing_) accesses_.push_back({sched_.now(), a, v, w});
        if (accessObserver_) accessObserver_({sched_.now(), a, v, w});
    };
    hooks.sdramCommand = [this] { sdramCommandAccess(); };
    hooks.codeDropped = [this](std::uint64_t start, std::uint64_t end) { forgetBlocks(start, end); };
    hooks.hostError = [this](std::exception_ptr e) { hostError(std::move(e)); };
    mem_ = std::make_unique<MemoryMap>(uc_, hooks);
    mem_->setLenient(lenient);

    check(uc_hook_add(uc_, &blockHook_, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Machine::onBlockThunk), this, 1, 0), "block hook");
    check(uc_hook_add(uc_, &intrHook_, UC_HOOK_INTR, reinterpret_cast<void*>(&Machine::onInterruptThunk), this, 1, 0), "interrupt hook");
    check(uc_hook_add(uc_, &insnHook_, UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(&Machine::onInvalidInsnThunk), this, 1, 0),
          "invalid instruction hook");
    uc_ctl_exits_enable(uc_);
    cpuHz_ = std::max<std::uint64_t>(clocks_.processor(), 1);
}

Machine::~Machine()
{
    mem_.reset();
    if (uc_) {
        uc_close(uc_);
        forgetCodePages(uc_);
    }
}

void Machine::start(std::unique_ptr<ElfImage> image, std::uint32_t pc)
{
    image_ = std::move(image);
    std::uint32_t cpsr = kResetCpsr;
    check(uc_reg_write(uc_, UC_ARM_REG_CPSR, &cpsr), "reset state");
    pc_ = pc;
    stackWatch_ = false;
    lastSwiReturn_.reset();
    // The compiler runtime's division-by-zero handlers, which the division
    // routines branch to: a block that starts at one is known as such (see
    // classify()), so no hook of its own slows every block down.
    divZeroAt_.clear();
    for (const char* name : kDivZeroHandlers)
        if (auto at = image_->symbol(name)) divZeroAt_.push_back(*at & ~1u);
    forgetBlocks(0, std::uint64_t{1} << 32);
}

void Machine::watchStack(std::uint32_t low, std::uint32_t end)
{
    stackWatch_ = low < end;
    stackLow_ = low;
    stackEnd_ = end;
    updateDeadline();
}

bool Machine::stackRanLow(std::uint32_t pc)
{
    if (!stackWatch_) return false;
    std::uint32_t sp = reg(UC_ARM_REG_SP);
    if (sp - stackLow_ >= stackEnd_ - stackLow_) return false;
    std::uint32_t mode = reg(UC_ARM_REG_CPSR) & kModeMask;
    requestStop(StopReason::Fault, std::string("the ") + modeName(mode) + "-mode stack pointer " + hex(sp) +
                                       " went below the end of the zero-initialised data at " + hex(stackEnd_) +
                                       " (before the block at " + hex(pc) + where(pc) + ")\n" + registerDump());
    return true;
}

void Machine::divisionByZero(std::uint32_t address)
{
    std::uint32_t lr = reg(UC_ARM_REG_LR);
    std::string name = image_->describe(address);
    warn("integer division by zero: the compiler runtime's " + (name.empty() ? hex(address) : name) +
         " was entered from the call at " + hex(lr - 4) + where(lr - 4) + "; the run goes on with the result it returns");
}

void Machine::warn(std::string message)
{
    if (warningObserver_) warningObserver_(message);
    warnings_.push_back(std::move(message));
}

std::uint32_t Machine::symbol(const std::string& name) const
{
    if (!image_) throw std::logic_error("no image loaded");
    auto v = image_->symbol(name);
    if (!v) throw std::runtime_error(image_->path() + ": no symbol " + name);
    return *v;
}

// ---------------------------------------------------------------- memory

std::uint32_t Machine::read32(std::uint32_t address) const
{
    std::uint32_t v = 0;
    if (!mem_->hostRead(address, &v, 4)) throw std::out_of_range("no memory at " + hex(address));
    return v;
}

std::uint8_t Machine::read8(std::uint32_t address) const
{
    std::uint8_t v = 0;
    if (!mem_->hostRead(address, &v, 1)) throw std::out_of_range("no memory at " + hex(address));
    return v;
}

void Machine::write32(std::uint32_t address, std::uint32_t value) { writeBytes(address, &value, 4); }
void Machine::write8(std::uint32_t address, std::uint8_t value) { writeBytes(address, &value, 1); }

std::vector<std::uint8_t> Machine::readBytes(std::uint32_t address, std::size_t size) const
{
    std::vector<std::uint8_t> v(size);
    if (size && !mem_->hostRead(address, v.data(), size)) throw std::out_of_range("no memory at " + hex(address));
    return v;
}

void Machine::writeBytes(std::uint32_t address, const void* data, std::size_t size)
{
    if (size && !mem_->hostWrite(address, data, size)) throw std::out_of_range("no memory at " + hex(address));
}

std::string Machine::readString(std::uint32_t address, std::size_t max) const
{
    std::string s;
    for (std::size_t i = 0; i < max; ++i) {
        char c = static_cast<char>(read8(address + static_cast<std::uint32_t>(i)));
        if (!c) break;
        s.push_back(c);
    }
    return s;
}

std::uint32_t Machine::peripheralRead(std::uint32_t address)
{
    std::uint32_t v = 0;
    if (uc_mem_read(uc_, address, &v, 4) != UC_ERR_OK) throw std::out_of_range("no register at " + hex(address));
    return v;
}

void Machine::peripheralWrite(std::uint32_t address, std::uint32_t value)
{
    if (uc_mem_write(uc_, address, &value, 4) != UC_ERR_OK) throw std::out_of_range("no register at " + hex(address));
}

std::uint32_t Machine::reg(int id) const
{
    if (id == UC_ARM_REG_PC) return pc_;
    std::uint32_t v = 0;
    uc_reg_read(uc_, id, &v);
    return v;
}

void Machine::setReg(int id, std::uint32_t value)
{
    if (id == UC_ARM_REG_PC) pc_ = value;
    uc_reg_write(uc_, id, &value);
}

std::uint32_t Machine::cp15Control() const
{
    uc_arm_cp_reg r{};
    r.cp = 15;
    r.crn = 1;
    uc_reg_read(uc_, UC_ARM_REG_CP_REG, &r);
    return static_cast<std::uint32_t>(r.val);
}

std::uint32_t Machine::vectorBase() const { return (cp15Control() & (1u << 13)) ? 0xFFFF0000u : 0u; }

// ---------------------------------------------------------------- time

void Machine::sync()
{
    std::uint64_t done = icount_ - baseCount_;
    Picos t = baseTime_ + static_cast<Picos>(static_cast<unsigned __int128>(done) * kPicosPerSecond / cpuHz_);
    sched_.setNow(t);
}

void Machine::rebase()
{
    sync();
    baseTime_ = sched_.now();
    baseCount_ = icount_;
    // A core without a clock would never run again; we keep it at the slow
    // clock's pace instead of stalling the emulation.
    cpuHz_ = std::max<std::uint64_t>(clocks_.processor(), Clocks::kSlowHz);
    updateDeadline();
}

void Machine::updateDeadline()
{
    Picos target = std::min(sched_.nextTime(), stopTime_);
    if (target <= baseTime_) {
        deadline_ = icount_;
    } else {
        unsigned __int128 c = static_cast<unsigned __int128>(target - baseTime_) * cpuHz_;
        std::uint64_t n = static_cast<std::uint64_t>((c + kPicosPerSecond - 1) / kPicosPerSecond);
        deadline_ = baseCount_ + n;
    }
    if (checkDone_ || linesUp_) deadline_ = std::min(deadline_, icount_);
    if (stackWatch_) deadline_ = std::min(deadline_, icount_ + kStackWatchEvery);
}

void Machine::skipTo(Picos t)
{
    if (t == kNever || t <= sched_.now()) return;
    unsigned __int128 c = static_cast<unsigned __int128>(t - baseTime_) * cpuHz_;
    std::uint64_t n = baseCount_ + static_cast<std::uint64_t>((c + kPicosPerSecond - 1) / kPicosPerSecond);
    if (n > icount_) {
        skipped_ += n - icount_;
        icount_ = n;
    }
    sync();
}

// ---------------------------------------------------------------- core hooks

void Machine::onBlockThunk(uc_engine*, std::uint64_t address, std::uint32_t size, void* self)
{
    // The fast path: the count and one comparison with the deadline. (The
    // stack-pointer watch is in slowPath(), which every event, interrupt and
    // run end passes through and the watch's own deadline brings round;
    // reading a register here would cost more than most blocks.) Whatever
    // else is to be done is a tail call, so this part saves no registers.
    auto* m = static_cast<Machine*>(self);
    auto a = static_cast<std::uint32_t>(address);
    std::uint64_t block = a | static_cast<std::uint64_t>(size) << 32;
    bool again = block == m->lastBlock_;
    m->lastBlock_ = block;
    m->icount_ += size >> 2;
    if (m->icount_ >= m->deadline_) [[unlikely]] {
        m->atDeadline(a, size, again);
        return;
    }
    // Only a small block can be part of a busy wait (or be the return trap or
    // a division-by-zero handler); a computation that touches no memory,
    // over and over, is known as such.
    if (size > kMaxSpinLoop || (again && a == m->computeLoop_)) return;
    m->onSmallBlock(a, size);
}

// Both run events and idle jumps, whose models may throw: the exception is
// caught here, since it cannot unwind through the core's translated code.
void Machine::atDeadline(std::uint32_t address, std::uint32_t size, bool again)
{
    try {
        if (slowPath(address, size) || size > kMaxSpinLoop || (again && address == computeLoop_)) return;
        onSmallBlock(address, size);
    } catch (...) {
        hostError(std::current_exception());
    }
}

void Machine::onSmallBlock(std::uint32_t address, std::uint32_t size)
{
    try {
        KnownBlock& k = known(address, size);
        if (k.kind != BlockKind::Plain) smallBlock(k, address, size);
    } catch (...) {
        hostError(std::current_exception());
    }
}

Machine::BlockKind Machine::classify(std::uint32_t address, std::uint32_t size) const
{
    if (trapMapped_ && address == returnTrap_) return BlockKind::ReturnTrap;
    if (std::find(divZeroAt_.begin(), divZeroAt_.end(), address) != divZeroAt_.end()) return BlockKind::DivisionByZero;
    if (size == 4 && isSelfBranch(address)) return BlockKind::SelfBranch;
    bool loads = false;
    for (std::uint32_t a = address; a < address + size; a += 4) {
        std::uint32_t insn = 0;
        if (!mem_->hostRead(a, &insn, 4) || isMemoryAccess(insn, true)) return BlockKind::Plain;
        loads = loads || isMemoryAccess(insn, false);
    }
    return loads ? BlockKind::StoresNothing : BlockKind::NoMemory;
}

void Machine::forgetBlocks(std::uint64_t start, std::uint64_t end)
{
    if (end - start >= kKnownBlocks * 4) {
        std::fill(known_.begin(), known_.end(), KnownBlock{});
    } else {
        // A known block is small: it starts at most kMaxSpinLoop bytes before.
        for (std::uint64_t a = start >= kMaxSpinLoop ? start - kMaxSpinLoop : 0; a < end; a += 4) {
            KnownBlock& k = known_[(a >> 2) % kKnownBlocks];
            if (k.size && k.address < end && k.address + k.size > start) k = {};
        }
    }
    lastQuiet_ = prevQuiet_ = {};
    computeLoop_ = kNoBlock;
}

void Machine::smallBlock(KnownBlock& block, std::uint32_t address, std::uint32_t size)
{
    if (block.kind == BlockKind::ReturnTrap) {
        requestStop(StopReason::Returned);
        return;
    }
    if (block.kind == BlockKind::DivisionByZero) {
        divisionByZero(address);
        return;
    }
    if (stop_) return;
    if (block.kind == BlockKind::SelfBranch) {
        idle(address);
        return;
    }
    // A block that stores nothing: the same one or two such blocks over and
    // over, each right after the other, is a candidate busy wait.
    std::uint64_t start = icount_ - (size >> 2);
    if (lastQuiet_.end == start && lastQuiet_.address == address) {  // the same block again
        lastQuiet_.end = icount_;
        // A block that reads no memory either, over and over, waits on
        // nothing but an interrupt; such loops are branches to themselves,
        // and a longer one is a computation: the fast path passes it by
        // from now on.
        if (block.kind == BlockKind::StoresNothing) spin(block, address, size, 1);
        else computeLoop_ = address;
        return;
    }
    bool period2 = lastQuiet_.end == start && prevQuiet_.address == address &&
                   prevQuiet_.end == lastQuiet_.end - (lastQuiet_.size >> 2);
    prevQuiet_ = lastQuiet_;
    lastQuiet_ = {address, size, icount_};
    if (period2) {
        spin(block, address, size, 2);
    } else {
        spinRepeats_ = 0;
        spinSaved_ = false;
    }
}

bool Machine::slowPath(std::uint32_t address, std::uint32_t size)
{
    if (trapMapped_ && address == returnTrap_) {  // the called function returned: before any event
        requestStop(StopReason::Returned);
        return true;
    }
    sync();
    sched_.runDue();
    if (stop_) {
        uc_emu_stop(uc_);
        return true;
    }
    if (checkDone_) {
        checkDone_ = false;
        if (done_ && (*done_)()) {
            requestStop(StopReason::Condition);
            return true;
        }
    }
    if (sched_.now() >= stopTime_) {
        requestStop(StopReason::TimeLimit);
        return true;
    }
    if (stackRanLow(address)) return true;
    linesUp_ = irqLine() || fiqLine();
    bool redirected = linesUp_ && takeInterrupt(address);
    if (redirected) icount_ -= size >> 2;  // the block was abandoned before its first instruction
    updateDeadline();
    return redirected;
}

bool Machine::takeInterrupt(std::uint32_t address)
{
    std::uint32_t cpsr = reg(UC_ARM_REG_CPSR);
    if (fiqLine() && !(cpsr & kFiqMask)) {
        enterException(kModeFiq, 0x1C, address + 4, true);
        return true;
    }
    if (irqLine() && !(cpsr & kIrqMask)) {
        enterException(kModeIrq, 0x18, address + 4, false);
        return true;
    }
    return false;
}

void Machine::enterException(std::uint32_t mode, std::uint32_t vectorOffset, std::uint32_t returnAddress, bool maskFiq)
{
    // The order matters: the saved status must land in the new mode's SPSR.
    std::uint32_t old = 0;
    uc_reg_read(uc_, UC_ARM_REG_CPSR, &old);
    std::uint32_t cpsr = (old & ~(kModeMask | kThumb)) | mode | kIrqMask | (maskFiq ? kFiqMask : 0);
    uc_reg_write(uc_, UC_ARM_REG_CPSR, &cpsr);
    uc_reg_write(uc_, UC_ARM_REG_SPSR, &old);
    uc_reg_write(uc_, UC_ARM_REG_LR, &returnAddress);
    std::uint32_t pc = vectorBase() + vectorOffset;
    uc_reg_write(uc_, UC_ARM_REG_PC, &pc);
    pc_ = pc;
}

bool Machine::isSelfBranch(std::uint32_t address) const
{
    std::uint32_t insn = 0;
    return mem_->hostRead(address, &insn, 4) && insn == kBranchToSelf;
}

void Machine::spin(KnownBlock& block, std::uint32_t address, std::uint32_t size, unsigned period)
{
    // A small loop that stores nothing, reads no register of a model, and
    // comes back to the same block with every core register as one
    // iteration before changes nothing until an interrupt or an event does: a
    // busy wait on a variable. Looked at rarely (KnownBlock::checkEvery), so
    // that copy and checksum loops pay almost nothing.
    ++spinRepeats_;
    if (spinSaved_ && spinRepeats_ == spinSavedAt_ + period) {
        spinSaved_ = false;
        if (address != spinBlock_) return;
        if (registerAccesses_ == spinAccesses_ && coreState() == spinRegs_) {
            block.checkEvery = kSpinCheckFirst;
            skipIdle();
        } else if (block.checkEvery < kSpinCheckLast) {
            ++block.checkEvery;
        }
        return;
    }
    if ((spinRepeats_ & ((std::uint64_t{1} << block.checkEvery) - 1)) != 0) return;
    // Both blocks of a loop of two store nothing; together they must be small.
    if (period == 2 && size + prevQuiet_.size > kMaxSpinLoop) return;
    spinSaved_ = true;
    spinSavedAt_ = spinRepeats_;
    spinBlock_ = address;
    spinRegs_ = coreState();
    spinAccesses_ = registerAccesses_;
}

Machine::CoreState Machine::coreState() const
{
    static const int ids[] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R4,
                              UC_ARM_REG_R5, UC_ARM_REG_R6, UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9,
                              UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,
                              UC_ARM_REG_CPSR};
    constexpr int n = sizeof ids / sizeof ids[0];
    static_assert(n == std::tuple_size_v<CoreState>);
    CoreState regs{};
    void* ptrs[n];
    for (int i = 0; i < n; ++i) ptrs[i] = &regs[i];
    uc_reg_read_batch(uc_, const_cast<int*>(ids), ptrs, n);
    return regs;
}

// Jumps to the next event or the end of the run, unless an interrupt is about
// to be taken.
void Machine::skipIdle()
{
    if (stackRanLow(lastBlockAddress())) return;
    sync();
    Picos next = std::min(sched_.nextTime(), stopTime_);
    if (linesUp_) {
        std::uint32_t cpsr = reg(UC_ARM_REG_CPSR);
        if ((irqLine() && !(cpsr & kIrqMask)) || (fiqLine() && !(cpsr & kFiqMask))) return;
    }
    skipTo(next);
    deadline_ = icount_;
}

void Machine::idle(std::uint32_t address)
{
    if (!isSelfBranch(address)) return;  // the guest wrote other code there
    std::uint32_t base = vectorBase();
    if (address - base < kVectorTableSize) {
        if (const char* slot = vectorName(address - base)) {
            // Named by the exception the core is handling, which its mode
            // tells (an IRQ whose vector was cleared runs on into the FIQ
            // vector), and by the vector it stopped in where they differ.
            std::uint32_t mode = reg(UC_ARM_REG_CPSR) & kModeMask;
            const char* taken = modeException(mode);
            bool abortSlot = address - base == 0x0C || address - base == 0x10;
            std::string what = !taken || std::strcmp(taken, slot) == 0 || (mode == kModeAbt && abortSlot)
                                   ? std::string(slot) + " vector at " + hex(address) + where(address)
                                   : std::string(taken) + " exception at " + hex(address) + where(address) + ", the " + slot + " vector";
            std::uint32_t lr = reg(UC_ARM_REG_LR);
            // Come straight from a software interrupt: that instruction is
            // what wants a handler, so it is named first.
            std::string cause;
            if (address - base == 0x08 && mode == kModeSvc && lastSwiReturn_ && lr == *lastSwiReturn_) {
                std::uint32_t at = *lastSwiReturn_ - 4, insn = 0;
                cause = "the software interrupt at " + hex(at) + where(at);
                if (mem_->hostRead(at, &insn, 4) && (insn & 0x0F000000) == 0x0F000000) {
                    char imm[24];
                    std::snprintf(imm, sizeof imm, " (svc #0x%X)", insn & 0x00FFFFFF);
                    cause += imm;
                }
                cause += " has no handler: ";
            }
            requestStop(StopReason::Halted, cause + "the core stopped in the " + what + ", return address " + hex(lr) + where(lr) +
                                                "\n" + registerDump());
            return;
        }
    }
    // Nothing but an interrupt or the end of the run can change anything now.
    skipIdle();
}

void Machine::onPeripheralRead(Peripheral& p, std::uint32_t offset, std::uint32_t value)
{
    // The same register read again with the same value by a loop whose
    // registers have not changed: a busy wait. Let time jump to when the value
    // can next change.
    constexpr std::uint64_t kMaxLoop = 64;
    bool same = &p == pollModel_ && offset == pollOffset_ && value == pollValue_ && icount_ - pollCount_ <= kMaxLoop;
    pollCount_ = icount_;
    if (!same) {
        pollModel_ = &p;
        pollOffset_ = offset;
        pollValue_ = value;
        pollRepeats_ = 0;
        return;
    }
    CoreState regs = coreState();
    if (++pollRepeats_ == 1 || regs != pollRegs_) {
        pollRegs_ = regs;
        pollRepeats_ = 1;
        return;
    }
    if (linesUp_ && !(pollRegs_.back() & kIrqMask)) return;  // an interrupt is about to be taken
    Picos next = std::min({sched_.nextTime(), stopTime_, p.stableUntil(offset)});
    skipTo(next);
    deadline_ = icount_;
}

void Machine::onInterruptThunk(uc_engine* uc, std::uint32_t intno, void* self)
{
    auto* b = static_cast<Machine*>(self);
    if (intno == 2) {
        b->pendingException_ = Pending::Swi;
    } else {
        try {
            std::uint32_t pc = 0;
            uc_reg_read(uc, UC_ARM_REG_PC, &pc);
            b->unmodelledException(intno, pc);
        } catch (...) {
            b->hostError(std::current_exception());
        }
    }
    uc_emu_stop(uc);
}

void Machine::unmodelledException(std::uint32_t intno, std::uint32_t pc)
{
    // The core stops on the instruction that raised it.
    const char* name = coreExceptionName(intno);
    std::string what = name ? std::string("the ") + name + " exception" : "exception " + std::to_string(intno);
    std::uint32_t insn = 0;
    if (mem_->hostRead(pc, &insn, 4) && (insn & 0x0FF000F0) == 0x01200070) {
        char imm[16];
        std::snprintf(imm, sizeof imm, "%X", ((insn >> 4) & 0xFFF0) | (insn & 0xF));
        what += std::string(" (bkpt #0x") + imm + ")";
    }
    requestStop(StopReason::Fault, "the core raised " + what + ", which is not modelled (at PC " + hex(pc) + where(pc) + ")\n" +
                                       registerDump());
}

bool Machine::onInvalidInsnThunk(uc_engine*, void* self)
{
    static_cast<Machine*>(self)->pendingException_ = Pending::Undefined;
    return false;
}

// ---------------------------------------------------------------- stopping

void Machine::interrupt()
{
    interrupted_.store(true);
    uc_emu_stop(uc_);  // made for this: the CPU library's own time-outs stop it from a thread of theirs
}

void Machine::hostError(std::exception_ptr e)
{
    if (!hostError_) hostError_ = std::move(e);
    uc_emu_stop(uc_);
}

void Machine::requestStop(StopReason reason, std::string message)
{
    if (!stop_) stop_ = RunResult{reason, std::move(message)};
    uc_emu_stop(uc_);
}

void Machine::faultStop(const Fault& f)
{
    bool write = f.what.rfind("write", 0) == 0;
    std::uint32_t pc = refineFaultPc(f.pc, write);
    std::string at = pc == f.pc && lastBlockSize() > 4 ? "in the block at " + hex(pc) : "at PC " + hex(pc);
    requestStop(StopReason::Fault, f.what + " (" + at + where(pc) + ")");
}

std::uint32_t Machine::refineFaultPc(std::uint32_t blockStart, bool write) const
{
    // The core reports only the start of the block that made the access; when
    // exactly one instruction of the block accesses memory in that direction,
    // it is the one.
    std::uint32_t found = blockStart;
    int candidates = 0;
    for (std::uint32_t a = blockStart; a < blockStart + lastBlockSize(); a += 4) {
        std::uint32_t insn = 0;
        if (!mem_->hostRead(a, &insn, 4)) break;
        if (isMemoryAccess(insn, write)) {
            found = a;
            ++candidates;
        }
    }
    return candidates == 1 ? found : blockStart;
}

std::string Machine::where(std::uint32_t pc) const
{
    if (!image_) return {};
    std::string s = image_->describe(pc);
    // Address 0 shows internal SRAM after the remap and the boot memory
    // before it: the vector block there is named by its linked address.
    if (s.empty()) {
        if (mem_->remapped() && pc < MemoryMap::kSramSize) s = image_->describe(MemoryMap::kSramBase + pc);
        else if (!mem_->remapped() && pc < MemoryMap::kBootAliasSize) s = image_->describe(MemoryMap::kFlashBase + pc);
    }
    return s.empty() ? std::string() : " in " + s;
}

bool Machine::exceptionLoops(std::uint32_t mode, std::uint32_t raisedAt)
{
    // Raised again by an instruction of the vector table, in the mode its
    // first entry set: the vector can only enter itself once more, for ever.
    if ((reg(UC_ARM_REG_CPSR) & kModeMask) != mode || raisedAt - vectorBase() >= kVectorTableSize) return false;
    std::uint32_t lr = reg(UC_ARM_REG_LR);
    stop_ = RunResult{StopReason::Halted, std::string("the ") + modeException(mode) +
                                              " exception loops in its vector: the instruction at " + hex(raisedAt) +
                                              where(raisedAt) + " raises it again, first return address " + hex(lr) + where(lr) +
                                              "\n" + registerDump()};
    return true;
}

std::string Machine::registerDump() const
{
    static const struct {
        const char* name;
        int id;
    } regs[] = {{"r0", UC_ARM_REG_R0},   {"r1", UC_ARM_REG_R1},   {"r2", UC_ARM_REG_R2},   {"r3", UC_ARM_REG_R3},
                {"r4", UC_ARM_REG_R4},   {"r5", UC_ARM_REG_R5},   {"r6", UC_ARM_REG_R6},   {"r7", UC_ARM_REG_R7},
                {"r8", UC_ARM_REG_R8},   {"r9", UC_ARM_REG_R9},   {"r10", UC_ARM_REG_R10}, {"r11", UC_ARM_REG_R11},
                {"r12", UC_ARM_REG_R12}, {"sp", UC_ARM_REG_SP},   {"lr", UC_ARM_REG_LR},   {"cpsr", UC_ARM_REG_CPSR},
                {"spsr", UC_ARM_REG_SPSR}};
    std::string s;
    int col = 0;
    for (const auto& r : regs) {
        std::uint32_t v = 0;
        uc_reg_read(uc_, r.id, &v);
        char buf[32];
        std::snprintf(buf, sizeof buf, "  %-4s %08X", r.name, v);
        s += buf;
        if (++col % 4 == 0) s += "\n";
    }
    return s;
}

// ---------------------------------------------------------------- running

RunResult Machine::run(Picos until, const std::function<bool()>* done)
{
    if (!image_) throw std::logic_error("no image loaded");
    stopTime_ = until;
    done_ = done;
    stop_.reset();
    checkDone_ = done != nullptr;
    // The host may have raised an interrupt between runs (a line driven from
    // outside, a register written through the bus).
    linesUp_ = irqLine() || fiqLine();
    rebase();
    if (done && (*done)()) stop_ = RunResult{StopReason::Condition, {}};
    while (!stop_) {
        if (interrupted_.load()) {
            stop_ = RunResult{StopReason::Interrupted, {}};
            break;
        }
        pendingException_ = Pending::None;
        uc_err err = uc_emu_start(uc_, pc_, 0, 0, 0);
        std::uint32_t pc = 0;
        uc_reg_read(uc_, UC_ARM_REG_PC, &pc);
        pc_ = pc;
        if (hostError_) {
            // What a model threw inside the core goes on from here.
            sync();
            done_ = nullptr;
            std::rethrow_exception(std::exchange(hostError_, nullptr));
        }
        if (pendingException_ == Pending::Swi) {
            sync();
            if (exceptionLoops(kModeSvc, pc - 4)) break;
            enterException(kModeSvc, 0x08, pc, false);
            lastSwiReturn_ = pc;
            continue;
        }
        if (pendingException_ == Pending::Undefined || err == UC_ERR_INSN_INVALID) {
            sync();
            if (exceptionLoops(kModeUnd, pc)) break;
            enterException(kModeUnd, 0x04, pc + 4, false);
            continue;
        }
        if (stop_) break;
        if (err != UC_ERR_OK) {
            stop_ = RunResult{StopReason::Fault, std::string("emulation error: ") + uc_strerror(err) + " at PC " + hex(pc) + where(pc)};
            break;
        }
        if (interrupted_.load()) continue;
        // The core stopped on its own (wait for interrupt): move to the next event.
        sync();
        skipTo(std::min(sched_.nextTime(), stopTime_));
        deadline_ = icount_;
    }
    sync();
    done_ = nullptr;
    last_ = stop_;
    RunResult r = *stop_;
    return r;
}

RunResult Machine::runFor(Picos duration) { return run(sched_.now() + duration, nullptr); }

RunResult Machine::runUntil(const std::function<bool()>& done, Picos timeout)
{
    // Conditions are re-checked whenever the console receives a byte and at
    // least every 50 microseconds of virtual time.
    scheduleCheck();
    RunResult r = run(sched_.now() + timeout, &done);
    sched_.cancel(checkEvent_);
    return r;
}

void Machine::recheckCondition()
{
    checkDone_ = true;
    deadline_ = icount_;
}

void Machine::scheduleCheck()
{
    checkEvent_ = sched_.after(picosFromSeconds(50e-6), [this] {
        checkDone_ = true;
        deadline_ = icount_;
        scheduleCheck();
    });
}

std::uint32_t Machine::call(std::uint32_t function, const std::vector<std::uint32_t>& args, Picos timeout)
{
    if (args.size() > 4) throw std::invalid_argument("call() takes at most four arguments");
    if (!trapMapped_) {
        check(uc_mem_map(uc_, kReturnTrap, 0x1000, UC_PROT_READ | UC_PROT_EXEC), "map the return trap");
        check(uc_mem_write(uc_, kReturnTrap, &kBranchToSelf, 4), "write the return trap");
        trapMapped_ = true;
    }
    returnTrap_ = kReturnTrap;
    static const int argRegs[] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3};
    // The call leaves the core's registers as they were before it.
    uc_context* context = nullptr;
    check(uc_context_alloc(uc_, &context), "allocate a core context");
    std::unique_ptr<uc_context, uc_err (*)(uc_context*)> held(context, uc_context_free);  // also when the run throws
    uc_context* saved = held.get();
    uc_context_save(uc_, saved);
    std::uint32_t savedPc = pc_;
    for (std::size_t i = 0; i < args.size(); ++i) setReg(argRegs[i], args[i]);
    setReg(UC_ARM_REG_LR, kReturnTrap);
    pc_ = function;
    RunResult r = run(sched_.now() + timeout, nullptr);
    std::uint32_t result = 0;
    uc_reg_read(uc_, UC_ARM_REG_R0, &result);
    if (r.reason == StopReason::Returned) {
        uc_context_restore(uc_, saved);
        pc_ = savedPc;
    }
    held.reset();
    if (r.reason != StopReason::Returned) {
        std::string name = image_ ? image_->describe(function) : std::string();
        throw std::runtime_error("call of " + (name.empty() ? hex(function) : name) + " did not return: " +
                                 (r.reason == StopReason::TimeLimit ? std::string("time limit") : r.message));
    }
    return result;
}

}  // namespace kv32
