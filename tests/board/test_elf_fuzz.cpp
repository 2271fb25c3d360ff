// The loader against damaged images: ELF headers and program headers of real
// and crafted images mutated at random (seeded, so a failure comes back the
// same), each either refused with a message naming the file or loaded and run
// for a millisecond of virtual time, and a sound image loaded after them all.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include "../common/crafted_elf.hpp"
#include "../common/temp_files.hpp"
#include "board_fixture.hpp"

namespace kv32::test {
namespace {

std::vector<std::uint8_t> readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v)
{
    if (at + 4 <= b.size()) std::memcpy(&b[at], &v, 4);
}

// One to four changes in the ELF header or the program header table: random
// bytes, or a header field set to a value at an edge (the file's end, a
// memory's bounds, the address space's end).
std::vector<std::uint8_t> mutate(std::vector<std::uint8_t> b, std::mt19937& rng)
{
    Elf32_Ehdr eh;
    std::memcpy(&eh, b.data(), sizeof eh);
    const std::size_t headers = std::min<std::size_t>(b.size(), eh.e_phoff + std::size_t{eh.e_phnum} * sizeof(Elf32_Phdr));
    const auto size = static_cast<std::uint32_t>(b.size());
    const std::uint32_t edges[] = {0, 1, 4, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFC, size, size - 1, size + 1,
                                   0x00300000, 0x00327FFC, 0x00328000, 0x10000000, 0x107FFFFC, 0x20000000, 0x21FFFFFC,
                                   0x00028000, 0x02000000};
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    for (std::size_t k = 1 + pick(4); k-- > 0;) {
        switch (pick(4)) {
        case 0:  // a random byte in the headers
            b[pick(headers)] = static_cast<std::uint8_t>(rng());
            break;
        case 1: {  // a program header word at an edge
            if (!eh.e_phnum) break;
            std::size_t ph = eh.e_phoff + pick(eh.e_phnum) * sizeof(Elf32_Phdr);
            put32(b, ph + 4 * pick(6), edges[pick(std::size(edges))]);  // type, offset, vaddr, paddr, filesz, memsz
            break;
        }
        case 2:  // the entry point, the header table's place, its count or entry size
            switch (pick(4)) {
            case 0: put32(b, offsetof(Elf32_Ehdr, e_entry), edges[pick(std::size(edges))] + static_cast<std::uint32_t>(pick(4))); break;
            case 1: put32(b, offsetof(Elf32_Ehdr, e_phoff), edges[pick(std::size(edges))]); break;
            case 2: b[offsetof(Elf32_Ehdr, e_phnum)] = static_cast<std::uint8_t>(rng()); break;
            default: b[offsetof(Elf32_Ehdr, e_phentsize)] = static_cast<std::uint8_t>(rng()); break;
            }
            break;
        default:  // a random word in the program headers
            if (headers > sizeof eh) put32(b, sizeof eh + (pick(headers - sizeof eh) & ~std::size_t{3}), static_cast<std::uint32_t>(rng()));
            break;
        }
    }
    return b;
}

TEST(LoaderFuzz, DamagedHeadersAreRefusedWithTheFileNamedOrRunBounded)
{
    const std::vector<std::vector<std::uint8_t>> bases = {
        readFile(imagePath("skeleton-norflash")), readFile(imagePath("skeleton-sdram")), CraftedElf::sramImage().bytes()};
    for (const auto& b : bases) ASSERT_GT(b.size(), sizeof(Elf32_Ehdr));
    std::mt19937 rng(20261226);
    const std::string path = tempPath("kv32-fuzzed.elf");
    unsigned refused = 0, accepted = 0, ran = 0;
    constexpr unsigned kRuns = 16;
    // A second of host time at most: the loop stops early under a slow build.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
    for (unsigned n = 0; n < 6000 && std::chrono::steady_clock::now() < until; ++n) {
        CraftedElf::writeFile(path, mutate(bases[n % bases.size()], rng));
        // The checks first, without a board (a board costs 40 MiB of memory).
        try {
            imageLayout(ElfImage::load(path));
        } catch (const std::runtime_error& e) {
            ++refused;
            ASSERT_EQ(std::string(e.what()).rfind(path + ": ", 0), 0u) << "mutation " << n << ": " << e.what();
            continue;
        }
        ++accepted;
        // A board takes some 30 ms to set up: a few of the accepted images run.
        if (ran == kRuns) continue;
        Board board;
        board.load(path);
        RunResult r = board.runFor(ms(1));
        if (!r.ok()) EXPECT_FALSE(r.message.empty()) << "mutation " << n << " stopped without saying why";
        ++ran;
    }
    EXPECT_GT(refused, 0u);
    EXPECT_GT(accepted, 0u);
    // The loader still serves a sound image.
    Board board;
    board.load(imagePath("skeleton-sram"));
    EXPECT_EQ(board.runUntilText("-- Skeleton Project 1.4 --", ms(100)).reason, StopReason::Condition);
}

}  // namespace
}  // namespace kv32::test
