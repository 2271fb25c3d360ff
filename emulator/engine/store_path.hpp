// Guest stores to RAM at the CPU library's fast path. See store_path.cpp.
#pragma once

#include <cstdint>

namespace kv32 {

// How often the CPU library has asked for the lock of a page collection,
// which it does for a guest store to a RAM page it has marked "not dirty":
// it moves with every such store while the lock below is the one in effect
// (a store-heavy run moves it; a run of the library's own lock leaves it 0).
std::uint64_t pageCollectionLocks();

// How many of those stores went to a page without translated code, whose
// look for code was left out.
std::uint64_t codeLooksSkipped();

// Drops what is known of a core's code pages (when the core is closed).
void forgetCodePages(const void* core);

}  // namespace kv32
