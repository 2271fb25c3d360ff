// Small text helpers of the command line: C escapes and time values.
#pragma once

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

// Parses a plain number from `min` to `max` ("1", "0.25", "1e-3"); nothing
// when the text is not a number or lies outside.
std::optional<double> parseNumber(std::string_view text, double min, double max);

// Parses a number of seconds from 0 to kMaxSeconds.
inline std::optional<double> parseSeconds(std::string_view text) { return parseNumber(text, 0, kMaxSeconds); }

}  // namespace kv32
