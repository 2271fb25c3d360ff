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
// The emulator library makes every program that links it take this object
// (-Wl,--undefined=page_collection_lock_arm): as an archive member nothing
// else refers to, it would be left out, and the library's own versions used.
#include "engine/store_path.hpp"

#include <cstdint>

namespace {
std::uint64_t locks = 0;
}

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

}  // extern "C"

std::uint64_t kv32::pageCollectionLocks() { return locks; }
