// Card models driven directly, command by command: the CRC7 of the card bus,
// identification of each type, the CSD's capacity fields, the images a type
// refuses, the card states of open reads and writes, busy times, addressing,
// the file backing and the injected faults. Values are the SD and MMC
// standards' (bit positions, codes), written out here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../common/temp_files.hpp"
#include "board/sd_card.hpp"

namespace kv32 {
namespace {

// Drives a card model in simulated time and compares its answers, states and stored bytes with
// values written out by hand. Tests go through the `Card` fixture, which owns a scheduler and a
// card: `cmd()` sends a command, `status()` polls with CMD13, and `wait()` moves the clock that
// power-up and busy times run on. Transfer tests first call `identify()`, because block commands
// are refused before the transfer state. Data blocks bypass the command path through `readBlock()`
// and `writeBlock()`, between an opening CMD18 or CMD25 and the closing CMD12. Images too large
// for memory, or whose file is itself under test, come from `sparseImage()`, and the test using
// one removes it.
constexpr std::uint64_t KiB = 1024, MiB = KiB * KiB, GiB = KiB * MiB;
// Times are counted in picoseconds, so a microsecond is a million units.
constexpr Picos us = 1'000'000, msec = 1'000 * us;

// Card status (R1) fields.
constexpr std::uint32_t OUT_OF_RANGE = 1u << 31, ADDRESS_ERROR = 1u << 30, COM_CRC_ERROR = 1u << 23,
                        ILLEGAL_COMMAND = 1u << 22, READY_FOR_DATA = 1u << 8, APP_CMD = 1u << 5;
// The state sits in bits 12 to 9. A status of 0x900 gives 4 (TRAN), with bit 8, READY_FOR_DATA,
// set beside it.
unsigned currentState(std::uint32_t status) { return (status >> 9) & 0xF; }
enum { IDLE = 0, READY = 1, IDENT = 2, STBY = 3, TRAN = 4, DATA = 5, RCV = 6, PRG = 7 };

// Byte 0 of a short response is the index and byte 5 the CRC; the 32 bits between are sent high
// byte first. The bytes 08 00 00 01 AA give 0x1AA. Each shifted byte is widened first, so that a
// set top bit is not shifted into the sign of an int.
std::uint32_t payload(const MemoryCard::Response& r)
{
    return (std::uint32_t{r.bits[1]} << 24) | (std::uint32_t{r.bits[2]} << 16) | (std::uint32_t{r.bits[3]} << 8) |
           r.bits[4];
}

// Bits hi..lo of a 128-bit register held as 4 words, word 0 = bits 127-96.
std::uint64_t field(const std::uint32_t* reg, unsigned hi, unsigned lo)
{
    // Collects the field from its top bit down, so it may cross a word boundary. Bits 69 to 48
    // start at bit 5 of reg[1], since 3 - 69/32 = 1, and go on into reg[2]. The counter is signed
    // because a field ending at bit 0 would otherwise never end the loop.
    std::uint64_t v = 0;
    for (int bit = static_cast<int>(hi); bit >= static_cast<int>(lo); --bit)
        v = (v << 1) | ((reg[3 - bit / 32] >> (bit % 32)) & 1);
    return v;
}

// A sparse image file of `size` bytes in the process's temporary folder.
std::string sparseImage(std::uint64_t size)
{
    // The name depends on the size alone, so two images of one size in the same process are the
    // same file. Users therefore remove theirs before another test asks for that size.
    std::string path = test::tempPath("card-" + std::to_string(size) + ".img");
    // Creates the file or empties an old one, since resize_file needs an existing file. The bytes
    // added by the resize read as zero.
    std::ofstream(path, std::ios::binary).close();
    std::filesystem::resize_file(path, size);
    return path;
}

// The scheduler is declared before the card because the card's constructor takes it; members are
// built in declaration order and destroyed in reverse, so the card also goes first.
struct Card {
    Scheduler sched;
    MemoryCard card;
    explicit Card(CardType type, std::uint64_t size = 1 * MiB) : card(sched, type, CardStorage::memory(size)) {}
    Card(CardType type, std::unique_ptr<CardStorage> storage) : card(sched, type, std::move(storage)) {}

    std::optional<MemoryCard::Response> cmd(unsigned index, std::uint32_t arg = 0) { return card.command(index, arg); }
    // Polling has a side effect: error bits are told once, so a test that checks several bits of
    // one answer must keep the returned value. A missing answer is recorded as a failure and gives
    // 0, which reads as state IDLE with no flags.
    std::uint32_t status()
    {
        // Addressed commands carry the card's relative address in the upper 16 bits of the
        // argument.
        auto r = cmd(13, std::uint32_t{card.rca()} << 16);
        EXPECT_TRUE(r);
        return r ? payload(*r) : 0;
    }
    // Moves simulated time only; the test itself does not sleep.
    void wait(Picos t) { sched.advanceTo(sched.now() + t); }

    // Identification as the standards give it, up to the transfer state.
    void identify()
    {
        // The path differs by type: a MultiMediaCard is polled with CMD1, the SD types with CMD55
        // and ACMD41. The ASSERT macros below need a function returning void, and a failing one
        // returns from identify() alone.
        CardType t = card.type();
        cmd(0);
        // Bit 31 of the OCR is set once power-up is done. The argument 0x1F8000 offers the voltage
        // window bits 15 to 20. Time must advance between polls, or the card would stay busy and
        // the loop would not end.
        if (t == CardType::Mmc) {
            while (!(payload(*cmd(1, 0x1F8000)) & 0x80000000)) wait(msec);
        }
        else {
            // CMD8 goes to the types that know it; an Sd1 card leaves it unanswered.
            if (t != CardType::Sd1) cmd(8, 0x1AA);
            while (true) {
                // CMD55 makes just the next command an application command, so it is repeated for
                // each poll.
                cmd(55);
                // Bit 30 of the argument announces high-capacity support (HCS). Without it an SDHC
                // card stays busy for good, while the standard-capacity types accept it as well.
                if (payload(*cmd(41, 0x401F8000)) & 0x80000000) break;
                wait(msec);
            }
        }
        ASSERT_TRUE(cmd(2));
        // A MultiMediaCard is given its address by the host, here 1 in the upper half. An SD card
        // chooses its own, so the select that follows asks the model for the address.
        ASSERT_TRUE(cmd(3, t == CardType::Mmc ? 0x10000 : 0));
        ASSERT_TRUE(cmd(7, std::uint32_t{card.rca()} << 16));
        ASSERT_EQ(card.state(), MemoryCard::State::Tran);
    }
};

// The expected values are the bare 7 bits. On the bus they are shifted up by one with an end bit
// of 1, so 0x4A for CMD0 travels as 0x95. The first byte is 0x40 plus the index for a command and
// the index alone for a response, hence 0x51 and 0x11 for CMD17.
TEST(Crc7, KnownFramesOfTheCardBus)
{
    struct Case {
        std::vector<std::uint8_t> frame;
        std::uint8_t crc;
    } cases[] = {
        {{0x40, 0, 0, 0, 0}, 0x4A},        // CMD0
        {{0x51, 0, 0, 0, 0}, 0x2A},        // CMD17, address 0
        {{0x11, 0, 0, 0x09, 0}, 0x33},     // its response
        {{0x48, 0, 0, 0x01, 0xAA}, 0x43},  // CMD8, 2.7-3.6 V, pattern 0xAA
    };
    // The cast prints the frame's first byte as a number; a uint8_t would be printed as a
    // character.
    for (const auto& c : cases) EXPECT_EQ(crc7(c.frame), c.crc) << int(c.frame[0]);
}

TEST(SdCard, EachTypeIdentifiesAsItsStandardSays)
{
    struct Case {
        CardType type;
        bool answersCmd8, answersCmd55;
        // Bit 31 says power-up is done and bit 30 that the card is high capacity, so only the SDHC
        // row starts with 0xC0. The 0xFF8000 part is the card's voltage range, bits 15 to 23.
        std::uint32_t readyOcr;  // with HCS announced where the type takes ACMD41
    } cases[] = {
        {CardType::Sd1, false, true, 0x80FF8000},
        {CardType::Sd2, true, true, 0x80FF8000},
        {CardType::Sdhc, true, true, 0xC0FF8000},
        {CardType::Mmc, false, false, 0x80FF8000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(cardTypeName(c.type));
        Card k(c.type);
        EXPECT_FALSE(k.cmd(0)) << "CMD0 has no response";
        // The argument 0x1AA is voltage code 1 followed by the check pattern 0xAA.
        auto r8 = k.cmd(8, 0x1AA);
        ASSERT_EQ(bool(r8), c.answersCmd8);
        if (r8) {
            EXPECT_EQ(r8->bits.size(), 6u);
            EXPECT_EQ(r8->bits[0], 8) << "R7 carries the index";
            EXPECT_EQ(payload(*r8), 0x1AAu) << "voltage and pattern echoed";
        }
        // A MultiMediaCard has no application commands. Its silence here is how a host tells it
        // from an SD card.
        auto r55 = k.cmd(55);
        ASSERT_EQ(bool(r55), c.answersCmd55);
        std::optional<MemoryCard::Response> ocr;
        if (c.type == CardType::Mmc) {
            ocr = k.cmd(1, 0x1F8000);
        }
        else {
            EXPECT_TRUE(payload(*r55) & APP_CMD);
            ocr = k.cmd(41, 0x401F8000);
        }
        ASSERT_TRUE(ocr);
        EXPECT_EQ(ocr->bits[0], 0x3F) << "R3: index field all ones";
        EXPECT_EQ(ocr->bits[5], 0xFF) << "R3: no CRC";
        // The first poll comes with no time passed, so bit 31 is still clear. Bit 30 is clear as
        // well, even for the SDHC card, whose capacity shows only once it is ready.
        EXPECT_EQ(payload(*ocr), 0x00FF8000u) << "busy while powering up";
        k.wait(5 * msec);
        if (c.type != CardType::Mmc) k.cmd(55);
        ocr = c.type == CardType::Mmc ? k.cmd(1, 0x1F8000) : k.cmd(41, 0x401F8000);
        EXPECT_EQ(payload(*ocr), c.readyOcr);
        EXPECT_EQ(k.card.state(), MemoryCard::State::Ready);

        auto cid = k.cmd(2);
        ASSERT_TRUE(cid);
        EXPECT_EQ(cid->bits.size(), 17u);
        EXPECT_EQ(cid->bits[0], 0x3F);
        // The register's last byte holds the CRC7 of the 15 bytes before it, in bits 7 to 1, and a
        // constant 1 in bit 0. The span starts at 1 to leave out the 0x3F that opens the response.
        EXPECT_EQ(cid->bits[16] >> 1, crc7(std::span(cid->bits).subspan(1, 15))) << "CID's own CRC7";
        EXPECT_EQ(cid->bits[16] & 1, 1);
        EXPECT_EQ(k.card.state(), MemoryCard::State::Ident);

        if (c.type == CardType::Mmc) {
            auto r3 = k.cmd(3, 0x10000);
            ASSERT_TRUE(r3);
            EXPECT_EQ(k.card.rca(), 1);
            // The response reports the state in which the command arrived. CMD3 found the card in
            // IDENT although it has already moved on to STBY.
            EXPECT_EQ(currentState(payload(*r3)), IDENT);
        }
        else {
            auto r6 = k.cmd(3);
            ASSERT_TRUE(r6);
            EXPECT_EQ(payload(*r6) >> 16, 0x4567u) << "R6 publishes the card's address";
            EXPECT_EQ(k.card.rca(), 0x4567);
        }
        EXPECT_EQ(k.card.state(), MemoryCard::State::Stby);
        std::uint32_t rca = std::uint32_t{k.card.rca()} << 16;
        // Adding 0x10000 raises the address by one, for instance to 0x4568. A card stays silent
        // when addressed by another number.
        EXPECT_FALSE(k.cmd(9, rca + 0x10000)) << "another card's CSD";
        auto csd = k.cmd(9, rca);
        ASSERT_TRUE(csd);
        EXPECT_EQ(csd->bits[1], k.card.csd()[0] >> 24);
        EXPECT_EQ(currentState(k.status()), STBY);
        EXPECT_TRUE(k.status() & READY_FOR_DATA);
        EXPECT_TRUE(k.cmd(7, rca));
        EXPECT_EQ(currentState(k.status()), TRAN);
        // Selecting address 0 deselects this card, so the missing response is the expected
        // outcome; the status read that follows proves the move back to STBY.
        EXPECT_FALSE(k.cmd(7, 0)) << "deselected: no answer";
        EXPECT_EQ(currentState(k.status()), STBY);
    }
}

TEST(SdCard, AnSdhcCardAskedWithoutHighCapacityStaysBusy)
{
    Card k(CardType::Sdhc);
    k.cmd(0);
    k.cmd(8, 0x1AA);
    k.cmd(55);
    // The same voltage window as elsewhere, but with bit 30 clear, so the host does not announce
    // high capacity.
    k.cmd(41, 0x1F8000);
    // Far longer than the 5 ms that suffice above, so the busy answer below cannot be a matter of
    // time.
    k.wait(50 * msec);
    k.cmd(55);
    EXPECT_EQ(payload(*k.cmd(41, 0x1F8000)), 0x00FF8000u);
    k.cmd(55);
    // No wait comes before this poll: announcing HCS is all that was lacking.
    EXPECT_EQ(payload(*k.cmd(41, 0x401F8000)), 0xC0FF8000u) << "then asked with HCS";
}

TEST(SdCard, AHostWindowOutsideTheCardsVoltagesSendsItInactive)
{
    Card k(CardType::Sd2);
    k.cmd(0);
    k.cmd(55);
    // The window offers bits 8 to 11, which share none with the card's range of bits 15 to 23.
    EXPECT_FALSE(k.cmd(41, 0x00000F00)) << "1.x V only";
    EXPECT_FALSE(k.cmd(55));
    EXPECT_FALSE(k.cmd(0)) << "inactive until power is removed";
    EXPECT_EQ(k.card.state(), MemoryCard::State::Inactive);
}

TEST(SdCard, CsdDescribesTheImageSize)
{
    struct Case {
        CardType type;
        std::uint64_t size;
        unsigned structure, readBlLen;
        // For standard capacity the size is (cSize+1) << (cSizeMult+2+readBlLen). 8 MiB + 4 KiB
        // needs 2049 units of 4 KiB: units of 2 KiB end at 4096 x 2 KiB = 8 MiB, so the multiplier
        // rises to 1. SDHC counts units of 512 KiB instead, so 5 GiB is 10240 units and cSize
        // 10239.
        std::uint64_t cSize;
        unsigned cSizeMult;  // standard capacity only
    } cases[] = {
        {CardType::Sd2, 2 * KiB, 0, 9, 0, 0},
        {CardType::Sd2, 512 * KiB, 0, 9, 255, 0},
        {CardType::Sd1, 1 * MiB + 512 * KiB, 0, 9, 767, 0},
        {CardType::Sd2, 8 * MiB + 4 * KiB, 0, 9, 2048, 1},
        {CardType::Sd2, 1 * GiB, 0, 9, 4095, 7},
        {CardType::Sd2, 2 * GiB, 0, 10, 4095, 7},
        {CardType::Mmc, 256 * KiB, 2, 9, 127, 0},
        {CardType::Mmc, 1 * GiB, 2, 9, 4095, 7},
        {CardType::Sdhc, 512 * KiB, 1, 9, 0, 0},
        {CardType::Sdhc, 4 * MiB, 1, 9, 7, 0},
        {CardType::Sdhc, 5 * GiB, 1, 9, 10239, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(cardTypeName(c.type)) + " " + std::to_string(c.size));
        std::string path = sparseImage(c.size);
        {
            // The inner scope ends the card, and with it the storage on the file, before the path
            // is removed.
            Scheduler sched;
            MemoryCard card(sched, c.type, CardStorage::file(path));
            const std::uint32_t* csd = card.csd();
            EXPECT_EQ(field(csd, 127, 126), c.structure);
            EXPECT_EQ(field(csd, 83, 80), c.readBlLen);
            if (c.type == CardType::Sdhc) {
                // High capacity widens C_SIZE to 22 bits at another position and has no multiplier
                // to check.
                EXPECT_EQ(field(csd, 69, 48), c.cSize);
            }
            else {
                EXPECT_EQ(field(csd, 73, 62), c.cSize);
                EXPECT_EQ(field(csd, 49, 47), c.cSizeMult);
                // Checks the table row itself, so a mistyped expectation is told apart from a
                // wrong register. cSize is 64 bits wide, which lets 4096 << 19 reach 2 GiB.
                EXPECT_EQ((c.cSize + 1) << (c.cSizeMult + 2 + c.readBlLen), c.size);
            }
            std::vector<std::uint8_t> bytes;
            // The CRC runs over bytes in bus order, so each word is split from its high byte down.
            for (int i = 0; i < 4; ++i)
                for (int s = 24; s >= 0; s -= 8) bytes.push_back(static_cast<std::uint8_t>(csd[i] >> s));
            EXPECT_EQ(bytes[15] >> 1, crc7(std::span(bytes).first(15))) << "CSD's own CRC7";
            EXPECT_EQ(bytes[15] & 1, 1);
        }
        std::filesystem::remove(path);
    }
}

// The sizes in a refusal: every "N bytes (".
std::vector<std::uint64_t> sizesIn(const std::string& s)
{
    // Finds each size by its suffix and takes the digits back to the space before them. "are
    // 8388608 bytes (8 MiB) and 8392704 bytes (" gives both numbers. The "bytes," inside the rule
    // text does not match, as no parenthesis follows it.
    std::vector<std::uint64_t> v;
    for (std::size_t at = 0; (at = s.find(" bytes (", at)) != std::string::npos; at += 8) {
        std::size_t start = s.rfind(' ', at - 1) + 1;
        v.push_back(std::stoull(s.substr(start, at - start)));
    }
    return v;
}

TEST(SdCard, ImagesATypeCannotDescribeAreRefusedWithTheRuleTheyBreakAndTheNearestSizes)
{
    // Starts after the card's name, since both standard-capacity SD types share the rule and each
    // case puts its own name in front. READ_BL_LEN 10 is what takes SD to 2 GiB, where MMC with 9
    // alone ends at 1 GiB.
    const std::string sdRule = "gives its size as (C_SIZE+1) x 2^(C_SIZE_MULT+2) x 2^READ_BL_LEN bytes, C_SIZE+1 at most "
                               "4096, C_SIZE_MULT 0 to 7, READ_BL_LEN here 9 or 10";
    const std::string mmcRule = "the CSD of a MultiMediaCard gives its size as (C_SIZE+1) x 2^(C_SIZE_MULT+2) x "
                                "2^READ_BL_LEN bytes, C_SIZE+1 at most 4096, C_SIZE_MULT 0 to 7, READ_BL_LEN here 9";
    const std::string sdhcRule = "the CSD of an SDHC card gives its size as (C_SIZE+1) x 512 KiB, here up to 32 GiB";
    struct Case {
        CardType type;
        std::uint64_t size;
        std::string why;
    } cases[] = {
        // A multiple of 2 KiB below 2 GiB, told as such before.
        {CardType::Sd2, 8 * MiB + 2 * KiB,
         "the CSD of an SD card of standard capacity (sd2) " + sdRule +
             ", so that a size above 8 MiB and up to 16 MiB is a multiple of 4 KiB; the nearest sizes that work are "
             "8388608 bytes (8 MiB) and 8392704 bytes (8 MiB + 4 KiB)"},
        {CardType::Sd2, 16 * MiB + 4 * KiB,
         "the CSD of an SD card of standard capacity (sd2) " + sdRule +
             ", so that a size above 16 MiB and up to 32 MiB is a multiple of 8 KiB; the nearest sizes that work are "
             "16777216 bytes (16 MiB) and 16785408 bytes (16 MiB + 8 KiB)"},
        {CardType::Sd1, 1 * GiB + 256 * KiB,
         "the CSD of an SD card of standard capacity (sd1) " + sdRule +
             ", so that a size above 1 GiB and up to 2 GiB is a multiple of 512 KiB; the nearest sizes that work are "
             "1073741824 bytes (1 GiB) and 1074266112 bytes (1 GiB + 512 KiB)"},
        {CardType::Sd2, 3 * KiB,
         "the CSD of an SD card of standard capacity (sd2) " + sdRule +
             ", so that a size up to 8 MiB is a multiple of 2 KiB; the nearest sizes that work are 2048 bytes (2 KiB) "
             "and 4096 bytes (4 KiB)"},
        {CardType::Sd2, 0,
         "the CSD of an SD card of standard capacity (sd2) " + sdRule +
             ": at least 2 KiB; the nearest size that works is 2048 bytes (2 KiB)"},
        {CardType::Sd2, 1000,
         "the CSD of an SD card of standard capacity (sd2) " + sdRule +
             ": at least 2 KiB; the nearest size that works is 2048 bytes (2 KiB)"},
        {CardType::Sd1, 2 * GiB + 512 * KiB,
         "the CSD of an SD card of standard capacity (sd1) " + sdRule +
             ": at most 2 GiB; the nearest size that works is 2147483648 bytes (2 GiB); use sdhc above 2 GiB"},
        {CardType::Sd2, 4 * GiB,
         "the CSD of an SD card of standard capacity (sd2) " + sdRule +
             ": at most 2 GiB; the nearest size that works is 2147483648 bytes (2 GiB); use sdhc above 2 GiB"},
        {CardType::Mmc, 8 * MiB + 2 * KiB,
         mmcRule + ", so that a size above 8 MiB and up to 16 MiB is a multiple of 4 KiB; the nearest sizes that work "
                   "are 8388608 bytes (8 MiB) and 8392704 bytes (8 MiB + 4 KiB)"},
        {CardType::Mmc, 1 * GiB - 128 * KiB,
         mmcRule + ", so that a size above 512 MiB and up to 1 GiB is a multiple of 256 KiB; the nearest sizes that "
                   "work are 1073479680 bytes (1023 MiB + 768 KiB) and 1073741824 bytes (1 GiB)"},
        {CardType::Mmc, 2 * GiB, mmcRule + ": at most 1 GiB; the nearest size that works is 1073741824 bytes (1 GiB)"},
        {CardType::Sdhc, 1 * MiB + 2 * KiB,
         sdhcRule + ": a multiple of 512 KiB; the nearest sizes that work are 1048576 bytes (1 MiB) and 1572864 bytes "
                    "(1 MiB + 512 KiB)"},
        {CardType::Sdhc, 0, sdhcRule + ": at least 512 KiB; the nearest size that works is 524288 bytes (512 KiB)"},
        {CardType::Sdhc, 64 * GiB,
         sdhcRule + ": at most 32 GiB; the nearest size that works is 34359738368 bytes (32 GiB)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(cardTypeName(c.type)) + " " + std::to_string(c.size));
        auto why = MemoryCard::refusal(c.type, c.size);
        ASSERT_TRUE(why);
        EXPECT_EQ(*why, c.why);
        // The sizes it names work, and none between them does.
        std::vector<std::uint64_t> nearest = sizesIn(*why);
        for (std::uint64_t n : nearest) EXPECT_FALSE(MemoryCard::refusal(c.type, n)) << n;
        // With two neighbours, tries each multiple of 512 strictly between them, the refused size
        // included. Refusals below the minimum or above the maximum name one size and have no gap
        // to search.
        if (nearest.size() == 2)
            for (std::uint64_t n = nearest[0] + 512; n < nearest[1]; n += 512)
                ASSERT_TRUE(MemoryCard::refusal(c.type, n)) << n << " works too";
    }
    Scheduler sched;
    // The constructor applies the same rule as refusal(), by throwing, so a card of an impossible
    // size cannot be built.
    EXPECT_THROW(MemoryCard(sched, CardType::Sd2, CardStorage::memory(1000)), std::invalid_argument);
    // The upper limits themselves are accepted.
    EXPECT_FALSE(MemoryCard::refusal(CardType::Sd2, 2 * GiB));
    EXPECT_FALSE(MemoryCard::refusal(CardType::Sdhc, 32 * GiB));
}

TEST(SdCard, OpenReadStreamsConsecutiveBlocksUntilStopped)
{
    // Block 3 is at byte 0x600 of a standard-capacity card and block 3 of an
    // SDHC card.
    for (auto [type, arg] : {std::pair{CardType::Sd2, 0x600u}, std::pair{CardType::Sdhc, 3u}}) {
        SCOPED_TRACE(cardTypeName(type));
        auto storage = CardStorage::memory(1 * MiB);
        std::vector<std::uint8_t> content(1 * MiB);
        // Block b starts with the value b and counts up modulo 256, so neighbouring blocks differ
        // in their bytes and a read that is one block off is noticed.
        for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i / 512 + i);
        // The contents go in before the storage is moved into the card; afterwards this pointer is
        // empty.
        storage->write(0, content);
        Card k(type, std::move(storage));
        k.identify();
        auto r = k.cmd(18, arg);
        ASSERT_TRUE(r);
        EXPECT_EQ(currentState(payload(*r)), TRAN) << "R1 tells the state the command found";
        EXPECT_EQ(k.card.state(), MemoryCard::State::Data);
        // An open read is bounded by the end of the card: 1 MiB is 2048 blocks, and three lie
        // before the start.
        EXPECT_EQ(k.card.blocksToSend(), 2048u - 3);
        std::vector<std::uint8_t> block(512);
        for (unsigned b = 3; b < 6; ++b) {
            ASSERT_TRUE(k.card.readBlock(block));
            EXPECT_TRUE(std::equal(block.begin(), block.end(), content.begin() + b * 512)) << "block " << b;
        }
        EXPECT_EQ(currentState(k.status()), DATA);
        ASSERT_TRUE(k.cmd(12));
        EXPECT_EQ(currentState(k.status()), TRAN);
        EXPECT_FALSE(k.card.readBlock(block));
        EXPECT_FALSE(k.card.busy()) << "stopping a read costs no busy time";
    }
}

TEST(SdCard, ReadsAtBadAddressesReportTheirError)
{
    Card k(CardType::Sd2, 64 * KiB);
    k.identify();
    // 0x601 is one byte off a block boundary. The command is still answered, with the error in its
    // own R1, and no transfer opens.
    EXPECT_TRUE(payload(*k.cmd(18, 0x601)) & ADDRESS_ERROR);
    EXPECT_EQ(k.card.state(), MemoryCard::State::Tran);
    // 64 KiB is the first address past the end; it is block-aligned, so range is the one rule it
    // breaks.
    EXPECT_TRUE(payload(*k.cmd(18, 64 * KiB)) & OUT_OF_RANGE);
    EXPECT_EQ(k.card.state(), MemoryCard::State::Tran);

    // A read that runs into the end of the card stops sending; CMD12 tells.
    ASSERT_TRUE(k.cmd(18, 63 * KiB + 512));
    std::vector<std::uint8_t> block(512);
    EXPECT_TRUE(k.card.readBlock(block));
    EXPECT_EQ(k.card.blocksToSend(), 0u);
    EXPECT_FALSE(k.card.readBlock(block));
    EXPECT_TRUE(payload(*k.cmd(12)) & OUT_OF_RANGE);
}

TEST(SdCard, WritesLandInTheFileInPlaceAndKeepTheCardBusy)
{
    std::string path = sparseImage(256 * KiB);
    {
        Card k(CardType::Sd2, CardStorage::file(path));
        k.identify();
        // Byte 0x400 is block 2, so the two blocks land at file offsets 1024 and 1536.
        ASSERT_TRUE(k.cmd(25, 0x400));
        EXPECT_EQ(k.card.state(), MemoryCard::State::Rcv);
        std::vector<std::uint8_t> a(512, 0xA5), b(512, 0x5A);
        ASSERT_TRUE(k.card.writeBlock(a));
        EXPECT_TRUE(k.card.busy());
        EXPECT_EQ(k.card.busyUntil(), k.sched.now() + 100 * us);
        k.wait(100 * us);
        EXPECT_FALSE(k.card.busy());
        ASSERT_TRUE(k.card.writeBlock(b));
        // The stop comes while the second block is still being programmed, so the card goes to PRG
        // and reaches TRAN only when that time is over.
        ASSERT_TRUE(k.cmd(12));
        std::uint32_t s = k.status();
        EXPECT_EQ(currentState(s), PRG);
        EXPECT_FALSE(s & READY_FOR_DATA);
        k.wait(200 * us);
        s = k.status();
        EXPECT_EQ(currentState(s), TRAN);
        EXPECT_TRUE(s & READY_FOR_DATA);
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    // The file is removed before the checks, so that a failing ASSERT does not leave it behind.
    std::filesystem::remove(path);
    ASSERT_EQ(file.size(), 256 * KiB) << "written in place, not grown";
    EXPECT_EQ(std::count(file.begin() + 1024, file.begin() + 1536, 0xA5), 512);
    EXPECT_EQ(std::count(file.begin() + 1536, file.begin() + 2048, 0x5A), 512);
    EXPECT_EQ(std::count(file.begin(), file.begin() + 1024, 0), 1024);
}

// Another program cuts the image short while the card is in use: the next
// block read or written past the cut fails naming the file, and a write does
// not make the file grow again with a hole where the card's contents were.
TEST(SdCard, AnImageCutShortFailsTheNextBlockAndIsNotWrittenAgain)
{
    std::string path = sparseImage(256 * KiB);
    for (unsigned command : {18u, 25u}) {
        SCOPED_TRACE(command == 18 ? "read" : "write");
        // Restores the full size for the second round, because the card takes its capacity from
        // the file when it is opened.
        std::filesystem::resize_file(path, 256 * KiB);
        Card k(CardType::Sd2, CardStorage::file(path));
        k.identify();
        std::filesystem::resize_file(path, 128 * KiB);
        // 192 KiB lies inside the 256 KiB card but past the cut at 128 KiB. The command is
        // therefore accepted, and the failure comes with the block.
        ASSERT_TRUE(k.cmd(command, 192 * KiB));
        std::vector<std::uint8_t> block(512, 0x77);
        try {
            if (command == 18) k.card.readBlock(block);
            else k.card.writeBlock(block);
            ADD_FAILURE() << "the block past the cut was taken";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "card image " + path + ": the file shrank to 131072 of its 262144 bytes during the run");
        }
        // A plain write past the end would have made the file longer, so an unchanged size shows
        // that the block was not written.
        EXPECT_EQ(std::filesystem::file_size(path), 128 * KiB);
    }
    std::filesystem::remove(path);
}

TEST(SdCard, CommandsOutsideTheirStatesAreIllegalAndToldInTheNextStatus)
{
    Card k(CardType::Sd2);
    k.identify();
    k.cmd(7, 0);  // back to stby
    // An illegal command gets no response at all; the card reports it in the next status it sends,
    // and that report clears the flag.
    EXPECT_FALSE(k.cmd(18, 0)) << "a read from stby";
    std::uint32_t s = k.status();
    EXPECT_TRUE(s & ILLEGAL_COMMAND);
    EXPECT_FALSE(k.status() & ILLEGAL_COMMAND) << "told once";
    EXPECT_FALSE(k.cmd(12)) << "a stop with no transfer";
    EXPECT_FALSE(k.cmd(17, 0)) << "single-block reads are not among the card's commands";
    EXPECT_FALSE(k.cmd(13, 0x12340000)) << "another card's status";
}

TEST(SdCard, InjectedFaults)
{
    Card k(CardType::Sd2);
    k.identify();
    std::uint32_t rca = std::uint32_t{k.card.rca()} << 16;

    // Two CMD13 are lost and the third is answered. It carries COM_CRC_ERROR, which is how a host
    // learns of the lost ones.
    k.card.dropCommand(13, 2);
    EXPECT_FALSE(k.cmd(13, rca));
    EXPECT_FALSE(k.cmd(13, rca));
    std::uint32_t s = k.status();
    EXPECT_TRUE(s & COM_CRC_ERROR) << "the card saw a command it could not take";

    k.card.corruptResponseCrc(13);
    auto r = k.cmd(13, rca);
    ASSERT_TRUE(r);
    // Recomputes the CRC over the five bytes before it, as a host would. The fault must make the
    // two disagree for one response only.
    EXPECT_NE(r->bits[5] >> 1, crc7(std::span(r->bits).first(5)));
    r = k.cmd(13, rca);
    EXPECT_EQ(r->bits[5] >> 1, crc7(std::span(r->bits).first(5))) << "only once";

    k.card.holdBackReadyForData(2);
    for (int poll = 0; poll < 2; ++poll) {
        s = k.status();
        // The state stays TRAN, so a host that looks at the state alone would miss the fault; only
        // the ready bit is held back.
        EXPECT_EQ(currentState(s), TRAN);
        EXPECT_FALSE(s & READY_FOR_DATA) << "held back, poll " << poll;
    }
    EXPECT_TRUE(k.status() & READY_FOR_DATA) << "for two polls only";

    k.card.injectDataTimeout();
    ASSERT_TRUE(k.cmd(18, 0));
    EXPECT_EQ(k.card.blocksToSend(), 0u) << "the read sends nothing";
    // The silent read is still open, so it has to be stopped before another CMD18 is legal.
    k.cmd(12);
    ASSERT_TRUE(k.cmd(18, 0));
    EXPECT_GT(k.card.blocksToSend(), 0u) << "the next read does";
    k.cmd(12);

    // Set before the write, whose programming then has no end; ten simulated seconds later the
    // card is still in PRG.
    k.card.stayBusy(kNever);
    ASSERT_TRUE(k.cmd(25, 0));
    std::vector<std::uint8_t> block(512);
    ASSERT_TRUE(k.card.writeBlock(block));
    k.cmd(12);
    k.wait(10'000 * msec);
    EXPECT_TRUE(k.card.busy());
    EXPECT_EQ(currentState(k.status()), PRG);
    // The card keeps a record of the commands it received; the last one is the CMD13 sent by
    // status() just above.
    EXPECT_EQ(k.card.received().back().index, 13u);
}

}  // namespace
}  // namespace kv32
