/*
 * Builds text listings by walking the emulator's device tables and appending one formatted piece
 * per entry through `line`. Both NAND listings go through `forEachNandCode`, so they show the same
 * codes in the same order. Headings and rows have separate format strings whose column widths must
 * be changed together.
 */
#include "cli/device_lists.hpp"

#include <cstdint>
#include <cstdio>
#include <set>

#include "board/nand_chip.hpp"
#include "board/sd_card.hpp"
#include "board/spi_flash.hpp"

namespace kv32 {

namespace {

// "512 KiB", "2 MiB", "132 KiB": a size in the largest unit that divides it.
std::string sizeText(std::uint64_t bytes)
{
    // 1536 KiB stays in KiB because it is no whole number of MiB; the lower bound makes zero "0
    // bytes", not "0 MiB".
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

template <typename... Args>
std::string line(const char* format, Args... args)
{
    // A piece must fit in 159 characters: snprintf cuts the rest, a final newline with it.
    char text[160];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

// The table's kinds that --nand takes: the first row of each code.
template <typename Visit>
void forEachNandCode(Visit visit)
{
    std::set<std::uint8_t> seen;
    for (const NandChipKind& k : nandChipKinds())
        if (seen.insert(k.deviceCode).second) visit(k);
}

}  // namespace

std::string nandChipList()
{
    std::string s = line("  %-6s %8s %12s %8s %7s\n", "code", "size", "page+spare", "block", "bus");
    forEachNandCode([&](const NandChipKind& k) {
        // Taken from the configuration, not the row, whose page size may be 0; such a row is
        // marked with * below.
        const NandGeometry g = NandChipConfig::fromTable(k.deviceCode).geometry;
        const std::string page = std::to_string(g.pageBytes) + "+" + std::to_string(g.spareBytes);
        // The size is widened before the shift, since 4096 << 20 already needs 33 bits. The code's
        // 4 characters and %10s fill the same width as the heading's %-6s and %8s.
        s += line("  0x%02X %10s %12s %8s %7s%s\n", k.deviceCode, sizeText(std::uint64_t{k.megaBytes} << 20).c_str(),
                  page.c_str(), sizeText(std::uint64_t{g.pagesPerBlock} * g.pageBytes).c_str(),
                  g.bus16 ? "16-bit" : "8-bit", k.pageBytes == 0 ? " *" : "");
    });
    return s;
}

std::string nandCodeNames()
{
    std::string s;
    // The string is still empty at the first code, so the separator goes only between codes.
    forEachNandCode([&](const NandChipKind& k) { s += line("%s0x%02X", s.empty() ? "" : ", ", k.deviceCode); });
    return s;
}

std::string spiFlashList()
{
    std::string s = line("  %-12s %10s %12s  %s\n", "serial", "size", "erase block", "JEDEC identifier");
    for (const SerialFlashModel& m : serialFlashModels())
        s += line("  %-12s %10s %12s  %02X %02X %02X\n", m.name, sizeText(m.size).c_str(), sizeText(m.blockSize).c_str(),
                  m.jedec[0], m.jedec[1], m.jedec[2]);
    s += line("  %-12s %10s %12s  %s\n", "paged", "size", "page bytes", "pages");
    // The capacity need not be a power of two: 512 pages of 264 bytes would show as 132 KiB.
    for (const PagedFlashModel& m : pagedFlashModels())
        s += line("  %-12s %10s %12u  %u\n", m.name, sizeText(std::uint64_t{m.pages} * m.pageSize).c_str(), m.pageSize,
                  m.pages);
    return s;
}

std::string cardTypeList()
{
    std::string s;
    for (CardType t : cardTypes()) s += line("  %-5s %s: %s\n", cardTypeName(t), cardTypeTitle(t), cardSizeRule(t));
    return s;
}

}  // namespace kv32
