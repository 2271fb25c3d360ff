// The devices the command line's options take, listed from the emulator's own
// tables: for --help and for the refusals of a name or code not in them.
#pragma once

#include <string>

namespace kv32 {

// One line per NAND device code of the chip table (the first row of a code,
// the one --nand takes): size, page and spare bytes, block size, bus width.
std::string nandChipList();
// The device codes alone, "0x6E, 0x64, ...", in the table's order.
std::string nandCodeNames();
// The serial flash and paged serial flash tables, one line per device.
std::string spiFlashList();
// The card types of --sd-type with the sizes each takes.
std::string cardTypeList();

}  // namespace kv32
