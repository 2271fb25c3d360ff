// Helpers shared by the files that talk to the Unicorn core directly.
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include <unicorn/unicorn.h>

namespace kv32 {

// Throws with `what` and Unicorn's reason when a core call fails.
inline void check(uc_err e, const char* what)
{
    if (e != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(e));
}

// An address or register value as the emulator's messages show it.
inline std::string hex(std::uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

}  // namespace kv32
