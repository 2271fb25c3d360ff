// Small text helpers of the command line: C escapes and numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv32 {

// Decodes C escapes (\r, \n, \t, \\, \xHH, \ooo, \e for ESC...). Returns
// nothing when an escape is malformed.
std::optional<std::string> unescape(std::string_view text);

// The longest virtual time a command-line value may give: a million seconds
// (about 11.6 days), far enough inside the 213 days the picosecond clock
// holds that a time plus a hold or a run's end never wraps round.
constexpr double kMaxSeconds = 1e6;

// Every number of the command line is read by these two, strictly: the whole
// text is the number (no blank before or after it), no sign (none of the
// values can be negative), and the value lies in its range; anything else
// gives nothing.

// A decimal number from `min` to `max`: digits with an optional fraction and
// an optional exponent ("1", "0.25", ".5", "1e-3", "2E+6"); no hex, no "inf"
// or "nan".
std::optional<double> parseNumber(std::string_view text, double min, double max);

// How an integer may be written.
enum class IntegerForm {
    Decimal,       // digits only
    DecimalOrHex,  // digits, or hex digits after 0x or 0X
    Hex,           // hex digits, with or without 0x or 0X before them
};

// An integer from 0 to `max` written in `form`; at most as many digits as
// the value needs (leading zeros aside), never wrapping round.
std::optional<std::uint64_t> parseInteger(std::string_view text, std::uint64_t max, IntegerForm form);

// Parses a number of seconds from 0 to kMaxSeconds.
inline std::optional<double> parseSeconds(std::string_view text) { return parseNumber(text, 0, kMaxSeconds); }

}  // namespace kv32
