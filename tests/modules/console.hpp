// What the firmware modules under test print: the tests' stand-in for the
// debug port collects the text of both standard streams.

#ifndef KV32_TESTS_PURE_CONSOLE_HPP
#define KV32_TESTS_PURE_CONSOLE_HPP

#include <string>

namespace console {

// Everything printed since the last Clear, both streams in order.
const std::string& Text();
void Clear();

}  // namespace console

#endif  // KV32_TESTS_PURE_CONSOLE_HPP
