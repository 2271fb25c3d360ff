/*
 * Turns command-line text into values by strict left-to-right scans that give nothing, not a
 * partial result, when the text does not fit. The functions share no state and can be called in
 * any order. Escapes are decoded into a new string, decimal numbers have their syntax checked by
 * hand before strtod converts them, and integers grow digit by digit with the limit tested before
 * each step.
 */
#include "cli/cli_text.hpp"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace kv32 {

std::optional<std::string> unescape(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (++i == text.size()) return std::nullopt;
        char e = text[i];
        switch (e) {
        case 'a': out.push_back('\a'); break;
        case 'b': out.push_back('\b'); break;
        case 'e': out.push_back('\x1b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'v': out.push_back('\v'); break;
        case '\\': case '\'': case '"': case '?': out.push_back(e); break;
        case 'x': {
            unsigned v = 0;
            std::size_t n = 0;
            // At most two hex digits are taken, where C itself would go on: \x1bA is ESC and then
            // the letter A.
            while (n < 2 && i + 1 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1]))) {
                char h = text[++i];
                v = v * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : (std::tolower(h) - 'a' + 10));
                ++n;
            }
            if (n == 0) return std::nullopt;
            out.push_back(static_cast<char>(v));
            break;
        }
        default:
            if (e >= '0' && e <= '7') {
                unsigned v = static_cast<unsigned>(e - '0');
                for (int n = 0; n < 2 && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '7'; ++n)
                    v = v * 8 + static_cast<unsigned>(text[++i] - '0');
                // Three octal digits reach 511: \377 (255) still fits a byte, \400 is refused
                // instead of being cut to 0.
                if (v > 255) return std::nullopt;
                out.push_back(static_cast<char>(v));
                break;
            }
            return std::nullopt;
        }
    }
    return out;
}

std::optional<double> parseNumber(std::string_view text, double min, double max)
{
    // digits [. digits] [e [+|-] digits], with a digit before or after the point
    auto digit = [&](std::size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
    std::size_t i = 0, mantissaDigits = 0;
    for (; digit(i); ++i) ++mantissaDigits;
    if (i < text.size() && text[i] == '.')
        for (++i; digit(i); ++i) ++mantissaDigits;
    // One count covers both sides of the point: "5." and ".5" pass, "." and ".e3" do not.
    if (mantissaDigits == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        // Without this "1e+" would pass, as strtod stops before an incomplete exponent and gives
        // 1.
        if (!digit(i)) return std::nullopt;
        while (digit(i)) ++i;
    }
    if (i != text.size()) return std::nullopt;
    // The text is plain decimal now, which strtod reads the same in any locale
    // this program runs in (it never sets one).
    std::string s(text);
    double v = std::strtod(s.c_str(), nullptr);
    // Too large an exponent, as in "1e999", makes strtod give infinity. Both limits are themselves
    // allowed.
    if (!std::isfinite(v) || v < min || v > max) return std::nullopt;
    return v;
}

std::optional<std::uint64_t> parseInteger(std::string_view text, std::uint64_t max, IntegerForm form)
{
    unsigned base = form == IntegerForm::Hex ? 16 : 10;
    // A bare "0x" keeps its prefix and then fails at the x, which is no digit in either base.
    if (form != IntegerForm::Decimal && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
        unsigned d;
        if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
        else return std::nullopt;
        // With max 255 in decimal, "256" comes to v = 25, d = 6: (255 - 6) / 10 is 24, so it is
        // refused; for "255" the quotient is 25 and it passes. Testing d > max first keeps max - d
        // from wrapping below zero.
        if (d > max || v > (max - d) / base) return std::nullopt;  // v * base + d would pass max
        v = v * base + d;
    }
    return v;
}

}  // namespace kv32
