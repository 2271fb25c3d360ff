/*
 * Lays out the chip's address space on a Unicorn core and routes each access that is not plain
 * memory. SRAM, flash and SDRAM are host buffers owned here, and most are mapped straight into the
 * core, so ordinary loads and stores never reach this code. Register accesses arrive through MMIO
 * callbacks, which find the model, run it through onRead() or onWrite() and notify the owner
 * through the optional hooks. Refused or unmapped accesses end in report(), and exceptions end in
 * caught(). Host-side reads and writes use the same buffers through hostPointer(), whatever the
 * core has mapped.
 */
#include "engine/memory.hpp"

#include "engine/core_util.hpp"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace kv32 {

namespace {
// Bytes of peripheral space for each entry of slots_. Two models can never share one such 16-byte
// stretch, so bases belong on 16-byte boundaries.
constexpr std::uint32_t kSlot = 16;

}  // namespace

// Unicorn keeps the raw data pointers of these buffers, so the vectors must not be resized or
// moved while the core exists. Flash starts as all ones, the erased state of NOR.
MemoryMap::MemoryMap(uc_engine* uc, Hooks hooks)
    : uc_(uc), hooks_(std::move(hooks)), sram_(kSramSize, 0), flash_(kFlashSize, 0xFF), sdram_(kSdramSize, 0),
      slots_(kPeripheralSize / kSlot, nullptr)
{
    // SRAM is mapped at its own address first: code the start-up copies there
    // is then also seen when it runs through the alias at 0.
    check(uc_mem_map_ptr(uc_, kSramBase, kSramSize, UC_PROT_ALL, sram_.data()), "map SRAM");
    // Mapped without write permission, so a store by the core raises a protection error that
    // onInvalid() explains, instead of changing the bytes.
    check(uc_mem_map_ptr(uc_, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_.data()), "map flash");
    // The alias shares the host bytes of flash_, so a change to the start of flash shows at
    // address 0 with no copying.
    check(uc_mem_map_ptr(uc_, 0, kBootAliasSize, UC_PROT_READ | UC_PROT_EXEC, flash_.data()), "map boot alias");
    check(uc_mmio_map(uc_, kPeripheralBase, kPeripheralSize, &MemoryMap::mmioRead, this, &MemoryMap::mmioWrite, this),
          "map peripherals");
    // A begin of 1 above an end of 0 is Unicorn's way of asking for the hook at every address.
    check(uc_hook_add(uc_, &invalidHook_, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&MemoryMap::onInvalid), this, 1, 0),
          "hook invalid accesses");
}

MemoryMap::~MemoryMap() = default;

void MemoryMap::addPeripheral(Peripheral& p)
{
    // The lower bound is tested first because the subtraction after it would wrap for a base below
    // the space.
    if (p.base() < kPeripheralBase || p.base() - kPeripheralBase + p.size() > kPeripheralSize)
        throw std::logic_error(p.name() + " lies outside the peripheral space");
    // A size that is not a multiple of 16 still claims its whole last slot. With a size of 0x14
    // two slots are taken, so offset 0x18 also reaches the model, which has to answer for it.
    for (std::uint32_t a = p.base(); a < p.base() + p.size(); a += kSlot) {
        Peripheral*& slot = slots_[(a - kPeripheralBase) / kSlot];
        if (slot) throw std::logic_error(p.name() + " overlaps " + slot->name());
        slot = &p;
    }
}

// Unicorn maps whole 4 KB pages only, so the base and size of a window must both be multiples of
// that.
void MemoryMap::addWindow(Peripheral& p)
{
    // A window is a block outside the top-of-memory peripheral space (the LCD
    // controller, the NAND latches): same access rules, its own MMIO mapping.
    windows_.push_back(std::make_unique<Window>(Window{this, &p}));
    // Unicorn holds this pointer as the callbacks' user data. Each Window is allocated on its own,
    // so the pointer stays good when windows_ grows and moves its elements.
    Window* w = windows_.back().get();
    check(uc_mmio_map(
              uc_, p.base(), p.size(),
              [](uc_engine*, std::uint64_t off, unsigned size, void* c) -> std::uint64_t {
                  auto* x = static_cast<Window*>(c);
                  try {
                      // The core passes an offset from the start of the mapping, while onRead()
                      // expects a bus address, so the base is added here and taken off again
                      // there.
                      return x->self->onRead(*x->model, x->model->base() + static_cast<std::uint32_t>(off), size);
                  } catch (...) {
                      x->self->caught();
                      return 0;
                  }
              },
              w,
              [](uc_engine*, std::uint64_t off, unsigned size, std::uint64_t v, void* c) {
                  auto* x = static_cast<Window*>(c);
                  try {
                      x->self->onWrite(*x->model, x->model->base() + static_cast<std::uint32_t>(off), size,
                                       static_cast<std::uint32_t>(v));
                  } catch (...) {
                      x->self->caught();
                  }
              },
              w),
          "map window");
}

Peripheral* MemoryMap::peripheralAt(std::uint32_t address) const
{
    if (address < kPeripheralBase) {
        // One unsigned comparison tests both ends: an address below the base wraps to a huge
        // number. With base 0x1000 and size 0x100, address 0x0FFF gives 0xFFFFFFFF and fails.
        for (const auto& w : windows_)
            if (address - w->model->base() < w->model->size()) return w->model;
        return nullptr;
    }
    // Null when no model claimed the slot; the callers turn that into a report.
    return slots_[(address - kPeripheralBase) / kSlot];
}

void MemoryMap::setRemap(bool sramAtZero)
{
    if (sramAtZero == remapped_) return;
    // SRAM and the boot alias may differ in size, so the range to unmap depends on what is at 0
    // now, not on what comes next.
    std::uint32_t oldSize = remapped_ ? kSramSize : kBootAliasSize;
    // Translations made from the old contents must go before the new memory appears, or the core
    // could run stale code at the same addresses.
    dropCode(0, oldSize);
    check(uc_mem_unmap(uc_, 0, oldSize), "unmap address 0");
    if (sramAtZero)
        check(uc_mem_map_ptr(uc_, 0, kSramSize, UC_PROT_ALL, sram_.data()), "remap SRAM");
    else
        check(uc_mem_map_ptr(uc_, 0, kBootAliasSize, UC_PROT_READ | UC_PROT_EXEC, flash_.data()), "map boot alias");
    // Set only after the mapping has changed, as hostPointer() and onInvalid() use it to tell what
    // lies at address 0.
    remapped_ = sramAtZero;
}

// Switches how the core sees the SDRAM: unmapped, direct memory, or callbacks that run a
// controller command for each access. The contents live in sdram_ and survive every switch.
void MemoryMap::setSdramView(SdramView view)
{
    if (view == sdramView_) return;
    if (sdramView_ != SdramView::Off) {
        dropCode(kSdramBase, static_cast<std::uint64_t>(kSdramBase) + kSdramSize);
        check(uc_mem_unmap(uc_, kSdramBase, kSdramSize), "unmap SDRAM");
    }
    if (view == SdramView::Memory)
        check(uc_mem_map_ptr(uc_, kSdramBase, kSdramSize, UC_PROT_ALL, sdram_.data()), "map SDRAM");
    else if (view == SdramView::Command)
        check(uc_mmio_map(uc_, kSdramBase, kSdramSize, &MemoryMap::sdramRead, this, &MemoryMap::sdramWrite, this),
              "map the SDRAM command view");
    sdramView_ = view;
}

// Finds the host bytes behind a bus address, or null unless the whole range lies in one region. It
// ignores protections and the SDRAM view, so flash can be written and SDRAM reached while the core
// has it unmapped.
std::uint8_t* MemoryMap::hostPointer(std::uint32_t address, std::size_t size) const
{
    auto inside = [&](std::uint32_t base, std::uint32_t len) {
        // Written as subtractions so that no sum can wrap. For a region of 0x100 bytes and an
        // address at offset 0xF0, a size of 0x10 fits and 0x11 does not.
        return address >= base && address - base <= len && size <= len - (address - base);
    };
    auto* self = const_cast<MemoryMap*>(this);
    if (inside(kSramBase, kSramSize)) return self->sram_.data() + (address - kSramBase);
    if (inside(kFlashBase, kFlashSize)) return self->flash_.data() + (address - kFlashBase);
    if (inside(kSdramBase, kSdramSize)) return self->sdram_.data() + (address - kSdramBase);
    if (remapped_ && inside(0, kSramSize)) return self->sram_.data() + address;
    if (!remapped_ && inside(0, kBootAliasSize)) return self->flash_.data() + address;
    return nullptr;
}

bool MemoryMap::hostWrite(std::uint32_t address, const void* data, std::size_t size)
{
    std::uint8_t* p = hostPointer(address, size);
    if (!p) return false;
    std::memcpy(p, data, size);
    // Drop code translated from the bytes just written, in every view of them.
    std::uint64_t start = address, end = static_cast<std::uint64_t>(address) + size;
    dropCode(start, end);
    // The same SRAM bytes may also have run through address 0: a write of 4 bytes at kSramBase +
    // 0x100 drops 0x100 to 0x104 there too. The remap state is not consulted, since dropping too
    // much only costs a new translation.
    if (address >= kSramBase && address < kSramBase + kSramSize) dropCode(start - kSramBase, end - kSramBase);
    if (address < kSramSize) dropCode(start + kSramBase, end + kSramBase);
    if (address >= kFlashBase && address < kFlashBase + kBootAliasSize) dropCode(start - kFlashBase, end - kFlashBase);
    return true;
}

// The end is exclusive and 64 bits wide, so a range that reaches the top of the 32-bit space does
// not wrap. The hook passes the same range on, so that what the owner remembers about code there
// can be dropped as well.
void MemoryMap::dropCode(std::uint64_t start, std::uint64_t end)
{
    uc_ctl_remove_cache(uc_, start, end);
    if (hooks_.codeDropped) hooks_.codeDropped(start, end);
}

bool MemoryMap::hostRead(std::uint32_t address, void* data, std::size_t size) const
{
    const std::uint8_t* p = hostPointer(address, size);
    if (!p) return false;
    std::memcpy(data, p, size);
    return true;
}

// What a fault report says of an access a model did not carry out.
std::string MemoryMap::refusedAccess(const Peripheral& p, std::uint32_t offset, bool write, AccessResult r)
{
    // A reason given by the model itself is more precise than the general wording below, so it
    // wins.
    if (r == AccessResult::Refused && !p.refusalReason().empty()) return "refused: " + p.refusalReason();
    // Registers are named by word: a byte access at offset 0x12 is reported under the register at
    // 0x10.
    std::string reg = p.name() + " " + p.registerName(offset & ~3u);
    switch (r) {
    case AccessResult::NoSuchRegister:
        return "no such register: " + p.name() + " has no register at offset " + hex(offset);
    case AccessResult::Refused:
        // The register lacks the direction, or the model refused the value.
        if (p.refusal(offset & ~3u, write) == AccessResult::Refused)
            return "refused: " + reg + (write ? " is read-only" : " is write-only");
        return "refused: " + reg + " does not take this " + (write ? "write" : "read");
    case AccessResult::NotModelled:
        return std::string("not modelled: ") + (write ? "this write of " : "this read of ") + reg +
               " is not modelled by the emulator";
    case AccessResult::Done: break;
    }
    return {};
}

// Returns to its caller in either case, so a refused read must still hand the core some value; the
// callers give 0. `strict` overrides the lenient mode.
void MemoryMap::report(const char* direction, std::uint32_t address, unsigned size, const std::string& detail, bool strict)
{
    Fault f;
    f.address = address;
    f.pc = hooks_.pcHint ? hooks_.pcHint() : 0;
    f.what = std::string(direction) + " of " + std::to_string(size) + " byte" + (size == 1 ? "" : "s") + " at " +
             hex(address) + ": " + detail;
    if (lenient_ && !strict) {
        std::fflush(stdout);  // the console's text before it comes first
        std::fprintf(stderr, "kv32-emu: ignored %s\n", f.what.c_str());
        return;
    }
    if (hooks_.fault) hooks_.fault(f);
}

// Time is synced before the model runs, so that it sees the current clock rather than that of the
// last sync. A refused read returns 0 and skips the trace and the remaining hooks.
std::uint64_t MemoryMap::onRead(Peripheral& p, std::uint32_t address, unsigned size)
{
    if (hooks_.sync) hooks_.sync();
    std::uint32_t offset = address - p.base();
    std::uint32_t value = 0;
    if (!p.acceptsSize(offset, size)) {
        report("read", address, size, "refused: " + p.name() + " takes only word accesses");
        return 0;
    }
    if (AccessResult r = p.busRead(offset, size, value); r != AccessResult::Done) {
        report("read", address, size, refusedAccess(p, offset, false, r));
        return 0;
    }
    // A word access is recorded at its aligned address, a smaller one at the exact byte: 4 bytes
    // read at offset 0x12 are logged at 0x10, a single byte there at 0x12.
    std::uint32_t at = size < 4 ? address : address & ~3u;
    if (hooks_.access) hooks_.access(at, value, false);
    // Offsets for which streamAt() holds are kept from this hook, even if they return the same
    // value again and again.
    if (hooks_.peripheralRead && !p.streamAt(offset)) hooks_.peripheralRead(p, at - p.base(), value);
    if (hooks_.afterAccess) hooks_.afterAccess();
    return value;
}

// Follows the order of onRead(), but has no counterpart to the peripheralRead hook. afterAccess
// comes last, once the model has taken the value.
void MemoryMap::onWrite(Peripheral& p, std::uint32_t address, unsigned size, std::uint32_t value)
{
    if (hooks_.sync) hooks_.sync();
    std::uint32_t offset = address - p.base();
    if (!p.acceptsSize(offset, size)) {
        report("write", address, size, "refused: " + p.name() + " takes only word accesses");
        return;
    }
    if (AccessResult r = p.busWrite(offset, size, value); r != AccessResult::Done) {
        report("write", address, size, refusedAccess(p, offset, true, r));
        return;
    }
    if (hooks_.access) hooks_.access(size < 4 ? address : address & ~3u, value, true);
    if (hooks_.afterAccess) hooks_.afterAccess();
}

// Call it only from within a catch block, since current_exception() is null elsewhere.
void MemoryMap::caught()
{
    if (hooks_.hostError) hooks_.hostError(std::current_exception());
    else std::terminate();  // nobody to stop the run: as an uncaught exception
}

// The callbacks of the core catch whatever a model throws: it cannot unwind
// through the core's translated code.
std::uint64_t MemoryMap::mmioRead(uc_engine*, std::uint64_t offset, unsigned size, void* self)
{
    auto* m = static_cast<MemoryMap*>(self);
    try {
        std::uint32_t address = kPeripheralBase + static_cast<std::uint32_t>(offset);
        Peripheral* p = m->peripheralAt(address);
        // The address is at or above kPeripheralBase here, so the lookup goes to the slot table;
        // windows have callbacks of their own.
        if (!p) {
            m->report("read", address, size, "no peripheral at this address");
            return 0;
        }
        return m->onRead(*p, address, size);
    } catch (...) {
        m->caught();
        return 0;
    }
}

void MemoryMap::mmioWrite(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* self)
{
    auto* m = static_cast<MemoryMap*>(self);
    try {
        std::uint32_t address = kPeripheralBase + static_cast<std::uint32_t>(offset);
        Peripheral* p = m->peripheralAt(address);
        if (!p) {
            m->report("write", address, size, "no peripheral at this address");
            return;
        }
        m->onWrite(*p, address, size, static_cast<std::uint32_t>(value));
    } catch (...) {
        m->caught();
    }
}

// The SDRAM in the command view: the controller issues its command, then the
// access is carried out on the memory array.
std::uint64_t MemoryMap::sdramRead(uc_engine*, std::uint64_t offset, unsigned size, void* self)
{
    auto* m = static_cast<MemoryMap*>(self);
    try {
        if (m->hooks_.sync) m->hooks_.sync();
        // Runs before the copy, so if the hook throws, the access is not carried out.
        if (m->hooks_.sdramCommand) m->hooks_.sdramCommand();
        // Cleared first because only `size` bytes are copied in: on a little-endian host the bytes
        // 34 12 read as a halfword give 0x1234 with the upper bytes zero.
        std::uint64_t value = 0;
        std::memcpy(&value, m->sdram_.data() + offset, size);
        if (m->hooks_.access) m->hooks_.access(kSdramBase + static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(value), false);
        if (m->hooks_.afterAccess) m->hooks_.afterAccess();
        return value;
    } catch (...) {
        m->caught();
        return 0;
    }
}

void MemoryMap::sdramWrite(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* self)
{
    auto* m = static_cast<MemoryMap*>(self);
    try {
        if (m->hooks_.sync) m->hooks_.sync();
        if (m->hooks_.sdramCommand) m->hooks_.sdramCommand();
        // Copies only the low `size` bytes of the value on a little-endian host, leaving the
        // neighbouring bytes in the array as they were.
        std::memcpy(m->sdram_.data() + offset, &value, size);
        if (m->hooks_.access) m->hooks_.access(kSdramBase + static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(value), true);
        if (m->hooks_.afterAccess) m->hooks_.afterAccess();
    } catch (...) {
        m->caught();
    }
}

// Words the report for an access the core could not make. The tests go from specific to general: a
// store to address 0x10 before the remap gets the boot memory text, and an address in no known
// region falls to the last one.
bool MemoryMap::onInvalid(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t, void* self)
{
    auto* m = static_cast<MemoryMap*>(self);
    try {
        auto a = static_cast<std::uint32_t>(address);
        bool write = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
        bool fetch = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT;
        std::string detail;
        if (a >= kSdramBase && a < kSdramBase + kSdramSize)
            detail = "SDRAM used before its controller was set up";
        else if (type == UC_MEM_WRITE_PROT && a >= kFlashBase && a < kFlashBase + kFlashSize)
            detail = "NOR flash is read-only to ordinary writes";
        else if (type == UC_MEM_WRITE_PROT && !m->remapped_ && a < kBootAliasSize)
            detail = "the boot memory at address 0 is NOR flash (no remap yet)";
        else
            detail = "nothing is mapped there";
        // The lenient mode covers registers only: the core cannot go on past an
        // access to memory that is not there or does not take it (it would need
        // memory mapped there), so such an access stops the run in every mode.
        m->report(fetch ? "instruction fetch" : (write ? "write" : "read"), a, static_cast<unsigned>(size), detail, true);
        // False tells Unicorn that the access was not put right, so it ends the emulation with an
        // error instead of retrying.
        return false;
    } catch (...) {
        m->caught();
        return false;
    }
}

}  // namespace kv32
