// Guest stores to RAM at the CPU library's fast path. See store_path.cpp.
#pragma once

#include <cstdint>

namespace kv32 {

// How often the CPU library has asked for the lock of a page collection,
// which it does for a guest store to a RAM page it has marked "not dirty":
// it moves with every such store while the lock below is the one in effect
// (a store-heavy run moves it; a run of the library's own lock leaves it 0).
std::uint64_t pageCollectionLocks();

}  // namespace kv32
