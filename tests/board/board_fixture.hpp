// A board with an image loaded, and helpers to drive and observe it from the
// host side: run until console text or a condition in virtual time, call
// target functions, read and write target memory by symbol.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "board/kv32rmx4470_ek.hpp"

namespace kv32::test {

inline std::string imagePath(const std::string& name) { return std::string(KV32_IMAGE_DIR) + "/" + name + ".elf"; }

inline constexpr Picos ms(double v) { return picosFromSeconds(v / 1000.0); }
inline constexpr Picos seconds(double v) { return picosFromSeconds(v); }

class BoardTest : public ::testing::Test {
protected:
    void boot(const std::string& image, BoardOptions options = {})
    {
        board = std::make_unique<Board>(options);
        board->load(imagePath(image));
    }

    Board& b() { return *board; }

    // Runs until `text` appears on the console, failing the test otherwise.
    void expectText(const std::string& text, Picos timeout, std::size_t from = 0)
    {
        RunResult r = b().runUntilText(text, timeout, from);
        EXPECT_EQ(r.reason, StopReason::Condition) << "waiting for \"" << text << "\": " << r.message
                                                   << "\nconsole so far: \"" << b().terminal().transcript() << "\"";
    }

    void runOk(Picos duration)
    {
        RunResult r = b().runFor(duration);
        ASSERT_EQ(r.reason, StopReason::TimeLimit) << r.message;
    }

    std::uint32_t sym(const std::string& name) { return b().symbol(name); }
    std::uint32_t word(const std::string& name, unsigned index = 0) { return b().read32(sym(name) + 4 * index); }

    // Places a NUL-terminated string in the image's scratch area at `offset`.
    std::uint32_t scratchString(const std::string& s, std::uint32_t offset)
    {
        std::uint32_t a = sym("scratch") + offset;
        b().writeBytes(a, s.c_str(), s.size() + 1);
        return a;
    }

    std::unique_ptr<Board> board;
};

}  // namespace kv32::test
