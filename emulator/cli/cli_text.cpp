/*
 * Turns command-line text into values: unescape() expands backslash escapes and parseNumber()
 * reads a number within limits. Both return nullopt for malformed input, never a partial result.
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
        // A lone backslash at the end has nothing to escape and is rejected.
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
            // Takes at most two hex digits, so \x414 gives the byte 0x41 followed by the character
            // 4.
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
                // Up to three octal digits in all: \101 gives 65, while \400 would be 256 and
                // fails the byte check below.
                for (int n = 0; n < 2 && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '7'; ++n)
                    v = v * 8 + static_cast<unsigned>(text[++i] - '0');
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
    if (text.empty()) return std::nullopt;
    // strtod needs a terminating NUL, which a string_view does not promise.
    std::string s(text);
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    // Comparing end with the full length rejects trailing characters, as in 5x. The finite test
    // rejects inf, nan and overflowing values; both limits are inclusive.
    if (end != s.c_str() + s.size() || !std::isfinite(v) || v < min || v > max) return std::nullopt;
    return v;
}

}  // namespace kv32
