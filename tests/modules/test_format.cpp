// The console formatting core on the host: the table of cases shared with
// the board tests, and a randomised run against an independent rendering of
// the directives that checks the bound and the cut.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "format_cases.hpp"

#include <utility/stdio.h>

namespace {

using kv32::format::Arg;
using kv32::format::Case;

// Tests allocate this many bytes beyond the length they announce and fill the whole buffer with
// kFill first, so a guard byte that no longer holds 0xA5 shows a store past the bound.
constexpr std::size_t kGuard = 16;
constexpr unsigned char kFill = 0xA5;

// The formatter takes a va_list, which can only be made inside a variadic function, so this
// wrapper turns ordinary arguments into one.
int vsnprintfWith(char* buffer, std::size_t length, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    int result = kv32_vsnprintf(buffer, length, format, ap);
    va_end(ap);
    return result;
}

// Passes the case's arguments, numbers as unsigned int and strings as
// pointers, as a caller on the board would.
template <typename... Done>
int callWith(char* buffer, std::size_t length, const char* format, const std::vector<Arg>& args, std::size_t next,
             Done... done)
{
    // Recursion turns the run-time list into a real argument pack: with {string, number}, the
    // first call appends a char pointer, the second an unsigned int, and the third finds next
    // equal to the size and formats. The compile-time limit of four ends the template expansion,
    // which doubles with each argument. Arguments past the fourth would be dropped silently, so
    // callers must keep to four.
    if constexpr (sizeof...(Done) < 4) {
        if (next < args.size()) {
            const Arg& a = args[next];
            if (a.text) return callWith(buffer, length, format, args, next + 1, done..., a.text->c_str());
            return callWith(buffer, length, format, args, next + 1, done..., static_cast<unsigned int>(a.word));
        }
    }
    return vsnprintfWith(buffer, length, format, done...);
}

class FormatTable : public ::testing::TestWithParam<Case> {};

TEST_P(FormatTable, StoresAndCounts)
{
    const Case& c = GetParam();
    // callWith passes on at most four arguments; a longer case would be formatted with arguments
    // missing.
    ASSERT_LE(c.args.size(), 4u);
    std::vector<unsigned char> buffer(c.length + kGuard, kFill);
    int result = callWith(reinterpret_cast<char*>(buffer.data()), c.length, c.format.c_str(), c.args, 0);
    EXPECT_TRUE(kv32::format::storedAsExpected(c, result, buffer.data(), kGuard, kFill));
}

INSTANTIATE_TEST_SUITE_P(Vsnprintf, FormatTable, ::testing::ValuesIn(kv32::format::cases()), kv32::format::caseName);

// No length is passed here, so the bound has to come from the formatter itself.
int vsprintfWith(char* buffer, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    int result = kv32_vsprintf(buffer, format, ap);
    va_end(ap);
    return result;
}

TEST(Vsprintf, FormatsIntoAHundredCharacterBuffer)
{
    std::vector<unsigned char> buffer(MAX_STRING_SIZE + kGuard, kFill);
    char* out = reinterpret_cast<char*>(buffer.data());
    std::string text(150, 'v');
    // The 150 characters are cut to 99, which leaves the last of the MAX_STRING_SIZE places for
    // the terminator, and the result counts the stored characters.
    EXPECT_EQ(vsprintfWith(out, text.c_str()), 99);
    EXPECT_EQ(std::string(out), std::string(99, 'v'));
    for (std::size_t i = MAX_STRING_SIZE; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], kFill) << "byte " << i;
    // The buffer still holds the earlier run of 'v', so the next comparison also depends on a new
    // terminator being written after "id-009".
    EXPECT_EQ(vsprintfWith(out, "%s-%03d", "id", 9), 6);
    EXPECT_EQ(std::string(out), "id-009");
}

// --- Randomised formats -------------------------------------------------

// One piece of a random format: its text in the format, and the text it
// stands for when nothing is cut (rendered here without the module's code).
struct Piece {
    std::string format;
    std::string text;
    // Selects which member is passed as the argument: argument when true, word otherwise.
    bool isString = false;
    std::uint32_t word = 0;
    std::string argument;
};

std::string digits(std::uint64_t v, unsigned base, bool upper)
{
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string s;
    // The body runs once before the test, so zero gives "0" rather than an empty string.
    do {
        s.insert(s.begin(), set[v % base]);
        v /= base;
    } while (v != 0);
    return s;
}

Piece randomPiece(std::mt19937& rng)
{
    auto pick = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
    Piece p;
    switch (pick(6)) {
    case 0: {  // plain text
        unsigned n = 1 + pick(30);
        // Only capital letters are drawn, so a leading '%' reliably tells the other pieces from
        // plain text.
        for (unsigned i = 0; i < n; ++i) p.format += static_cast<char>('A' + pick(26));
        p.text = p.format;
        return p;
    }
    case 1:
        p.format = "%%";
        p.text = "%";
        return p;
    default:
        break;
    }
    static const char conversions[] = "diuxXsc";
    char conversion = conversions[pick(7)];
    bool zero = pick(2) == 0;
    unsigned width = pick(3) == 0 ? 0 : (pick(4) == 0 ? pick(400) : pick(12));
    p.format = "%";
    if (zero) p.format += '0';
    if (width > 0) p.format += std::to_string(width);
    p.format += conversion;
    // The format keeps the width as drawn, but the expected text uses it modulo 256: 300 pads to
    // 44, and 256 does not pad at all.
    width %= 256;

    static const std::uint32_t edges[] = {0, 1, 9, 10, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xF, 0x10};
    p.word = pick(3) == 0 ? edges[pick(9)] : static_cast<std::uint32_t>(rng());
    std::string body;
    bool negative = false;
    switch (conversion) {
    case 'd':
    case 'i': {
        // Widening to 64 bits before negating keeps 0x80000000 defined: it becomes -2147483648,
        // whose magnitude does not fit in 32 bits.
        std::int64_t v = static_cast<std::int32_t>(p.word);
        negative = v < 0;
        body = digits(static_cast<std::uint64_t>(negative ? -v : v), 10, false);
        break;
    }
    case 'u': body = digits(p.word, 10, false); break;
    case 'x': body = digits(p.word, 16, false); break;
    case 'X': body = digits(p.word, 16, true); break;
    case 's': {
        p.isString = true;
        unsigned n = pick(25);
        for (unsigned i = 0; i < n; ++i) p.argument += static_cast<char>('a' + pick(26));
        // Strings and characters return before the padding step, so a width or zero flag in their
        // format is expected to have no effect.
        p.text = p.argument;
        return p;
    }
    // The low byte may be zero, so the full text can contain a null character in the middle.
    case 'c': p.text = std::string(1, static_cast<char>(p.word & 0xFF)); return p;
    }
    // The sign counts towards the width and the fill goes in front of it, even when filling with
    // zeros: -42 with "%05d" has a field of 3 and a fill of 2, giving "00-42".
    std::size_t field = body.size() + (negative ? 1 : 0);
    std::size_t fill = width > field ? width - field : 0;
    p.text = std::string(fill, zero ? '0' : ' ') + (negative ? "-" : "") + body;
    return p;
}

// Formats with one argument per directive, in order.
int callPieces(char* buffer, std::size_t length, const std::string& format, const std::vector<const Piece*>& args)
{
    std::vector<Arg> a;
    for (const Piece* p : args) a.push_back(p->isString ? kv32::format::str(p->argument) : kv32::format::num(p->word));
    return callWith(buffer, length, format.c_str(), a, 0);
}

TEST(FormatRandom, NeverStoresAtOrPastTheLengthAndCutsAsTheBoundSays)
{
    // Every choice comes from this one generator, so adding, removing or reordering a draw changes
    // all the cases after it.
    std::mt19937 rng(20240611);
    for (int iteration = 0; iteration < 20000; ++iteration) {
        std::vector<Piece> pieces;
        unsigned count = 1 + rng() % 6;
        unsigned directives = 0;
        for (unsigned i = 0; i < count; ++i) {
            Piece p = randomPiece(rng);
            bool directive = p.format[0] == '%' && p.format != "%%";
            // A fifth directive is left out because callWith carries four arguments; "%%" takes
            // none and is not counted. The first piece is always kept, so the format is never
            // empty.
            if (directive && directives == 4) continue;
            directives += directive ? 1 : 0;
            pieces.push_back(p);
        }
        std::string format, full;
        std::vector<std::size_t> ends;
        for (const Piece& p : pieces) {
            format += p.format;
            full += p.text;
            ends.push_back(full.size());
        }
        // Pointers are taken only once pieces is complete, since a later push_back could move its
        // elements.
        std::vector<const Piece*> args;
        for (const Piece& p : pieces)
            if (p.format[0] == '%' && p.format != "%%") args.push_back(&p);
        // The length is at least 1, so length - 1 below cannot wrap around.
        std::size_t length = 1 + rng() % 140;

        std::vector<unsigned char> buffer(length + kGuard, kFill);
        char* out = reinterpret_cast<char*>(buffer.data());
        int result = callPieces(out, length, format, args);

        std::ostringstream where;
        where << "iteration " << iteration << ": format \"" << format << "\", length " << length << ", result "
              << result;
        SCOPED_TRACE(where.str());
        for (std::size_t i = length; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], kFill) << "byte " << i << " written";
        ASSERT_GE(result, 0);
        // The terminator sits at the result, or at the last place when cut.
        std::size_t terminator = std::min<std::size_t>(static_cast<std::size_t>(result), length - 1);
        ASSERT_EQ(buffer[terminator], 0);
        if (full.size() < length) {
            ASSERT_EQ(static_cast<std::size_t>(result), full.size());
            // Built with an explicit size, because a "%c" of zero would otherwise end the string
            // early.
            ASSERT_EQ(std::string(out, full.size()), full);
        }
        else {
            // Once cut, the result is held only to a lower bound, not to an exact count.
            ASSERT_GE(static_cast<std::size_t>(result), length - 1);
            // Pieces that end within the buffer are stored as they are.
            std::size_t whole = 0;
            // The ends ascend, so the last match is the largest. With length 10 and ends 4, 10 and
            // 15, whole becomes 10 and is then capped to 9, as the terminator takes the last
            // place. With ends 4 and 12 only the first 4 characters are compared, which leaves
            // open how much of the piece crossing the bound is stored.
            for (std::size_t e : ends)
                if (e <= length) whole = e;
            whole = std::min(whole, length - 1);
            ASSERT_EQ(std::string(out, whole), full.substr(0, whole));
        }
    }
}

}  // namespace
