// A firmware image as the linker wrote it: its loadable segments at their load
// addresses, its entry point and its symbol table.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kv32 {

class ElfImage {
public:
    struct Segment {
        std::size_t index;           // in the program header table
        std::uint32_t loadAddress;   // where the bytes are stored (LMA)
        std::uint32_t address;       // where they are linked to run (VMA)
        std::vector<std::uint8_t> bytes;
        std::uint32_t memorySize;    // with the zero-filled tail
    };

    // Reads an ARM ELF32 executable; throws std::runtime_error with a message
    // naming the file on anything it cannot use: a path that is not a regular
    // file, a segment that runs past the end of the file or holds more bytes
    // in the file than in memory, segments that overlap where they are stored
    // or where they run, no loadable segment, an entry point that is not
    // word-aligned. Where the segments lie in the board's memory is the
    // board's to check (Board::load).
    static ElfImage load(const std::string& path);

    const std::string& path() const { return path_; }
    std::uint32_t entry() const { return entry_; }
    const std::vector<Segment>& segments() const { return segments_; }
    std::optional<std::uint32_t> symbol(const std::string& name) const;
    // Name of the function or object that contains `address`, with the offset;
    // failing that, of the label (an assembly entry point) before it.
    std::string describe(std::uint32_t address) const;

private:
    struct Sym {
        std::string name;
        std::uint32_t size;
    };
    std::string path_;
    std::uint32_t entry_ = 0;
    std::vector<Segment> segments_;
    std::map<std::string, std::uint32_t> byName_;
    std::map<std::uint32_t, Sym> byAddress_;
    std::map<std::uint32_t, std::string> labels_;
};

}  // namespace kv32
