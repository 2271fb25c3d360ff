#include "engine/elf_image.hpp"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cxxabi.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace kv32 {

namespace {
// "_Z17defaultIrqHandlerv" -> "defaultIrqHandler": C++ functions are also
// found by their plain name.
std::string plainName(const char* mangled)
{
    if (mangled[0] != '_' || mangled[1] != 'Z') return {};
    int status = 0;
    char* d = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    if (status != 0 || !d) return {};
    std::string s(d);
    std::free(d);
    // Drop the parameter list: the parenthesised group that ends the name.
    if (!s.empty() && s.back() == ')') {
        int depth = 0;
        for (std::size_t i = s.size(); i-- > 0;) {
            if (s[i] == ')') ++depth;
            if (s[i] == '(' && --depth == 0) {
                s.erase(i);
                break;
            }
        }
    }
    // Drop the qualifiers, "(anonymous namespace)::" among them.
    if (s.find('<') == std::string::npos) {
        auto ns = s.rfind("::");
        if (ns != std::string::npos) s.erase(0, ns + 2);
    }
    return s;
}

std::string hex32(std::uint64_t v)
{
    char b[24];
    std::snprintf(b, sizeof b, "0x%08llX", static_cast<unsigned long long>(v));
    return b;
}

struct ElfHandle {
    int fd = -1;
    Elf* elf = nullptr;
    ~ElfHandle()
    {
        if (elf) elf_end(elf);
        if (fd >= 0) close(fd);
    }
};
}  // namespace

ElfImage ElfImage::load(const std::string& path)
{
    auto fail = [&](const std::string& why) { throw std::runtime_error(path + ": " + why); };
    if (elf_version(EV_CURRENT) == EV_NONE) fail("libelf is unusable");
    // A FIFO or a device would block the open or never end: only a regular
    // file is opened, and it is checked again once open.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) fail(std::string("cannot open the file (") + std::strerror(errno) + ")");
    if (!S_ISREG(st.st_mode)) fail("not a regular file");
    ElfHandle h;
    h.fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (h.fd < 0) fail(std::string("cannot open the file (") + std::strerror(errno) + ")");
    if (fstat(h.fd, &st) != 0 || !S_ISREG(st.st_mode)) fail("not a regular file");
    const auto fileSize = static_cast<std::uint64_t>(st.st_size);
    h.elf = elf_begin(h.fd, ELF_C_READ, nullptr);
    if (!h.elf || elf_kind(h.elf) != ELF_K_ELF) fail("not an ELF file");
    GElf_Ehdr eh;
    if (!gelf_getehdr(h.elf, &eh)) fail("unreadable ELF header");
    if (eh.e_ident[EI_CLASS] != ELFCLASS32 || eh.e_machine != EM_ARM) fail("not a 32-bit ARM image");
    if (eh.e_type != ET_EXEC) fail("not an executable (link it first)");

    ElfImage img;
    img.path_ = path;
    img.entry_ = static_cast<std::uint32_t>(eh.e_entry);
    // The core starts in ARM state: an odd (Thumb) or unaligned entry point
    // would run from the wrong instruction.
    if (img.entry_ & 3) fail("entry point " + hex32(img.entry_) + " is not word-aligned");

    // Every program header is checked before any segment's bytes are read,
    // so that a header cannot make the loader allocate more than the file
    // holds.
    std::size_t nph = 0;
    if (elf_getphdrnum(h.elf, &nph) != 0) fail("unreadable program headers");
    std::vector<std::pair<std::size_t, GElf_Phdr>> loads;
    for (std::size_t i = 0; i < nph; ++i) {
        GElf_Phdr ph;
        if (!gelf_getphdr(h.elf, static_cast<int>(i), &ph)) fail("unreadable program header " + std::to_string(i));
        if (ph.p_type != PT_LOAD) continue;
        std::string seg = "segment " + std::to_string(i);
        if (ph.p_filesz > fileSize || ph.p_offset > fileSize - ph.p_filesz)
            fail(seg + " (" + hex32(ph.p_filesz) + " bytes at file offset " + hex32(ph.p_offset) +
                 ") runs past the end of the file (" + std::to_string(fileSize) + " bytes)");
        if (ph.p_filesz > ph.p_memsz)
            fail(seg + " holds more bytes in the file (" + hex32(ph.p_filesz) + ") than in memory (" + hex32(ph.p_memsz) + ")");
        if (ph.p_memsz == 0) continue;
        if (ph.p_vaddr + ph.p_memsz > 0x100000000ULL || ph.p_paddr + ph.p_memsz > 0x100000000ULL)
            fail(seg + " (" + hex32(ph.p_memsz) + " bytes at " + hex32(ph.p_vaddr) + ", stored at " + hex32(ph.p_paddr) +
                 ") runs past the end of the address space");
        loads.emplace_back(i, ph);
    }
    if (loads.empty()) fail("no loadable segment");
    // No two segments may share a byte where they are stored, nor where they
    // run. Sorted by start, a range overlaps an earlier one exactly when it
    // starts below the furthest end seen so far.
    auto checkOverlaps = [&](bool stored) {
        struct Range {
            std::uint64_t start, end;
            std::size_t index;
        };
        std::vector<Range> ranges;
        ranges.reserve(loads.size());
        for (const auto& [i, ph] : loads) {
            std::uint64_t start = stored ? ph.p_paddr : ph.p_vaddr;
            std::uint64_t size = stored ? ph.p_filesz : ph.p_memsz;
            if (size) ranges.push_back({start, start + size, i});
        }
        std::sort(ranges.begin(), ranges.end(),
                  [](const Range& a, const Range& b) { return a.start != b.start ? a.start < b.start : a.index < b.index; });
        const Range* furthest = nullptr;
        for (const Range& r : ranges) {
            if (furthest && r.start < furthest->end) {
                const Range& first = furthest->index < r.index ? *furthest : r;
                const Range& second = furthest->index < r.index ? r : *furthest;
                fail("segments " + std::to_string(first.index) + " and " + std::to_string(second.index) + " overlap where they " +
                     (stored ? "are stored" : "run") + " (" + hex32(first.start) + " and " + hex32(second.start) + ")");
            }
            if (!furthest || r.end > furthest->end) furthest = &r;
        }
    };
    checkOverlaps(true);
    checkOverlaps(false);
    for (const auto& [i, ph] : loads) {
        Segment s;
        s.index = i;
        s.loadAddress = static_cast<std::uint32_t>(ph.p_paddr);
        s.address = static_cast<std::uint32_t>(ph.p_vaddr);
        s.memorySize = static_cast<std::uint32_t>(ph.p_memsz);
        s.bytes.resize(ph.p_filesz);
        if (ph.p_filesz &&
            pread(h.fd, s.bytes.data(), ph.p_filesz, static_cast<off_t>(ph.p_offset)) != static_cast<ssize_t>(ph.p_filesz))
            fail("segment " + std::to_string(i) + " could not be read");
        img.segments_.push_back(std::move(s));
    }

    Elf_Scn* scn = nullptr;
    while ((scn = elf_nextscn(h.elf, scn)) != nullptr) {
        GElf_Shdr sh;
        if (!gelf_getshdr(scn, &sh) || sh.sh_type != SHT_SYMTAB) continue;
        Elf_Data* data = elf_getdata(scn, nullptr);
        if (!data || sh.sh_entsize == 0) continue;
        std::size_t count = sh.sh_size / sh.sh_entsize;
        for (std::size_t i = 0; i < count; ++i) {
            GElf_Sym sym;
            if (!gelf_getsym(data, static_cast<int>(i), &sym)) continue;
            const char* name = elf_strptr(h.elf, sh.sh_link, sym.st_name);
            if (!name || !*name || sym.st_shndx == SHN_UNDEF) continue;
            auto value = static_cast<std::uint32_t>(sym.st_value);
            int type = GELF_ST_TYPE(sym.st_info);
            // Global names win over local ones of the same name; both are kept
            // for address lookups.
            bool local = GELF_ST_BIND(sym.st_info) == STB_LOCAL;
            if (!local || !img.byName_.count(name)) img.byName_[name] = value;
            std::string plain = plainName(name);
            if (!plain.empty() && (!local || !img.byName_.count(plain))) img.byName_.emplace(plain, value);
            if ((type == STT_FUNC || type == STT_OBJECT) && name[0] != '$')
                img.byAddress_[value & ~1u] = Sym{plain.empty() ? name : plain, static_cast<std::uint32_t>(sym.st_size)};
            // Plain labels (the vector block's entries and the assembly
            // handlers) name what no function or object covers; of several
            // at one address a name without a leading underscore wins.
            if (type == STT_NOTYPE && name[0] != '$' && sym.st_shndx != SHN_ABS) {
                auto [at, fresh] = img.labels_.emplace(value & ~1u, name);
                if (!fresh && at->second[0] == '_' && name[0] != '_') at->second = name;
            }
        }
    }
    return img;
}

std::optional<std::uint32_t> ElfImage::symbol(const std::string& name) const
{
    auto it = byName_.find(name);
    if (it == byName_.end()) return std::nullopt;
    return it->second;
}

std::string ElfImage::describe(std::uint32_t address) const
{
    auto withOffset = [address](const std::string& name, std::uint32_t start) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "+0x%X", address - start);
        return name + (address != start ? buf : "");
    };
    auto it = byAddress_.upper_bound(address);
    if (it != byAddress_.begin()) {
        --it;
        if (!it->second.size || address - it->first < it->second.size) return withOffset(it->second.name, it->first);
    }
    // The nearest label below, unless a function or object starts between
    // or it lies farther than an assembly routine runs.
    constexpr std::uint32_t kLabelReach = 0x400;
    auto label = labels_.upper_bound(address);
    if (label == labels_.begin()) return {};
    --label;
    if (address - label->first >= kLabelReach) return {};
    auto next = byAddress_.upper_bound(label->first);
    if (next != byAddress_.end() && next->first <= address) return {};
    return withOffset(label->second, label->first);
}

}  // namespace kv32
