// A small ARM ELF32 executable written from its parts: the ELF header, the
// program headers as given (right or wrong), and the bytes behind them. The
// loader's tests build the files a linker would never write with it, and the
// loader's benchmark its largest tables.
#pragma once

#include <elf.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kv32::test {

struct CraftedSegment {
    std::uint32_t type = PT_LOAD;
    std::uint32_t offset = 0;
    std::uint32_t vaddr = 0;
    std::uint32_t paddr = 0;
    std::uint32_t filesz = 0;
    std::uint32_t memsz = 0;
};

struct CraftedElf {
    static constexpr std::uint32_t kDataOffset = 0x100;  // where `data` starts in the file
    static constexpr std::uint32_t kBranchToSelf = 0xEAFFFFFE;

    std::uint32_t entry = 0x00300000;
    std::vector<CraftedSegment> segments;
    std::vector<std::uint8_t> data;

    // An SRAM image of 0x100 bytes of branches to themselves at 0x300000.
    static CraftedElf sramImage()
    {
        CraftedElf e;
        e.data.resize(0x100);
        for (std::size_t i = 0; i < e.data.size(); i += 4) std::memcpy(&e.data[i], &kBranchToSelf, 4);
        e.segments.push_back({PT_LOAD, kDataOffset, 0x00300000, 0x00300000, 0x100, 0x100});
        return e;
    }

    // An SRAM image of `count` two-byte segments that tile its first bytes,
    // listed in the program header table from the highest address down; the
    // bytes are branches to themselves.
    static CraftedElf tiledSramImage(std::size_t count)
    {
        CraftedElf e = sramImage();
        e.data.resize((count * 2 + 3) & ~std::size_t{3});
        for (std::size_t i = 0; i < e.data.size(); i += 4) std::memcpy(&e.data[i], &kBranchToSelf, 4);
        e.segments.clear();
        for (std::size_t k = count; k-- > 0;) {
            auto at = static_cast<std::uint32_t>(0x00300000 + 2 * k);
            e.segments.push_back({PT_LOAD, static_cast<std::uint32_t>(kDataOffset + 2 * k), at, at, 2, 2});
        }
        return e;
    }

    std::vector<std::uint8_t> bytes() const
    {
        Elf32_Ehdr h{};
        std::memcpy(h.e_ident, ELFMAG, SELFMAG);
        h.e_ident[EI_CLASS] = ELFCLASS32;
        h.e_ident[EI_DATA] = ELFDATA2LSB;
        h.e_ident[EI_VERSION] = EV_CURRENT;
        h.e_type = ET_EXEC;
        h.e_machine = EM_ARM;
        h.e_version = EV_CURRENT;
        h.e_entry = entry;
        // The program headers follow the ELF header when they fit before
        // `data`, and come after it otherwise.
        const bool fitsBefore = sizeof(Elf32_Ehdr) + segments.size() * sizeof(Elf32_Phdr) <= kDataOffset;
        const std::size_t phoff = fitsBefore ? sizeof(Elf32_Ehdr) : kDataOffset + data.size();
        if (segments.size() >= PN_XNUM) throw std::length_error("too many program headers for a crafted image");
        h.e_phoff = static_cast<Elf32_Off>(phoff);
        h.e_flags = EF_ARM_EABI_VER5;
        h.e_ehsize = sizeof(Elf32_Ehdr);
        h.e_phentsize = sizeof(Elf32_Phdr);
        h.e_phnum = static_cast<Elf32_Half>(segments.size());
        h.e_shentsize = sizeof(Elf32_Shdr);
        std::vector<std::uint8_t> out(fitsBefore ? kDataOffset + data.size() : phoff + segments.size() * sizeof(Elf32_Phdr), 0);
        std::memcpy(out.data(), &h, sizeof h);
        for (std::size_t i = 0; i < segments.size(); ++i) {
            const CraftedSegment& s = segments[i];
            Elf32_Phdr p{};
            p.p_type = s.type;
            p.p_offset = s.offset;
            p.p_vaddr = s.vaddr;
            p.p_paddr = s.paddr;
            p.p_filesz = s.filesz;
            p.p_memsz = s.memsz;
            p.p_flags = PF_R | PF_W | PF_X;
            p.p_align = 4;
            std::memcpy(&out[phoff + i * sizeof(Elf32_Phdr)], &p, sizeof p);
        }
        std::memcpy(out.data() + kDataOffset, data.data(), data.size());
        return out;
    }

    // Writes the file to `path` and returns the path.
    std::string write(const std::string& path) const { return writeFile(path, bytes()); }

    static std::string writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
};

}  // namespace kv32::test
