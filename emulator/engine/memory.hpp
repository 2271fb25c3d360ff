// The chip's memory map as the core sees it: internal SRAM (also at address 0
// after the remap), the boot alias, NOR flash, SDRAM behind its controller, and
// the peripheral space, where every access goes to the model that owns the
// address.
//
// Any access that no memory or model answers is a fault: it is recorded with
// its address, size and direction, and the run stops (strict mode). In the
// lenient mode used for exploration an access to the peripheral space or a
// window that no model's register takes is logged instead, a read giving 0
// and a write being dropped; an access to memory that is not there, or that
// does not take it (a write to NOR flash, SDRAM before its controller is set
// up), stops the run in both modes.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unicorn/unicorn.h>

#include "chip/peripheral.hpp"

namespace kv32 {

struct Fault {
    std::string what;      // one line, ready to print
    std::uint32_t address = 0;
    std::uint32_t pc = 0;
};

class MemoryMap {
public:
    static constexpr std::uint32_t kSramBase = 0x00300000;
    static constexpr std::uint32_t kSramSize = 160 * 1024;
    static constexpr std::uint32_t kFlashBase = 0x10000000;
    static constexpr std::uint32_t kFlashSize = 8 * 1024 * 1024;
    static constexpr std::uint32_t kBootAliasSize = 1024 * 1024;
    static constexpr std::uint32_t kSdramBase = 0x20000000;
    static constexpr std::uint32_t kSdramSize = 32 * 1024 * 1024;
    static constexpr std::uint32_t kPeripheralBase = 0xFFFA0000;
    static constexpr std::uint32_t kPeripheralSize = 0x60000;

    // `sync` is called before every peripheral access so that models see the
    // current virtual time; `afterAccess` after it (new events may have been
    // scheduled); `pcHint` gives the address of the block being executed.
    struct Hooks {
        std::function<void()> sync;
        std::function<void()> afterAccess;
        std::function<std::uint32_t()> pcHint;
        std::function<void(const Fault&)> fault;
        // A read of a peripheral register: used by the board's idle skip.
        std::function<void(Peripheral&, std::uint32_t offset, std::uint32_t value)> peripheralRead;
        // Every register access that a model accepted (for traces), and every
        // SDRAM access in the command view.
        std::function<void(std::uint32_t address, std::uint32_t value, bool write)> access;
        // An SDRAM access in the command view, before it is carried out.
        std::function<void()> sdramCommand;
        // Translated code from [start, end) was dropped: what was learnt
        // about the blocks there no longer holds.
        std::function<void(std::uint64_t start, std::uint64_t end)> codeDropped;
        // A model threw while the core was running (a backing file that can
        // no longer be read or written): the exception cannot unwind through
        // the core's translated code, so it is caught at the access and
        // handed over here; the run must stop.
        std::function<void(std::exception_ptr)> hostError;
    };

    MemoryMap(uc_engine* uc, Hooks hooks);
    ~MemoryMap();

    void addPeripheral(Peripheral& p);
    // Maps another block of memory (the LCD controller's window, the NAND
    // window...) through an MMIO-style model.
    void addWindow(Peripheral& p);

    void setLenient(bool on) { lenient_ = on; }

    // Boot memory and remap.
    void setRemap(bool sramAtZero);
    bool remapped() const { return remapped_; }

    // What the SDRAM range shows, as its controller decides: nothing (an
    // access is a fault), the command view (every access is passed to
    // `hooks.sdramCommand`, traced, and then carried out on the memory), or
    // plain memory.
    enum class SdramView { Off, Command, Memory };
    void setSdramView(SdramView view);
    SdramView sdramView() const { return sdramView_; }

    std::uint8_t* sram() { return sram_.data(); }
    std::uint8_t* flash() { return flash_.data(); }
    std::uint8_t* sdram() { return sdram_.data(); }

    // Host access for loaders and tests, by bus address, bypassing models and
    // protections (flash can be written this way). Returns false outside memory.
    bool hostWrite(std::uint32_t address, const void* data, std::size_t size);
    bool hostRead(std::uint32_t address, void* data, std::size_t size) const;

    Peripheral* peripheralAt(std::uint32_t address) const;

private:
    // Drops the code translated from [start, end) and tells the machine.
    void dropCode(std::uint64_t start, std::uint64_t end);
    std::uint8_t* hostPointer(std::uint32_t address, std::size_t size) const;
    static std::uint64_t mmioRead(uc_engine*, std::uint64_t offset, unsigned size, void* self);
    static void mmioWrite(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* self);
    std::uint64_t onRead(Peripheral& p, std::uint32_t address, unsigned size);
    void onWrite(Peripheral& p, std::uint32_t address, unsigned size, std::uint32_t value);
    static std::uint64_t sdramRead(uc_engine*, std::uint64_t offset, unsigned size, void* self);
    static void sdramWrite(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* self);
    static bool onInvalid(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t value, void* self);
    static std::string refusedAccess(const Peripheral& p, std::uint32_t offset, bool write, AccessResult r);
    // The current exception, caught in a callback of the core.
    void caught();
    // A fault, or in the lenient mode, unless `strict`, a line on standard
    // error.
    void report(const char* direction, std::uint32_t address, unsigned size, const std::string& detail, bool strict = false);

    uc_engine* uc_;
    Hooks hooks_;
    bool lenient_ = false;
    bool remapped_ = false;
    SdramView sdramView_ = SdramView::Off;
    std::vector<std::uint8_t> sram_;
    std::vector<std::uint8_t> flash_;
    std::vector<std::uint8_t> sdram_;
    // Peripheral space in 16-byte slots: the owner of each slot or null.
    std::vector<Peripheral*> slots_;
    struct Window {
        MemoryMap* self;
        Peripheral* model;
    };
    std::vector<std::unique_ptr<Window>> windows_;
    uc_hook invalidHook_ = 0;
};

}  // namespace kv32
