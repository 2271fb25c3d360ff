// What loading costs as the program header table grows: host seconds for
// the board's loader to take (or refuse, for an overlap) an SRAM image of
// N two-byte segments that tile the start of SRAM, listed from the highest
// address down. 65 534 is the most a table can list without the extended
// count.
#include "bench.hpp"

#include <elf.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

#include "board/kv32rmx4470_ek.hpp"

using namespace kv32;
using namespace kv32::bench;

namespace {

constexpr std::uint32_t kSram = 0x00300000;
constexpr std::uint32_t kDataOffset = 0x100;

enum class Variant { Tiled, LastTwoStored, LastTwoRunning };

// The image's bytes: the ELF header, the branches to themselves at
// kDataOffset, then the program header table.
std::vector<std::uint8_t> tiledImage(std::size_t count, Variant variant)
{
    std::vector<std::uint8_t> data((count * 2 + 3) & ~std::size_t{3});
    const std::uint32_t branchToSelf = 0xEAFFFFFE;
    for (std::size_t i = 0; i < data.size(); i += 4) std::memcpy(&data[i], &branchToSelf, 4);
    const std::size_t phoff = kDataOffset + data.size();
    std::vector<std::uint8_t> out(phoff + count * sizeof(Elf32_Phdr), 0);
    Elf32_Ehdr h{};
    std::memcpy(h.e_ident, ELFMAG, SELFMAG);
    h.e_ident[EI_CLASS] = ELFCLASS32;
    h.e_ident[EI_DATA] = ELFDATA2LSB;
    h.e_ident[EI_VERSION] = EV_CURRENT;
    h.e_type = ET_EXEC;
    h.e_machine = EM_ARM;
    h.e_version = EV_CURRENT;
    h.e_entry = kSram;
    h.e_phoff = static_cast<Elf32_Off>(phoff);
    h.e_flags = EF_ARM_EABI_VER5;
    h.e_ehsize = sizeof(Elf32_Ehdr);
    h.e_phentsize = sizeof(Elf32_Phdr);
    h.e_phnum = static_cast<Elf32_Half>(count);
    h.e_shentsize = sizeof(Elf32_Shdr);
    std::memcpy(out.data(), &h, sizeof h);
    std::memcpy(out.data() + kDataOffset, data.data(), data.size());
    for (std::size_t j = 0; j < count; ++j) {
        const std::size_t k = count - 1 - j;  // the highest address first
        Elf32_Phdr p{};
        p.p_type = PT_LOAD;
        p.p_offset = static_cast<Elf32_Off>(kDataOffset + 2 * k);
        p.p_vaddr = p.p_paddr = static_cast<Elf32_Addr>(kSram + 2 * k);
        p.p_filesz = p.p_memsz = 2;
        p.p_flags = PF_R | PF_W | PF_X;
        p.p_align = 2;
        // The last two entries, which a check of every pair in table order
        // would come to last.
        if (variant == Variant::LastTwoStored && j == count - 2) p.p_paddr = kSram + 1;
        if (variant == Variant::LastTwoRunning && j == count - 1) p.p_vaddr = kSram + 2;
        std::memcpy(&out[phoff + j * sizeof(Elf32_Phdr)], &p, sizeof p);
    }
    return out;
}

}  // namespace

int main()
{
    const std::string dir = std::string(P_tmpdir) + "/kv32-bench-loader-" + std::to_string(::getpid());
    Table table("Loader: host seconds to load or refuse an SRAM image of N segments (best of 3)",
                {"segments", "tiled: loaded", "last two stored overlapping: refused", "last two running overlapping: refused"});
    for (std::size_t count : {1000u, 4000u, 16000u, 65534u}) {
        std::vector<std::string> row = {std::to_string(count)};
        for (Variant v : {Variant::Tiled, Variant::LastTwoStored, Variant::LastTwoRunning}) {
            const std::string path = dir + "-" + std::to_string(count) + "-" + std::to_string(static_cast<int>(v)) + ".elf";
            std::vector<std::uint8_t> bytes = tiledImage(count, v);
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                        static_cast<std::streamsize>(bytes.size()));
            bool refused = false;
            double host = 0;
            for (int run = 0; run < 3; ++run) {
                Board board;  // made outside the timing: only the load is timed
                double t = hostSeconds([&] {
                    try {
                        board.load(path);
                        refused = false;
                    } catch (const std::exception&) {
                        refused = true;
                    }
                });
                if (run == 0 || t < host) host = t;
            }
            ::unlink(path.c_str());
            if (refused != (v != Variant::Tiled)) {
                std::fprintf(stderr, "%zu segments: the image was %s\n", count, refused ? "refused" : "loaded");
                return 1;
            }
            row.push_back(fixed(host, 3));
        }
        table.add(row);
    }
    table.print();
    return 0;
}
