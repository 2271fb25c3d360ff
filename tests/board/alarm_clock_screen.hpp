// The alarm-clock program's screens as it draws them: shared by its tests on
// the board and on the command line.
#pragma once

#include <string>

namespace kv32::test {

inline const std::string kClear = "\x1b[2J\r";

enum class Shows { Menu, Entry };

// One screen as the program draws it.
inline std::string screen(unsigned time, bool alarmed, Shows shows, const std::string& entry = "")
{
    std::string s = kClear + "-- Alarm Clock Project 1.4 --\n\rTime: " + std::to_string(time) + "\n\r";
    if (alarmed) s += "!!! ALARM !!!\n\r";
    if (shows == Shows::Menu) {
        s += "Menu:\n\r r - Reset timer\n\r s - Set alarm\n\r";
        if (alarmed) s += " c - Clear alarm notification\n\r";
        s += "\n\rChoice? ";
    } else {
        s += "Enter alarm time: " + entry;
    }
    return s;
}

}  // namespace kv32::test
