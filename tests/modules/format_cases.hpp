// Cases of the console formatting core (vsnprintf), run both against the
// host build of the module (tests/modules) and against the ARM code on the
// emulated board (tests/board). Each case gives the format, the argument
// words, the buffer length, the expected result and the bytes expected in the
// buffer from its start.
#pragma once

#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kv32::format {

// One argument word: a number, or a string (passed as its address).
struct Arg {
    std::uint32_t word = 0;
    std::optional<std::string> text;
};
inline Arg num(std::uint32_t w) { return Arg{w, std::nullopt}; }
inline Arg sint(int v) { return Arg{static_cast<std::uint32_t>(v), std::nullopt}; }
inline Arg str(std::string s) { return Arg{0, std::move(s)}; }

struct Case {
    const char* name;
    std::string format;
    std::vector<Arg> args;
    std::size_t length;
    int result;
    // For a result of 0 or more: the text stored, embedded NULs included; the
    // terminator follows it. For -1: what was stored before the directive
    // (no terminator follows unless nothing was stored).
    std::string stored;
};

inline std::string chars(std::size_t n, char c = 'a') { return std::string(n, c); }

inline std::vector<Case> cases()
{
    using namespace std::string_literals;
    return {
        // Signed decimal: fill before the sign, numbers never cut to width.
        {"ZeroFillGoesBeforeTheSign", "%05d", {sint(-42)}, 100, 5, "00-42"},
        {"BlankFillBeforeTheSign", "%5d", {sint(-42)}, 100, 5, "  -42"},
        {"WiderThanWidthIsWrittenWhole", "%3d", {sint(12345)}, 100, 5, "12345"},
        {"MostNegativeInt", "%d", {sint(INT_MIN)}, 100, 11, "-2147483648"},
        {"LargestInt", "%i", {sint(INT_MAX)}, 100, 10, "2147483647"},
        {"ZeroSigned", "%d", {sint(0)}, 100, 1, "0"},
        {"NegativeOneDigitWidthTwo", "%02d", {sint(-7)}, 100, 2, "-7"},
        {"NoPlusSignForPositive", "[%4i]", {sint(42)}, 100, 6, "[  42]"},
        // Unsigned decimal and hexadecimal.
        {"UnsignedZero", "%u", {num(0)}, 100, 1, "0"},
        {"UnsignedAllOnes", "%u", {num(0xFFFFFFFF)}, 100, 10, "4294967295"},
        {"UnsignedZeroFill", "%06u", {num(1234)}, 100, 6, "001234"},
        {"HexLower", "%x", {num(255)}, 100, 2, "ff"},
        {"HexUpper", "%X", {num(255)}, 100, 2, "FF"},
        {"HexZeroFillUpper", "%08X", {num(26)}, 100, 8, "0000001A"},
        {"HexZeroWidthTwo", "%02x", {num(0)}, 100, 2, "00"},
        {"HexZero", "%x", {num(0)}, 100, 1, "0"},
        {"HexAllDigits", "%x %X", {num(0xDEADBEEF), num(0x0123ABCD)}, 100, 16, "deadbeef 123ABCD"},
        {"HexBlankFill", "%4x", {num(0xA)}, 100, 4, "   a"},
        // Characters and strings: width and fill do not apply.
        {"CharacterIsTheLowByte", "%c", {num(0x141)}, 100, 1, "A"},
        {"CharacterZeroIsANulInTheText", "x%cy", {num(0)}, 100, 3, "x\0y"s},
        {"CharacterIgnoresWidth", "%05c", {num('B')}, 100, 1, "B"},
        {"String", "<%s>", {str("hello")}, 100, 7, "<hello>"},
        {"StringIgnoresWidth", "%08s", {str("ab")}, 100, 2, "ab"},
        {"EmptyString", "[%s]", {str("")}, 100, 2, "[]"},
        {"SeveralDirectives", "%s=%d/%u:%c", {str("n"), sint(-1), num(7), num('z')}, 100, 8, "n=-1/7:z"},
        // Percent signs.
        {"DoubledPercent", "100%%", {}, 100, 4, "100%"},
        {"DoubledPercentTwice", "%%%%d", {}, 100, 3, "%%d"},
        // Unsupported directives: -1, what came before stays without a terminator.
        {"PercentAfterWidth", "ab%5%", {}, 100, -1, "ab"},
        {"MinusFlag", "ab%-d", {sint(1)}, 100, -1, "ab"},
        {"PlusFlag", "%+d", {sint(1)}, 100, -1, ""},
        {"LengthModifier", "x%ld", {sint(1)}, 100, -1, "x"},
        {"Precision", "%.2d", {sint(1)}, 100, -1, ""},
        {"LonePercentAtTheEnd", "abc%", {}, 100, -1, "abc"},
        {"ZeroFlagThenEnd", "a%0", {}, 100, -1, "a"},
        {"UnknownConversion", "%d%f", {sint(3), num(0)}, 100, -1, "3"},
        // The width is kept in 8 bits.
        {"Width300ActsAs44", "%300d", {sint(7)}, 100, 44, chars(43, ' ') + "7"},
        {"Width256ActsAs0", "%0256x", {num(0xB)}, 100, 1, "b"},
        // Empty format.
        {"EmptyFormat", "", {}, 100, 0, ""},
        // The bound: nothing at or past length; the last character gives way to
        // the terminator; the result counts what a directive produced.
        {"WidthClippedToTheRoom", chars(97) + "%5d", {sint(7)}, 100, 99, chars(97) + "  "},
        {"StringCrossingTheEnd", chars(95) + "%s", {str("0123456789")}, 100, 104, chars(95) + "0123"},
        {"PlainTextCutAt99", chars(120, 'p'), {}, 100, 99, chars(99, 'p')},
        {"PlainTextOfExactly99", chars(99, 'q'), {}, 100, 99, chars(99, 'q')},
        {"PlainTextOfExactly100", chars(100, 'r'), {}, 100, 99, chars(99, 'r')},
        {"NumberCrossingASmallBuffer", "ab%d", {sint(12345)}, 5, 6, "ab12"},
        {"ZeroFillClippedInASmallBuffer", "ab%08d", {sint(5)}, 6, 5, "ab000"},
        {"HexCrossingTheEnd", "%x", {num(0x12345678)}, 4, 7, "123"},
        {"CharacterAtTheLastPlace", "abc%c", {num('d')}, 4, 3, "abc"},
        {"DoubledPercentAtTheLastPlace", "abc%%", {}, 4, 3, "abc"},
        {"LengthOneHoldsOnlyTheTerminator", "abc", {}, 1, 0, ""},
        {"DirectivesAfterTheEndAreNotRead", "abcd%q", {}, 4, 3, "abc"},
        {"LengthZeroStoresNothing", "abc", {}, 0, 0, ""},
    };
}

// Checks the buffer after a call: the expected bytes, the terminator where
// the result puts it, and every other byte of the buffer and of the guard
// after it (guard bytes in all) still `fill`.
inline ::testing::AssertionResult storedAsExpected(const Case& c, int result, const unsigned char* buffer,
                                                    std::size_t guard, unsigned char fill)
{
    if (result != c.result)
        return ::testing::AssertionFailure() << "result " << result << ", expected " << c.result;
    std::size_t end = c.stored.size();
    for (std::size_t i = 0; i < end; ++i)
        if (buffer[i] != static_cast<unsigned char>(c.stored[i]))
            return ::testing::AssertionFailure()
                   << "byte " << i << " is " << int(buffer[i]) << ", expected " << int((unsigned char)c.stored[i]);
    std::size_t untouched = end;
    if (c.length > 0 && (c.result >= 0 || end == 0)) {
        if (buffer[end] != 0)
            return ::testing::AssertionFailure() << "no terminator at " << end << " (" << int(buffer[end]) << ")";
        untouched = end + 1;
    }
    for (std::size_t i = untouched; i < c.length + guard; ++i)
        if (buffer[i] != fill)
            return ::testing::AssertionFailure()
                   << "byte " << i << (i >= c.length ? " (at or past the length)" : "") << " written: " << int(buffer[i]);
    return ::testing::AssertionSuccess();
}

inline void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

inline std::string caseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

}  // namespace kv32::format
