// Character output of the firmware modules under test (the debug port's
// fputs and fputc in the firmware).

#include <string>

#include "console.hpp"

#include <utility/stdio.h>

namespace {

std::string text;

}  // namespace

const std::string& console::Text() { return text; }

void console::Clear() { text.clear(); }

extern "C" int kv32_fputs(const char* s, FILE* stream)
{
    if ((stream != KV32_STDOUT) && (stream != KV32_STDERR)) return -1;
    std::string piece(s);
    text += piece;
    return static_cast<int>(piece.size());
}

extern "C" int kv32_fputc(int c, FILE* stream)
{
    if ((stream != KV32_STDOUT) && (stream != KV32_STDERR)) return -1;
    text += static_cast<char>(c);
    return c;
}
