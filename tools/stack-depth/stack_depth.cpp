// kv32-stack-depth: the worst-case stack depth of one firmware image, from
// the compiler's own figures.
//
//   kv32-stack-depth [--recursion NAME=LEVELS]... IMAGE.elf OUTPUT.txt DIRECTORY...
//
// The compiler writes, beside each object, the frame of every function it
// compiled (-fstack-usage) and its call graph with the same figures
// (-fcallgraph-info=su, a .ci file). The image's ELF file tells which
// functions were linked, their addresses and, for functions the compiler did
// not compile (start-up code, libgcc, the C library), their code: their
// pushes and stack adjustments are read from the instructions, and their
// direct calls from the branch-and-link instructions.
//
// The worst case of the stacks that share the room between the end of the
// zero-initialised data and the stack top:
//
//   96-byte IRQ stack (the interrupt entry takes 12 bytes of it a level)
//   + main and its deepest call chain
//   + the interrupt entry's supervisor-stack frame
//   + the deepest interrupt handler with its call chain
//
// or, when deeper, the start-up's own use before main (the low-level
// initialisation runs on the stack top). Handlers never nest: every program
// installs its sources at one priority.
//
// Where the graph cannot say, the figure is an estimate, bounded so:
//   - an interrupt handler can be any function without parameters whose
//     address the image holds as a word (in code literals or data), but for
//     the start-up's own targets; an indirect call any such function whose
//     number of parameters is the number of arguments at the call (read
//     from the source at the place the call graph names; any of them when
//     the call is in assembly or the source cannot be read);
//   - a function that calls itself counts LEVELS frames when --recursion
//     gives its bound (NAME: the function's identifier, e.g. PutHexa); any
//     other recursive call is counted once round the cycle;
//   - a dynamic frame counts with the compiler's figure;
//   - an assembly function counts with the pushes and stack adjustments its
//     instructions make.
// The output file lists the chains and each of these estimates; its first
// line is "worst N room M" and its second "marks LETTERS" for the size report.
// The exit status is 1 when the worst case exceeds the room.
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <cxxabi.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kIrqStack = 0x60;
const char* const kStartupTargets[] = {"main", "LowLevelInit", "resetHandler"};

struct Function {
    std::string name, file;  // file: the source's base name, for local functions
    bool local = false;
    std::uint32_t address = 0, size = 0;
};

// A function as the compiler saw it: its frame and whom it calls.
struct Compiled {
    std::uint32_t frame = 0;
    bool dynamic = false, bounded = false;
    std::set<std::string> callees;  // keys of the functions called directly
    std::set<int> indirect;         // arguments of each call through a pointer (-1: not known)
};

// The arguments of the call whose opening parenthesis is at line:column of
// a source file, or -1.
int argumentsAt(const std::string& file, int line, int column)
{
    static std::map<std::string, std::vector<std::string>> sources;
    auto it = sources.find(file);
    if (it == sources.end()) {
        std::vector<std::string> lines;
        std::ifstream in(file);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        it = sources.emplace(file, std::move(lines)).first;
    }
    const auto& lines = it->second;
    if (line < 1 || line > static_cast<int>(lines.size()) || column < 1) return -1;
    int depth = 0, commas = 0;
    bool any = false;
    char quote = 0;
    for (std::size_t l = static_cast<std::size_t>(line - 1), c = static_cast<std::size_t>(column - 1); l < lines.size(); ++l, c = 0) {
        const std::string& text = lines[l];
        if (l == static_cast<std::size_t>(line - 1) && (c >= text.size() || text[c] != '(')) return -1;
        for (; c < text.size(); ++c) {
            char ch = text[c];
            if (quote) {
                if (ch == '\\') ++c;
                else if (ch == quote) quote = 0;
                continue;
            }
            if (ch == '"' || ch == '\'') quote = ch;
            if (ch == '(' || ch == '[' || ch == '{') {
                ++depth;
                continue;
            }
            if (ch == ')' || ch == ']' || ch == '}') {
                if (--depth == 0) return any ? commas + 1 : 0;
                continue;
            }
            if (depth == 1 && ch == ',') ++commas;
            if (depth >= 1 && !std::isspace(static_cast<unsigned char>(ch))) any = true;
        }
    }
    return -1;
}

// The parameters of a function by its mangled name, or -1 (a C name).
int parametersOf(const std::string& mangled)
{
    int status = 0;
    char* d = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
    if (status != 0 || !d) return -1;
    std::string s = d;
    std::free(d);
    const std::string anonymous = "(anonymous namespace)::";
    std::size_t at = 0;
    while ((at = s.find(anonymous, at)) != std::string::npos) s.erase(at, anonymous.size());
    std::size_t open = s.find('(');
    if (open == std::string::npos) return -1;
    int depth = 0, commas = 0;
    bool any = false;
    for (std::size_t c = open; c < s.size(); ++c) {
        char ch = s[c];
        if (ch == '(' || ch == '<') ++depth;
        else if (ch == ')' || ch == '>') {
            if (--depth == 0) break;
        } else if (depth == 1 && ch == ',') ++commas;
        else if (depth == 1 && !std::isspace(static_cast<unsigned char>(ch))) any = true;
    }
    if (s.compare(open, 6, "(void)") == 0) return 0;
    return any ? commas + 1 : 0;
}

std::string baseName(const std::string& path) { return fs::path(path).filename().string(); }

// The identifier of a mangled name (_Z7PutHexaPcc... gives PutHexa; a
// nested or local name gives its last part), or the name itself.
std::string identifier(const std::string& name)
{
    std::size_t at = 0;
    if (name.rfind("_ZL", 0) == 0) at = 3;
    else if (name.rfind("_Z", 0) == 0) at = 2;
    else return name;
    std::string last;
    if (name.compare(at, 1, "N") == 0) ++at;
    while (at < name.size() && std::isdigit(static_cast<unsigned char>(name[at]))) {
        std::size_t length = 0;
        while (at < name.size() && std::isdigit(static_cast<unsigned char>(name[at]))) length = length * 10 + (name[at++] - '0');
        last = name.substr(at, length);
        at += length;
    }
    return last.empty() ? name : last;
}

std::string keyOf(const Function& f) { return f.local ? f.file + ":" + f.name : f.name; }

// "path:name" of a local function in a .ci file becomes "base:name".
std::string normalKey(const std::string& title)
{
    std::size_t colon = title.rfind(':');
    if (colon == std::string::npos) return title;
    return baseName(title.substr(0, colon)) + title.substr(colon);
}

class Image {
public:
    explicit Image(const std::string& path)
    {
        elf_version(EV_CURRENT);
        fd_ = open(path.c_str(), O_RDONLY);
        if (fd_ < 0) throw std::runtime_error("cannot open " + path);
        elf_ = elf_begin(fd_, ELF_C_READ, nullptr);
        if (!elf_) throw std::runtime_error(path + ": not an ELF file");
        Elf_Scn* scn = nullptr;
        while ((scn = elf_nextscn(elf_, scn))) {
            GElf_Shdr sh;
            if (!gelf_getshdr(scn, &sh)) continue;
            if (sh.sh_type == SHT_PROGBITS && (sh.sh_flags & SHF_ALLOC)) {
                Elf_Data* d = elf_getdata(scn, nullptr);
                if (d && d->d_buf) sections_.push_back({static_cast<std::uint32_t>(sh.sh_addr), static_cast<const std::uint8_t*>(d->d_buf), d->d_size});
            }
            if (sh.sh_type != SHT_SYMTAB) continue;
            Elf_Data* d = elf_getdata(scn, nullptr);
            std::string file;
            for (std::size_t i = 0; d && i < sh.sh_size / sh.sh_entsize; ++i) {
                GElf_Sym s;
                if (!gelf_getsym(d, static_cast<int>(i), &s)) continue;
                const char* n = elf_strptr(elf_, sh.sh_link, s.st_name);
                std::string name = n ? n : "";
                int type = GELF_ST_TYPE(s.st_info), bind = GELF_ST_BIND(s.st_info);
                if (type == STT_FILE) {
                    file = baseName(name);
                    continue;
                }
                symbols_[name] = static_cast<std::uint32_t>(s.st_value);
                bool label = type == STT_NOTYPE && bind == STB_GLOBAL && s.st_shndx != SHN_UNDEF && s.st_shndx != SHN_ABS &&
                             (name == "irqHandler" || name == "resetHandler");
                if ((type != STT_FUNC && !label) || s.st_shndx == SHN_UNDEF) continue;
                Function f{name, file, bind == STB_LOCAL, static_cast<std::uint32_t>(s.st_value) & ~1u,
                           static_cast<std::uint32_t>(s.st_size)};
                functions_.push_back(f);
            }
        }
        std::sort(functions_.begin(), functions_.end(), [](const Function& a, const Function& b) { return a.address < b.address; });
        for (std::size_t i = 0; i < functions_.size(); ++i) byAddress_[functions_[i].address] = i;
    }
    ~Image()
    {
        if (elf_) elf_end(elf_);
        if (fd_ >= 0) close(fd_);
    }

    const std::vector<Function>& functions() const { return functions_; }
    std::optional<std::uint32_t> symbol(const std::string& name) const
    {
        auto it = symbols_.find(name);
        if (it == symbols_.end()) return std::nullopt;
        return it->second;
    }
    std::optional<std::size_t> functionAt(std::uint32_t address) const
    {
        auto it = byAddress_.find(address);
        if (it == byAddress_.end()) return std::nullopt;
        return it->second;
    }
    std::optional<std::uint32_t> word(std::uint32_t address) const
    {
        for (const auto& s : sections_)
            if (address >= s.address && address - s.address + 4 <= s.size) {
                std::uint32_t w;
                std::memcpy(&w, s.bytes + (address - s.address), 4);
                return w;
            }
        return std::nullopt;
    }
    // The extent of a function's code: its symbol size, or up to the next
    // function when the symbol has none.
    std::uint32_t extent(std::size_t i) const
    {
        if (functions_[i].size) return functions_[i].size;
        for (std::size_t j = i + 1; j < functions_.size(); ++j)
            if (functions_[j].address > functions_[i].address) return std::min<std::uint32_t>(functions_[j].address - functions_[i].address, 0x400);
        return 0x40;
    }
    // Every function whose address the image holds as a word.
    std::set<std::size_t> addressTaken() const
    {
        std::set<std::size_t> taken;
        for (const auto& s : sections_)
            for (std::size_t at = (4 - s.address % 4) % 4; at + 4 <= s.size; at += 4) {
                std::uint32_t w, before = 0;
                std::memcpy(&w, s.bytes + at, 4);
                if (at >= 4) std::memcpy(&before, s.bytes + at - 4, 4);
                if (before == 0xE51FF004) continue;  // the target of a linker's veneer: a direct call
                if (auto f = functionAt(w & ~1u)) taken.insert(*f);
            }
        return taken;
    }

private:
    struct Section {
        std::uint32_t address;
        const std::uint8_t* bytes;
        std::size_t size;
    };
    int fd_ = -1;
    Elf* elf_ = nullptr;
    std::vector<Section> sections_;
    std::vector<Function> functions_;
    std::map<std::uint32_t, std::size_t> byAddress_;
    std::map<std::string, std::uint32_t> symbols_;
};

// The .ci files under the directories: every function the compiler compiled,
// by key. A function compiled more than once (an inline function in several
// objects, a weak default and its replacement) keeps the largest frame and
// all callees.
std::map<std::string, Compiled> readCallGraphs(const std::vector<std::string>& directories)
{
    static const std::regex node(R"re(^node: \{ title: "([^"]+)" label: "([^"]*)")re");
    static const std::regex figure(R"re((\d+) bytes \(([a-z,]+)\))re");
    static const std::regex edge(R"re(^edge: \{ sourcename: "([^"]+)" targetname: "([^"]+)" label: "(.*):(\d+):(\d+)")re");
    std::map<std::string, Compiled> graph;
    for (const std::string& dir : directories) {
        if (!fs::is_directory(dir)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            if (entry.path().extension() != ".ci") continue;
            std::ifstream in(entry.path());
            std::string line;
            std::smatch m;
            while (std::getline(in, line)) {
                if (std::regex_search(line, m, node)) {
                    std::string label = m[2];
                    std::smatch f;
                    if (!std::regex_search(label, f, figure)) continue;  // a declaration only
                    // A weak definition carries its file like a local one:
                    // it is also found by its name alone.
                    std::string key = normalKey(m[1]);
                    for (const std::string& k : {key, key.substr(key.rfind(':') + 1)}) {
                        Compiled& c = graph[k];
                        c.frame = std::max<std::uint32_t>(c.frame, static_cast<std::uint32_t>(std::stoul(f[1])));
                        std::string kind = f[2];
                        if (kind.find("dynamic") != std::string::npos) c.dynamic = true;
                        if (kind.find("bounded") != std::string::npos) c.bounded = true;
                    }
                } else if (std::regex_search(line, m, edge)) {
                    std::string key = normalKey(m[1]);
                    for (const std::string& k : {key, key.substr(key.rfind(':') + 1)}) {
                        Compiled& c = graph[k];
                        if (m[2] == "__indirect_call") c.indirect.insert(argumentsAt(m[3], std::stoi(m[4]), std::stoi(m[5])));
                        else c.callees.insert(normalKey(m[2]));
                    }
                }
            }
        }
    }
    return graph;
}

class Analysis {
public:
    Analysis(const Image& image, std::map<std::string, Compiled> compiled, std::map<std::string, std::uint32_t> levels)
        : image_(image), compiled_(std::move(compiled)), levels_(std::move(levels))
    {
        for (std::size_t i = 0; i < image.functions().size(); ++i) byKey_[keyOf(image.functions()[i])].push_back(i);
        std::set<std::size_t> excluded;
        for (const char* name : kStartupTargets)
            for (std::size_t i : lookup(name)) excluded.insert(i);
        for (std::size_t i : image.addressTaken())
            if (!excluded.count(i)) {
                pointerTargets_.push_back(i);
                int p = parametersOf(image.functions()[i].name);
                if (p <= 0) handlers_.push_back(i);
            }
        memo_.assign(image.functions().size(), {});
        state_.assign(image.functions().size(), 0);
    }

    // The linked functions of a key; a "file:name" key that names no local
    // function names a weak global one.
    std::vector<std::size_t> lookup(const std::string& key) const
    {
        auto it = byKey_.find(key);
        if (it == byKey_.end()) it = byKey_.find(key.substr(key.rfind(':') + 1));
        return it == byKey_.end() ? std::vector<std::size_t>{} : it->second;
    }
    const std::vector<std::size_t>& pointerTargets() const { return pointerTargets_; }
    const std::vector<std::size_t>& handlers() const { return handlers_; }
    // What a call through a pointer with that many arguments can reach.
    std::vector<std::size_t> targetsOf(int arguments) const
    {
        if (arguments < 0) return pointerTargets_;
        std::vector<std::size_t> t;
        for (std::size_t i : pointerTargets_) {
            int p = parametersOf(image_.functions()[i].name);
            if (p < 0 || p == arguments) t.push_back(i);
        }
        return t;
    }

    // Bytes of stack that function i and its deepest call chain take.
    std::uint32_t depth(std::size_t i)
    {
        if (state_[i] == 2) return memo_[i].depth;
        if (state_[i] == 1) {
            recursive_.insert(shown(i));  // counted once round
            return 0;
        }
        state_[i] = 1;
        Node n = frameAndCallees(i);
        std::uint32_t deepest = 0, own = n.frame;
        std::optional<std::size_t> via;
        auto bound = levels_.find(identifier(name(i)));
        for (std::size_t c : n.callees) {
            if (c == i && bound != levels_.end()) {
                own = n.frame * bound->second;
                bounded_.insert(shown(i) + " " + std::to_string(bound->second) + " levels");
                continue;
            }
            std::uint32_t d = depth(c);
            if (!via || d > deepest) {
                deepest = d;
                via = c;
            }
        }
        for (int arguments : n.indirect) {
            indirectIn_.insert(shown(i));
            auto [d, target] = deepestOf(targetsOf(arguments));
            if (target && d > deepest) {
                deepest = d;
                via = target;
            }
        }
        state_[i] = 2;
        memo_[i] = {own + deepest, via};
        return memo_[i].depth;
    }

    // The deepest of a set of functions.
    std::pair<std::uint32_t, std::optional<std::size_t>> deepestOf(const std::vector<std::size_t>& set)
    {
        std::uint32_t deepest = 0;
        std::optional<std::size_t> which;
        for (std::size_t t : set) {
            std::uint32_t d = depth(t);
            if (!which || d > deepest) {
                deepest = d;
                which = t;
            }
        }
        return {deepest, which};
    }

    // "main 16 > printf 32 > ...": the chain under function i.
    std::string chain(std::size_t i)
    {
        std::string s;
        std::set<std::size_t> seen;
        for (std::optional<std::size_t> at = i; at && !seen.count(*at); at = memo_[*at].via) {
            seen.insert(*at);
            if (!s.empty()) s += " > ";
            s += shown(*at) + " " + std::to_string(frameAndCallees(*at).frame);
            auto bound = levels_.find(identifier(name(*at)));
            if (bound != levels_.end()) s += " x " + std::to_string(bound->second);
        }
        return s;
    }

    // The interrupt entry's bytes on the IRQ stack (before its switch to
    // supervisor mode) and on the supervisor stack (after it).
    std::pair<std::uint32_t, std::uint32_t> entryFrames(std::size_t irqHandler) const
    {
        std::uint32_t irq = 0, svc = 0;
        bool supervisor = false;
        const Function& f = image_.functions()[irqHandler];
        for (std::uint32_t a = f.address; a < f.address + image_.extent(irqHandler); a += 4) {
            auto w = image_.word(a);
            if (!w) break;
            if ((*w & 0xFFFFFF00) == 0xE321F000) {  // msr cpsr_c, #mode
                if ((*w & 0x1F) != 0x13) break;      // back to IRQ mode: the frames are popped from here
                supervisor = true;
                continue;
            }
            (supervisor ? svc : irq) += pushed(*w);
        }
        return {irq, svc};
    }

    // A function's own frame, without what it calls.
    std::uint32_t frame(std::size_t i) { return frameAndCallees(i).frame; }

    const std::set<std::string>& recursive() const { return recursive_; }
    const std::set<std::string>& bounded() const { return bounded_; }
    const std::set<std::string>& indirectIn() const { return indirectIn_; }
    const std::set<std::string>& dynamic() const { return dynamic_; }
    const std::set<std::string>& fromCode() const { return fromCode_; }
    std::string name(std::size_t i) const { return image_.functions()[i].name; }
    // The name as the source has it, without its parameters.
    std::string shown(std::size_t i) const
    {
        const std::string& n = name(i);
        int status = 0;
        char* d = abi::__cxa_demangle(n.c_str(), nullptr, nullptr, &status);
        if (status != 0 || !d) return n;
        std::string s = d;
        std::free(d);
        const std::string anonymous = "(anonymous namespace)::";
        std::size_t from = s.rfind(anonymous, 0) == 0 ? anonymous.size() : 0;
        std::size_t paren = s.find('(', from);
        return paren == std::string::npos ? s : s.substr(0, paren);
    }

private:
    struct Node {
        std::uint32_t frame = 0;
        std::vector<std::size_t> callees;
        std::set<int> indirect;  // arguments of each call through a pointer (-1: not known)
    };
    struct Memo {
        std::uint32_t depth = 0;
        std::optional<std::size_t> via;
    };

    // Bytes an instruction pushes: stmdb sp!, str rX, [sp, #-N]!, sub sp, sp, #N.
    static std::uint32_t pushed(std::uint32_t w)
    {
        if ((w & 0x0FFF0000) == 0x092D0000) return 4 * static_cast<std::uint32_t>(__builtin_popcount(w & 0xFFFF));
        if ((w & 0x0FFF0FFF) == 0x052D0004) return 4;
        if ((w & 0x0FFFF000) == 0x024DD000) {
            std::uint32_t imm = w & 0xFF, rot = ((w >> 8) & 0xF) * 2;
            return (imm >> rot) | (imm << ((32 - rot) & 31));
        }
        return 0;
    }

    Node frameAndCallees(std::size_t i)
    {
        Node n;
        const Function& f = image_.functions()[i];
        auto c = compiled_.find(keyOf(f));
        if (c == compiled_.end() && !f.local) c = compiled_.find(f.name);
        if (c != compiled_.end()) {
            n.frame = c->second.frame;
            if (c->second.dynamic) dynamic_.insert(shown(i) + (c->second.bounded ? " (bounded)" : ""));
            for (const std::string& callee : c->second.callees)
                for (std::size_t t : lookup(callee)) n.callees.push_back(t);
            n.indirect = c->second.indirect;
            // Calls the compiler adds below its call graph (division and
            // the like, in libgcc) are seen in the code only.
            forEachCall(i, [&](std::size_t t) {
                if (!compiled(t)) n.callees.push_back(t);
            });
            return n;
        }
        // Not compiled here: read the code.
        fromCode_.insert(shown(i));
        for (std::uint32_t a = f.address; a < f.address + image_.extent(i); a += 4) {
            auto w = image_.word(a);
            if (!w) break;
            n.frame += pushed(*w);
            std::uint32_t cond = *w >> 28;
            if (cond != 0xF && (*w & 0x0FFFFFF0) == 0x012FFF30) {  // blx register
                n.indirect.insert(-1);
            } else if (*w == 0xE1A0E00F) {  // mov lr, pc: a call through what follows
                n.indirect.insert(-1);
            }
        }
        forEachCall(i, [&](std::size_t t) { n.callees.push_back(t); });
        return n;
    }

    bool compiled(std::size_t i) const
    {
        const Function& f = image_.functions()[i];
        return compiled_.count(keyOf(f)) || (!f.local && compiled_.count(f.name));
    }

    // Every function that function i calls with a branch and link.
    template <class F>
    void forEachCall(std::size_t i, F&& f) const
    {
        const Function& fn = image_.functions()[i];
        for (std::uint32_t a = fn.address; a < fn.address + image_.extent(i); a += 4) {
            auto w = image_.word(a);
            if (!w) break;
            if ((*w >> 28) != 0xF && (*w & 0x0F000000) == 0x0B000000) {
                std::int32_t offset = static_cast<std::int32_t>(*w << 8) >> 6;
                if (auto t = image_.functionAt(a + 8 + static_cast<std::uint32_t>(offset))) f(*t);
            } else if (*w == 0xE51FF004) {  // ldr pc, [pc, #-4]: a linker's veneer to the word that follows
                if (auto target = image_.word(a + 4))
                    if (auto t = image_.functionAt(*target & ~1u)) f(*t);
            }
        }
    }

    const Image& image_;
    std::map<std::string, Compiled> compiled_;
    std::map<std::string, std::uint32_t> levels_;
    std::map<std::string, std::vector<std::size_t>> byKey_;
    std::vector<std::size_t> pointerTargets_, handlers_;
    std::vector<Memo> memo_;
    std::vector<int> state_;  // 0 not seen, 1 on the current chain, 2 done
    std::set<std::string> recursive_, bounded_, indirectIn_, dynamic_, fromCode_;
};

std::string joined(const std::set<std::string>& names)
{
    std::string s;
    for (const auto& n : names) s += (s.empty() ? "" : ", ") + n;
    return s;
}

}  // namespace

int main(int argc, char** argv)
{
    std::map<std::string, std::uint32_t> levels;
    int arg = 1;
    for (; arg + 1 < argc && std::string(argv[arg]) == "--recursion"; arg += 2) {
        std::string bound = argv[arg + 1];
        std::size_t eq = bound.find('=');
        if (eq == std::string::npos || eq == 0 || std::atoi(bound.c_str() + eq + 1) <= 0) {
            std::fprintf(stderr, "kv32-stack-depth: --recursion wants NAME=LEVELS, not %s\n", bound.c_str());
            return 2;
        }
        levels[bound.substr(0, eq)] = static_cast<std::uint32_t>(std::atoi(bound.c_str() + eq + 1));
    }
    if (argc - arg < 2) {
        std::fprintf(stderr, "usage: kv32-stack-depth [--recursion NAME=LEVELS]... IMAGE.elf OUTPUT.txt DIRECTORY...\n");
        return 2;
    }
    std::string elf = argv[arg], output = argv[arg + 1];
    std::string image = fs::path(elf).stem().string();
    try {
        Image img(elf);
        std::vector<std::string> dirs(argv + arg + 2, argv + argc);
        Analysis a(img, readCallGraphs(dirs), levels);
        auto sstack = img.symbol("_sstack"), ezero = img.symbol("_ezero");
        auto mains = a.lookup("main"), entries = a.lookup("irqHandler"), lowlevel = a.lookup("LowLevelInit"),
             reset = a.lookup("resetHandler");
        if (!sstack || !ezero || mains.empty() || entries.empty())
            throw std::runtime_error("no main, irqHandler, _ezero or _sstack in the image");
        std::uint32_t room = *sstack - *ezero;

        std::uint32_t foreground = a.depth(mains[0]);
        auto [entryIrq, entrySvc] = a.entryFrames(entries[0]);
        auto [handler, deepestHandler] = a.deepestOf(a.handlers());
        std::uint32_t running = kIrqStack + foreground + entrySvc + handler;
        // Before main: the start-up's pushes and the low-level initialisation,
        // from the stack top.
        std::uint32_t startup = 0;
        if (!reset.empty()) startup += a.frame(reset[0]);
        if (!lowlevel.empty()) startup += a.depth(lowlevel[0]);
        std::uint32_t worst = std::max(running, startup);

        std::string marks;
        if (!a.pointerTargets().empty() || !a.indirectIn().empty()) marks += "i";
        if (!a.recursive().empty() || !a.bounded().empty()) marks += "r";
        if (!a.dynamic().empty()) marks += "d";
        std::set<std::string> asmFrames = a.fromCode();
        asmFrames.erase("irqHandler");
        asmFrames.erase("resetHandler");
        if (!asmFrames.empty()) marks += "a";

        std::ostringstream o;
        o << "worst " << worst << " room " << room << "\n";
        o << "marks " << (marks.empty() ? "-" : marks) << "\n";
        o << image << ": worst-case stack depth " << worst << " bytes of " << room << " bytes of room\n";
        o << "  IRQ stack: " << kIrqStack << " bytes reserved, the interrupt entry takes " << entryIrq << " a level\n";
        o << "  main: " << foreground << " bytes: " << a.chain(mains[0]) << "\n";
        o << "  interrupt entry on the supervisor stack: " << entrySvc << " bytes\n";
        if (deepestHandler)
            o << "  deepest handler: " << handler << " bytes: " << a.chain(*deepestHandler) << "\n";
        o << "  before main, from the stack top: " << startup << " bytes"
          << (lowlevel.empty() ? std::string() : ": " + a.chain(lowlevel[0])) << "\n";
        if (!a.pointerTargets().empty()) {
            std::set<std::string> names, handlers;
            for (std::size_t t : a.pointerTargets()) names.insert(a.shown(t));
            for (std::size_t t : a.handlers()) handlers.insert(a.shown(t));
            o << "  estimate: handlers bounded by the " << handlers.size()
              << " functions without parameters whose address the image holds: " << joined(handlers) << "\n";
            if (!a.indirectIn().empty())
                o << "  estimate: indirect calls, in " << joined(a.indirectIn()) << ", bounded by the " << names.size()
                  << " functions whose address the image holds with as many parameters as the call has arguments: "
                  << joined(names) << "\n";
        }
        if (!a.bounded().empty()) o << "  recursion bounded by the build: " << joined(a.bounded()) << "\n";
        if (!a.recursive().empty()) o << "  estimate: recursion counted once round through: " << joined(a.recursive()) << "\n";
        if (!a.dynamic().empty()) o << "  estimate: dynamic frames at the compiler's figure: " << joined(a.dynamic()) << "\n";
        if (!asmFrames.empty()) o << "  frames read from the code (no compiler figure): " << joined(asmFrames) << "\n";
        std::ofstream out(output);
        out << o.str();
        if (!out) throw std::runtime_error("cannot write " + output);
        if (worst > room) {
            std::fprintf(stderr, "%s: the worst-case stack depth, %u bytes, exceeds the %u bytes of room between the "
                                 "zero-initialised data and the stack top (%s)\n",
                         image.c_str(), worst, room, output.c_str());
            std::fputs(o.str().c_str() + o.str().find('\n', o.str().find('\n') + 1) + 1, stderr);
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kv32-stack-depth: %s: %s\n", elf.c_str(), e.what());
        return 1;
    }
    return 0;
}
