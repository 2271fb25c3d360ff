// Small text helpers of the command line: C escapes and time values.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kv32 {

// Decodes C escapes (\r, \n, \t, \\, \xHH, \ooo, \e for ESC...). Returns
// nothing when an escape is malformed.
std::optional<std::string> unescape(std::string_view text);

// Parses a non-negative number of seconds ("1", "0.25", "1e-3").
std::optional<double> parseSeconds(std::string_view text);

}  // namespace kv32
