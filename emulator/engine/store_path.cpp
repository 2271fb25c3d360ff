// Guest stores at the CPU library's fast path.
//
// The library as Debian ships it (2.0.1) reports every RAM page clean to its
// own dirty-memory tracking, so every RAM page stays mapped "not dirty" and
// every guest store goes through the not-dirty write handler. That handler
// looks for translated code in the page (and drops it: self-modifying code
// is still seen), and around that look it takes and frees a page collection,
// a lock set allocated and freed on the heap per store, which only matters
// when several threads translate at once. The core runs on one thread, so
// the collection buys nothing: the library's own later releases made its lock
// and unlock empty. The shared library exports both and calls them through
// its procedure linkage table, so these definitions in the executable take
// their place: stores run about 2.5 times faster, with the same detection of
// code written by the guest.
//
// The look for code itself walks the library's page table for every store,
// also to the pages that hold none (stacks, buffers: nearly all stores). The
// library tells when a page gets its first translated code (it asks for the
// page's write protection, tlb_protect_code) and when its last code is gone
// (tlb_unprotect_code), both through the same linkage table; the definitions
// here keep a bit a page from those two calls and let the look go on to the
// library only for a page whose bit is set. Pages are the library's own (its
// RAM addresses, in its page size), so the look is skipped exactly where the
// library would have found nothing: code written over code is still seen,
// also in a page that held only data when the guest stored to it first.
//
// The emulator library makes every program that links it take this object
// (-Wl,--undefined=page_collection_lock_arm): as an archive member nothing
// else refers to, it would be left out, and the library's own versions used.
#include "engine/store_path.hpp"

#include <unicorn/unicorn.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <vector>

namespace {

std::uint64_t locks = 0, looksSkipped = 0;

// The pages of one core that hold translated code. Its page size comes from
// the library; should it not say, a bit stands for 64 KiB (more than any
// page it has) and is never cleared, which only costs speed.
struct CodePages {
    unsigned shift = 16;
    bool exact = false;
    std::vector<std::uint64_t> bits;

    bool has(std::uint64_t ramAddress) const
    {
        std::uint64_t page = ramAddress >> shift;
        return page / 64 < bits.size() && (bits[page / 64] >> (page % 64) & 1);
    }
    void mark(std::uint64_t ramAddress)
    {
        std::uint64_t page = ramAddress >> shift;
        if (page / 64 >= bits.size()) bits.resize(page / 64 + 1, 0);
        bits[page / 64] |= std::uint64_t{1} << (page % 64);
    }
    void clear(std::uint64_t ramAddress)
    {
        std::uint64_t page = ramAddress >> shift;
        if (exact && page / 64 < bits.size()) bits[page / 64] &= ~(std::uint64_t{1} << (page % 64));
    }
};

// Per core; the library calls in on the thread that runs the core, and the
// emulator runs its cores on one thread.
std::unordered_map<const void*, CodePages> cores;
const void* lastCore = nullptr;
CodePages* lastPages = nullptr;

CodePages* findOther(const void* core)
{
    auto it = cores.find(core);
    if (it == cores.end()) return nullptr;
    lastCore = core;
    lastPages = &it->second;
    return lastPages;
}

inline CodePages* find(const void* core) { return core == lastCore ? lastPages : findOther(core); }

using Invalidate = void (*)(void*, void*, std::uint64_t, int, std::uintptr_t);
using Protect = void (*)(void*, std::uint64_t);

CodePages& findOrAdd(void* core)
{
    if (CodePages* p = find(core)) return *p;
    CodePages& p = cores[core];
    std::size_t pageSize = 0;
    if (uc_query(static_cast<uc_engine*>(core), UC_QUERY_PAGE_SIZE, &pageSize) == UC_ERR_OK && pageSize &&
        (pageSize & (pageSize - 1)) == 0 && pageSize <= (std::size_t{1} << 16)) {
        p.shift = static_cast<unsigned>(__builtin_ctzll(pageSize));
        p.exact = true;
    }
    lastCore = core;
    lastPages = &p;
    return p;
}

template <typename Fn>
Fn library(const char* name)
{
    void* f = dlsym(RTLD_NEXT, name);
    if (!f) {
        std::fprintf(stderr, "kv32: the CPU library has no %s\n", name);
        std::abort();
    }
    return reinterpret_cast<Fn>(f);
}

// The library's own versions, found once at start-up.
const auto libraryProtect = library<Protect>("tlb_protect_code_arm");
const auto libraryUnprotect = library<Protect>("tlb_unprotect_code_arm");
const auto libraryInvalidate = library<Invalidate>("tb_invalidate_phys_page_fast_arm");

}  // namespace

extern "C" {

// The library's signatures: struct page_collection *page_collection_lock(
// struct uc_struct *, tb_page_addr_t start, tb_page_addr_t end) and
// void page_collection_unlock(struct page_collection *). Callers accept a
// null collection.
__attribute__((visibility("default"))) void* page_collection_lock_arm(void*, std::uint64_t, std::uint64_t)
{
    ++locks;
    return nullptr;
}

__attribute__((visibility("default"))) void page_collection_unlock_arm(void*) {}

// void tlb_protect_code(struct uc_struct *, ram_addr_t): a page gets its
// first translated code.
__attribute__((visibility("default"))) void tlb_protect_code_arm(void* uc, std::uint64_t ramAddress)
{
    findOrAdd(uc).mark(ramAddress);
    libraryProtect(uc, ramAddress);
}

// void tlb_unprotect_code(struct uc_struct *, ram_addr_t): the page holds no
// translated code any more.
__attribute__((visibility("default"))) void tlb_unprotect_code_arm(void* uc, std::uint64_t ramAddress)
{
    if (CodePages* p = find(uc)) p->clear(ramAddress);
    libraryUnprotect(uc, ramAddress);
}

// void tb_invalidate_phys_page_fast(struct uc_struct *, struct
// page_collection *, tb_page_addr_t start, int len, uintptr_t retaddr): the
// look for code in the page a store wrote.
__attribute__((visibility("default"))) void tb_invalidate_phys_page_fast_arm(void* uc, void* pages, std::uint64_t start,
                                                                             int len, std::uintptr_t retaddr)
{
    const CodePages* p = find(uc);
    if (!p || !p->has(start)) {
        ++looksSkipped;
        return;
    }
    libraryInvalidate(uc, pages, start, len, retaddr);
}

}  // extern "C"

std::uint64_t kv32::pageCollectionLocks() { return locks; }
std::uint64_t kv32::codeLooksSkipped() { return looksSkipped; }

void kv32::forgetCodePages(const void* core)
{
    cores.erase(core);
    lastCore = nullptr;
    lastPages = nullptr;
}
