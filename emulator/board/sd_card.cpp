/*
 * Runs a memory card as a state machine on virtual time: commands move it between states, and
 * reads and writes go to its storage. The constructor first checks the size, then derives the CID
 * and CSD from it. After that, each command passes through the fault injection into respond, where
 * CMD18 or CMD25 sets the position that readBlock or writeBlock advances until CMD12. No event
 * fires when programming or power-up ends; both are worked out from the scheduler's clock when
 * someone asks. Errors gather in one pending word and go out with the next status that is read.
 */
#include "board/sd_card.hpp"

#include <algorithm>
#include <stdexcept>

#include "board/backing_file.hpp"

namespace kv32 {

namespace {

// Card status bits (R1).
constexpr std::uint32_t kOutOfRange = 1u << 31;
constexpr std::uint32_t kAddressError = 1u << 30;
constexpr std::uint32_t kBlockLenError = 1u << 29;
constexpr std::uint32_t kComCrcError = 1u << 23;
constexpr std::uint32_t kIllegalCommand = 1u << 22;
constexpr std::uint32_t kError = 1u << 19;
constexpr std::uint32_t kReadyForData = 1u << 8;
constexpr std::uint32_t kAppCmd = 1u << 5;
// The state code sits in bits 12-9. A card in tran (code 4) and not busy reports 4 << 9 | 1 << 8 =
// 0x900.
constexpr unsigned kStateShift = 9;

// Operating conditions: 2.7 V to 3.6 V (OCR bits 15-23), busy bit (31,
// set once the power-up is done), CCS (30) and ACMD41's HCS (30).
constexpr std::uint32_t kOcrVoltages = 0x00FF8000;
constexpr std::uint32_t kOcrPoweredUp = 1u << 31;
constexpr std::uint32_t kOcrCcs = 1u << 30;
constexpr std::uint32_t kHcs = 1u << 30;

constexpr std::uint16_t kSdRca = 0x4567;
constexpr std::uint64_t kKiB = 1024, kMiB = kKiB * kKiB, kGiB = kKiB * kMiB;

constexpr Picos kProgramTime = 100'000'000;  // 100 us a written block
constexpr Picos kStopTime = 200'000'000;     // 200 us after the CMD12 of a write

// The CURRENT_STATE code of a state (inactive has none; it never answers).
std::uint32_t stateCode(MemoryCard::State s)
{
    // The enum's order is the wire code, Idle = 0 up to Dis = 8, so a state added or moved in the
    // enum would change what the host reads in R1.
    return static_cast<std::uint32_t>(s);
}

// A field of a 128-bit register held as four words, word 0 = bits 127-96.
void setField(std::uint32_t (&reg)[4], unsigned hi, unsigned lo, std::uint64_t value)
{
    // Going bit by bit lets a field cross a word boundary: C_SIZE at 73-62 has bits 73-64 in
    // reg[1] and 63-62 in reg[2]. Bits of `value` beyond the field's width are dropped, and a
    // field can be at most 64 bits wide.
    for (unsigned bit = lo; bit <= hi; ++bit) {
        std::uint32_t& word = reg[3 - bit / 32];
        std::uint32_t mask = 1u << (bit % 32);
        word = ((value >> (bit - lo)) & 1) ? (word | mask) : (word & ~mask);
    }
}

// Bits 7-1 of a CID or CSD: the CRC7 of bits 127-8; bit 0 is always 1.
void sealRegister(std::uint32_t (&reg)[4])
{
    // The CRC covers the 15 bytes from bit 127 down to bit 8, highest byte first. A field set
    // after this call would leave the CRC stale, so sealing comes last.
    std::uint8_t bytes[15];
    for (unsigned i = 0; i < 15; ++i) bytes[i] = static_cast<std::uint8_t>(reg[i / 4] >> (24 - 8 * (i % 4)));
    setField(reg, 7, 1, crc7(bytes));
    setField(reg, 0, 0, 1);
}

// Packs n characters with the first in the highest byte, as the registers hold names: "KV" gives
// 0x4B56. `s` needs at least n characters, and n can be at most 8 for the result to hold them.
std::uint64_t text(const char* s, unsigned n)
{
    std::uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) v = (v << 8) | static_cast<std::uint8_t>(s[i]);
    return v;
}

// Capacity of a byte-addressed card as C_SIZE, C_SIZE_MULT and READ_BL_LEN:
// the smallest block length, then the smallest multiplier, that describe
// `size` exactly.
struct Geometry {
    // cSize is the register value, one less than the number of units: 8 MiB is 4096 units of 2
    // KiB, so cSize is 4095, cSizeMult 0 and readBlLen 9.
    unsigned cSize, cSizeMult, readBlLen;
};
// For 16 MiB, 2 KiB units would need 8192 of them, so the multiplier goes to 1: 4096 units of 4
// KiB. 2 GiB fits only with length 10 and multiplier 7, which is 4096 units of 512 KiB; with
// maxReadBlLen 9 it yields nothing.
std::optional<Geometry> geometry(std::uint64_t size, unsigned maxReadBlLen)
{
    for (unsigned len = 9; len <= maxReadBlLen; ++len)
        for (unsigned mult = 0; mult < 8; ++mult) {
            std::uint64_t unit = std::uint64_t{1} << (mult + 2 + len);
            if (size != 0 && size % unit == 0 && size / unit <= 4096)
                return Geometry{static_cast<unsigned>(size / unit - 1), mult, len};
        }
    return std::nullopt;
}

// The sizes a type's CSD describes: (n x 2^shift) bytes with n from 1 to
// maxUnits and shift from minShift to maxShift.
struct SizeRule {
    // For the byte-addressed types a shift is C_SIZE_MULT + 2 + READ_BL_LEN taken together, since
    // only the sum sets the unit size.
    unsigned minShift, maxShift;
    std::uint64_t maxUnits;
    std::uint64_t smallest() const { return std::uint64_t{1} << minShift; }
    std::uint64_t largest() const { return maxUnits << maxShift; }
    // The step of the sizes near `size` (at most largest()): the smallest
    // unit whose maxUnits reach it.
    unsigned shiftFor(std::uint64_t size) const
    {
        // 12 MiB is more than 4096 << 11 (8 MiB) but not more than 4096 << 12 (16 MiB), so the
        // shift is 12 and the step 4 KiB.
        unsigned shift = minShift;
        while (shift < maxShift && size > maxUnits << shift) ++shift;
        return shift;
    }
};

// The 9 and 10 that end the maximum shifts must match the longest block length that refusal and
// buildRegisters pass to geometry; otherwise the message would describe other sizes than those
// accepted.
SizeRule sizeRule(CardType type)
{
    switch (type) {
    case CardType::Sdhc: return {19, 19, 32 * 2048};  // 512 KiB units up to 32 GiB
    case CardType::Mmc: return {2 + 9, 7 + 2 + 9, 4096};
    default: return {2 + 9, 7 + 2 + 10, 4096};
    }
}

// "8 MiB + 4 KiB", "2 GiB", "1000 bytes".
std::string sizeText(std::uint64_t bytes)
{
    // The units run from largest to smallest because each takes its share and leaves the remainder
    // to the next: 8392704 gives 8 MiB, then 4 KiB, then nothing for bytes.
    static const struct {
        std::uint64_t size;
        const char* name;
    } units[] = {{kGiB, "GiB"}, {kMiB, "MiB"}, {kKiB, "KiB"}, {1, "bytes"}};
    std::string s;
    for (const auto& u : units) {
        std::uint64_t n = bytes / u.size;
        bytes %= u.size;
        if (n == 0) continue;
        if (!s.empty()) s += " + ";
        s += std::to_string(n) + " " + u.name;
    }
    return s.empty() ? "0 bytes" : s;
}

std::string sizeAndText(std::uint64_t bytes) { return std::to_string(bytes) + " bytes (" + sizeText(bytes) + ")"; }

// Hands each access straight to the file, so a written block reaches it at once and not when the
// card's virtual programming time ends.
class FileStorage : public CardStorage {
public:
    explicit FileStorage(const std::string& path) : file_(BackingFile::open("card image", path)) {}
    std::uint64_t size() const override { return file_.size(); }
    void read(std::uint64_t offset, std::span<std::uint8_t> out) override { file_.read(offset, out.data(), out.size()); }
    void write(std::uint64_t offset, std::span<const std::uint8_t> in) override { file_.write(offset, in.data(), in.size()); }

private:
    BackingFile file_;
};

// The copies check no bounds. The caller keeps offset plus length within size(), as readBlock and
// writeBlock do before they get here.
class MemoryStorage : public CardStorage {
public:
    explicit MemoryStorage(std::uint64_t size) : data_(size) {}
    std::uint64_t size() const override { return data_.size(); }
    void read(std::uint64_t offset, std::span<std::uint8_t> out) override
    {
        std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
    }
    void write(std::uint64_t offset, std::span<const std::uint8_t> in) override
    {
        std::copy(in.begin(), in.end(), data_.begin() + static_cast<std::ptrdiff_t>(offset));
    }

private:
    std::vector<std::uint8_t> data_;
};

}  // namespace

std::span<const CardType> cardTypes()
{
    // Static, because the returned span only points at the array and has to stay valid after the
    // call.
    static constexpr CardType kTypes[] = {CardType::Sd1, CardType::Sd2, CardType::Sdhc, CardType::Mmc};
    return kTypes;
}

const char* cardTypeName(CardType t)
{
    switch (t) {
    case CardType::Sd1: return "sd1";
    case CardType::Sd2: return "sd2";
    case CardType::Sdhc: return "sdhc";
    case CardType::Mmc: return "mmc";
    }
    return "?";
}

const char* cardTypeTitle(CardType t)
{
    switch (t) {
    case CardType::Sd1: return "SD 1.x";
    case CardType::Sd2: return "SD 2.0 of standard capacity";
    case CardType::Sdhc: return "SDHC";
    case CardType::Mmc: return "MultiMediaCard";
    }
    return "?";
}

// These texts are fixed and not computed from sizeRule, so a change to the limits there has to be
// made here too.
const char* cardSizeRule(CardType t)
{
    switch (t) {
    case CardType::Sdhc: return "up to 32 GiB, a multiple of 512 KiB";
    case CardType::Mmc: return "up to 1 GiB, a multiple of 2^n x 2 KiB up to 2^n x 8 MiB";
    default: return "up to 2 GiB, a multiple of 2^n x 2 KiB up to 2^n x 8 MiB";
    }
}

// The match is exact and case-sensitive: "sdhc" is found, "SDHC" is not.
std::optional<CardType> cardTypeFromName(const std::string& name)
{
    for (CardType t : cardTypes())
        if (name == cardTypeName(t)) return t;
    return std::nullopt;
}

std::unique_ptr<CardStorage> CardStorage::file(const std::string& path) { return std::make_unique<FileStorage>(path); }
std::unique_ptr<CardStorage> CardStorage::memory(std::uint64_t size) { return std::make_unique<MemoryStorage>(size); }

// Tries the size first and returns nothing if the CSD can hold it. Otherwise it builds one
// sentence from the type's rule, the limit or step that is missed, and the neighbouring sizes.
std::optional<std::string> MemoryCard::refusal(CardType type, std::uint64_t size)
{
    const SizeRule rule = sizeRule(type);
    std::string why;
    switch (type) {
    case CardType::Sdhc:
        // Zero needs its own test, as it is a multiple of everything and would pass the other two.
        if (size != 0 && size % rule.smallest() == 0 && size <= rule.largest()) return std::nullopt;
        why = "the CSD of an SDHC card gives its size as (C_SIZE+1) x 512 KiB, here up to 32 GiB";
        break;
    case CardType::Mmc:
        if (geometry(size, 9)) return std::nullopt;
        why = "the CSD of a MultiMediaCard gives its size as (C_SIZE+1) x 2^(C_SIZE_MULT+2) x 2^READ_BL_LEN bytes, "
              "C_SIZE+1 at most 4096, C_SIZE_MULT 0 to 7, READ_BL_LEN here 9";
        break;
    default:
        if (geometry(size, 10)) return std::nullopt;
        why = std::string("the CSD of an SD card of standard capacity (") + cardTypeName(type) +
              ") gives its size as (C_SIZE+1) x 2^(C_SIZE_MULT+2) x 2^READ_BL_LEN bytes, "
              "C_SIZE+1 at most 4096, C_SIZE_MULT 0 to 7, READ_BL_LEN here 9 or 10";
        break;
    }
    // The part of the rule the size breaks, and the sizes that work on
    // either side of it.
    std::optional<std::uint64_t> below, above;
    // Outside the range only one neighbour exists, the limit itself, so just one of `below` and
    // `above` is set.
    if (size > rule.largest()) {
        why += ": at most " + sizeText(rule.largest());
        below = rule.largest();
    } else if (size < rule.smallest()) {
        why += ": at least " + sizeText(rule.smallest());
        above = rule.smallest();
    } else {
        // For 10000000 bytes the shift is 12 and the step 4096, which gives 9998336 below and
        // 10002432 above. Both can be described, since the range ends on a multiple of each step.
        unsigned shift = rule.shiftFor(size);
        std::uint64_t step = std::uint64_t{1} << shift;
        if (rule.minShift == rule.maxShift)
            why += ": a multiple of " + sizeText(step);
        else if (shift == rule.minShift)
            why += ", so that a size up to " + sizeText(rule.maxUnits << shift) + " is a multiple of " + sizeText(step);
        else
            why += ", so that a size above " + sizeText(rule.maxUnits << (shift - 1)) + " and up to " +
                   sizeText(rule.maxUnits << shift) + " is a multiple of " + sizeText(step);
        below = size / step * step;
        above = *below + step;
    }
    if (below && above)
        why += "; the nearest sizes that work are " + sizeAndText(*below) + " and " + sizeAndText(*above);
    else
        why += "; the nearest size that works is " + sizeAndText(below ? *below : *above);
    if ((type == CardType::Sd1 || type == CardType::Sd2) && size > rule.largest()) why += "; use sdhc above 2 GiB";
    return why;
}

MemoryCard::MemoryCard(Scheduler& sched, CardType type, std::unique_ptr<CardStorage> storage)
    : sched_(sched), type_(type), storage_(std::move(storage))
{
    // This check has to come before buildRegisters, which dereferences geometry's result and
    // subtracts 1 from a unit count without testing either. From here on `storage_` is used,
    // because `storage` has been moved from.
    if (auto why = refusal(type, storage_->size()))
        throw std::invalid_argument("a card image of " + std::to_string(storage_->size()) +
                                    " bytes cannot be a card of this type: " + *why);
    buildRegisters();
}

// Runs once, on registers that start as all zeros, so a field not set here reads as 0. The
// capacity in the CSD is the storage's size at this moment.
void MemoryCard::buildRegisters()
{
    std::uint64_t size = storage_->size();
    if (type_ == CardType::Mmc) {
        // CID: manufacturer, OEM, name (6 characters), revision, serial,
        // date (month, year - 1997).
        setField(cid_, 127, 120, 0x4B);
        setField(cid_, 111, 104, 0x56);
        setField(cid_, 103, 56, text("KVMMC1", 6));
        setField(cid_, 55, 48, 0x10);
        setField(cid_, 47, 16, 0x00C0FFEE);
        setField(cid_, 15, 8, (12u << 4) | ((2026 - 1997) & 0xF));
        // CSD structure 1.2, system specification 3.
        Geometry g = *geometry(size, 9);
        setField(csd_, 127, 126, 2);
        setField(csd_, 125, 122, 3);
        setField(csd_, 119, 112, 0x26);  // TAAC
        setField(csd_, 103, 96, 0x2A);   // TRAN_SPEED 20 MHz
        setField(csd_, 95, 84, 0x0F5);   // CCC
        setField(csd_, 83, 80, g.readBlLen);
        setField(csd_, 73, 62, g.cSize);
        setField(csd_, 61, 50, 0xFFF);   // supply currents
        setField(csd_, 49, 47, g.cSizeMult);
        setField(csd_, 28, 26, 2);       // R2W_FACTOR
        // The write block length in bits 25-22 takes the same value as the read block length in
        // bits 83-80.
        setField(csd_, 25, 22, g.readBlLen);
    }
    else {
        // CID: manufacturer, OEM, name (5 characters), revision, serial,
        // date (year - 2000, month).
        setField(cid_, 127, 120, 0x4B);
        setField(cid_, 119, 104, text("KV", 2));
        setField(cid_, 103, 64, text(type_ == CardType::Sdhc ? "KVSDH" : "KVSD ", 5));
        setField(cid_, 63, 56, 0x10);
        setField(cid_, 55, 24, 0x00C0FFEE);
        setField(cid_, 19, 8, ((2026u - 2000) << 4) | 12);
        setField(csd_, 103, 96, 0x32);   // TRAN_SPEED 25 MHz
        setField(csd_, 95, 84, 0x5B5);   // CCC
        setField(csd_, 46, 46, 1);       // ERASE_BLK_EN
        setField(csd_, 45, 39, 0x7F);    // SECTOR_SIZE
        setField(csd_, 28, 26, 2);       // R2W_FACTOR
        if (type_ == CardType::Sdhc) {
            // CSD structure 2.0: C_SIZE in units of 512 KiB, 512-byte blocks.
            setField(csd_, 127, 126, 1);
            setField(csd_, 119, 112, 0x0E);
            setField(csd_, 83, 80, 9);
            // Refusal has let through only nonzero multiples of 512 KiB, so the division is exact
            // and the subtraction cannot wrap: 4 GiB gives 8192 - 1 = 8191.
            setField(csd_, 69, 48, size / (512 * kKiB) - 1);
            setField(csd_, 25, 22, 9);
        }
        else {
            Geometry g = *geometry(size, 10);
            setField(csd_, 127, 126, 0);
            setField(csd_, 119, 112, 0x26);
            setField(csd_, 83, 80, g.readBlLen);
            setField(csd_, 79, 79, 1);   // READ_BL_PARTIAL
            setField(csd_, 73, 62, g.cSize);
            setField(csd_, 61, 50, 0xFFF);
            setField(csd_, 49, 47, g.cSizeMult);
            setField(csd_, 25, 22, g.readBlLen);
        }
    }
    sealRegister(cid_);
    sealRegister(csd_);
}

// Prg and Dis last only while the card is busy. Once the time is up, this reports the state that
// follows, without storing it; respond stores it when the next command comes.
MemoryCard::State MemoryCard::state() const
{
    if (!busy()) {
        if (state_ == State::Prg) return afterBusy_;
        if (state_ == State::Dis) return State::Stby;
    }
    return state_;
}

void MemoryCard::dropCommand(unsigned index, unsigned times)
{
    // The multiset holds one entry for each time still to come, so repeated calls add up and a
    // count of 0 changes nothing.
    for (unsigned i = 0; i < times; ++i) dropped_.insert(index);
}

void MemoryCard::corruptResponseCrc(unsigned index, unsigned times)
{
    for (unsigned i = 0; i < times; ++i) corrupted_.insert(index);
}

bool MemoryCard::poweredUp() const
{
    // The power-up time is compared afresh on each call, so setPowerUpTime also affects a power-up
    // already under way.
    return powerUpStart_ && sched_.now() - *powerUpStart_ >= powerUpTime_;
}

void MemoryCard::startPowerUp()
{
    // Only the first request sets the start. The host polls with the same command, and a restart
    // at each poll would keep the card from ever finishing.
    if (!powerUpStart_) powerUpStart_ = sched_.now();
}

std::uint32_t MemoryCard::ocr() const
{
    bool done = poweredUp();
    // An SDHC card finishes only for a host that announced high capacity
    // after CMD8.
    if (type_ == CardType::Sdhc && !(hcs_ && ifCond_)) done = false;
    // The voltage window is shown even while the card is powering up. A busy card answers
    // 0x00FF8000, a ready SDHC card 0xC0FF8000 and the other types, once ready, 0x80FF8000.
    std::uint32_t v = kOcrVoltages;
    if (done) v |= kOcrPoweredUp;
    if (done && type_ == CardType::Sdhc) v |= kOcrCcs;
    return v;
}

void MemoryCard::becomeBusy(Picos duration)
{
    // An injected duration replaces the normal one for every later busy period, until stayBusy(0)
    // clears it.
    if (stuckBusy_ != 0) duration = stuckBusy_;
    // Comparing with the time left before kNever, instead of adding first, keeps a huge duration
    // from overflowing. The max below means that a new period never shortens one already running.
    Picos until = duration >= kNever - sched_.now() ? kNever : sched_.now() + duration;
    busyUntil_ = std::max(busyUntil_, until);
}

// Reading clears the pending errors, so each is reported once. The state is the one held at the
// call, which is why respond builds its answer before it changes state_: R1 then shows the state
// in which the command arrived.
std::uint32_t MemoryCard::status()
{
    std::uint32_t s = pendingStatus_ | (stateCode(state()) << kStateShift);
    if (!busy()) s |= kReadyForData;
    if (appCmd_) s |= kAppCmd;
    pendingStatus_ = 0;
    return s;
}

MemoryCard::Response MemoryCard::r48(unsigned index, std::uint32_t payload) const
{
    // The mask leaves the top two bits of the first byte 0, the start bit and the card-to-host
    // transmission bit. The CRC covers the five bytes before it, and the final 1 is the end bit.
    Response r;
    r.bits = {static_cast<std::uint8_t>(index & 0x3F), static_cast<std::uint8_t>(payload >> 24),
              static_cast<std::uint8_t>(payload >> 16), static_cast<std::uint8_t>(payload >> 8),
              static_cast<std::uint8_t>(payload)};
    r.bits.push_back(static_cast<std::uint8_t>((crc7(r.bits) << 1) | 1));
    return r;
}

MemoryCard::Response MemoryCard::r1(unsigned index) { return r48(index, status()); }

// Gives 17 bytes, the all-ones index byte and the 16 register bytes. No CRC is added, because
// sealRegister has already put it in the last byte.
MemoryCard::Response MemoryCard::r2(const std::uint32_t (&reg)[4]) const
{
    Response r;
    r.bits.push_back(0x3F);
    for (std::uint32_t w : reg)
        for (int shift = 24; shift >= 0; shift -= 8) r.bits.push_back(static_cast<std::uint8_t>(w >> shift));
    return r;
}

// R3: the OCR between the reserved all-ones index and CRC fields.
MemoryCard::Response MemoryCard::r3() const
{
    std::uint32_t v = ocr();
    return Response{{0x3F, static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                     static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v), 0xFF}};
}

// Opens a transfer at the address argument: false (with the error for the
// next status) when the address is not one the card can start at.
bool MemoryCard::seek(std::uint32_t arg)
{
    // Widened before the multiplication, since an SDHC block number can reach past 32 bits of
    // bytes: block 0x800000 starts at 4 GiB.
    std::uint64_t start = type_ == CardType::Sdhc ? std::uint64_t{arg} * 512 : arg;
    // CMD16 can set other lengths on a byte-addressed card, but a transfer opens only at 512. The
    // first check that fails is the one reported, and position_ then stays as it was.
    if (blockLength_ != 512) {
        pendingStatus_ |= kBlockLenError;
        return false;
    }
    if (start >= storage_->size()) {
        pendingStatus_ |= kOutOfRange;
        return false;
    }
    if (start % blockLength_ != 0) {
        pendingStatus_ |= kAddressError;
        return false;
    }
    position_ = start;
    return true;
}

std::optional<MemoryCard::Response> MemoryCard::command(unsigned index, std::uint32_t arg)
{
    // Recorded before the faults apply, so that the log also shows commands the card ignored.
    received_.push_back({index, arg});
    if (auto it = dropped_.find(index); it != dropped_.end()) {
        // Erasing by iterator uses up one injected drop; erasing by value would remove them all.
        // The command never reaches respond, so the state does not change, and the host sees the
        // CRC error in the next status.
        dropped_.erase(it);
        pendingStatus_ |= kComCrcError;
        return std::nullopt;
    }
    std::optional<Response> r = respond(index, arg);
    if (r) {
        // An entry is used up only when there is an answer to spoil. The card has carried out the
        // command by then, so a host that sends it again may find the card in a new state.
        if (auto it = corrupted_.find(index); it != corrupted_.end()) {
            corrupted_.erase(it);
            r->bits.back() ^= 0x02;  // the CRC's last bit
        }
    }
    return r;
}

std::optional<MemoryCard::Response> MemoryCard::respond(unsigned index, std::uint32_t arg)
{
    // Stored first, so that the checks below see tran or stby as soon as the busy time is over,
    // and Prg or Dis only while it still runs.
    state_ = state();  // a programming that has ended
    // Not even CMD0 gets past this point, so an inactive card stays silent for as long as the
    // object lives.
    if (state_ == State::Inactive) return std::nullopt;
    const bool sd = type_ != CardType::Mmc;
    const bool app = appCmd_;
    // Cleared before anything else is decided, so CMD55 affects just the one command after it. An
    // index other than 6 or 41 is then handled as the plain command.
    appCmd_ = false;
    auto illegal = [this]() -> std::optional<Response> {
        pendingStatus_ |= kIllegalCommand;
        return std::nullopt;
    };

    if (app && sd && (index == 6 || index == 41)) {
        if (index == 41) {
            if (state_ != State::Idle) return illegal();
            // A zero voltage field only asks for the OCR: it neither starts the power-up nor
            // changes hcs_.
            if ((arg & 0x00FFFFFF) != 0) {
                if ((arg & kOcrVoltages) == 0) {
                    state_ = State::Inactive;
                    return std::nullopt;
                }
                // Set before r3 builds the answer, because ocr() needs it to decide whether an
                // SDHC card may report that it is ready.
                hcs_ = (arg & kHcs) != 0;
                startPowerUp();
            }
            Response r = r3();
            if (ocr() & kOcrPoweredUp) state_ = State::Ready;
            return r;
        }
        if (state_ != State::Tran) return illegal();
        unsigned width = arg & 3;
        if (width != 0 && width != 2) {
            // Raised before r1 so that this same answer carries it; the bus width stays as it was.
            pendingStatus_ |= kError;
            return r1(index);
        }
        Response r = r1(index);
        busWidth_ = width == 2 ? 4 : 1;
        return r;
    }

    switch (index) {
    case 0:
        state_ = State::Idle;
        rca_ = 0;
        busWidth_ = 1;
        blockLength_ = 512;
        ifCond_ = hcs_ = false;
        // The next ACMD41 or CMD1 has to wait the whole power-up time again, and an SDHC card also
        // needs a new CMD8, since ifCond_ is cleared above.
        powerUpStart_.reset();
        readStarved_ = false;
        return std::nullopt;
    case 1:
        if (sd || state_ != State::Idle) return illegal();
        if ((arg & kOcrVoltages) == 0 && (arg & 0x00FFFFFF) != 0) {
            state_ = State::Inactive;
            return std::nullopt;
        }
        startPowerUp();
        {
            Response r = r3();
            if (ocr() & kOcrPoweredUp) state_ = State::Ready;
            return r;
        }
    case 2:
        if (state_ != State::Ready) return illegal();
        state_ = State::Ident;
        return r2(cid_);
    case 3:
        if (sd) {
            if (state_ != State::Ident && state_ != State::Stby) return illegal();
            rca_ = kSdRca;
            // Read before the move to stby, so R6 shows the state the command found. From ident
            // with no errors the status is 0x500, and the payload becomes 0x45670500.
            std::uint32_t s = status();
            state_ = State::Stby;
            // R6: the new address, then status bits 23, 22, 19 and 12-0.
            std::uint32_t compressed = ((s >> 8) & 0x8000) | ((s >> 8) & 0x4000) | ((s >> 6) & 0x2000) | (s & 0x1FFF);
            return r48(index, (std::uint32_t{rca_} << 16) | compressed);
        }
        // Address 0 is refused because CMD7 uses it to deselect every card.
        if (state_ != State::Ident || (arg >> 16) == 0) return illegal();
        {
            Response r = r1(index);
            rca_ = static_cast<std::uint16_t>(arg >> 16);
            state_ = State::Stby;
            return r;
        }
    case 7:
        // CMD7 works as a toggle by address. A match takes stby to tran, or brings a card still
        // programming from dis back to prg; any other address sends tran to stby and prg to dis,
        // where programming goes on unselected.
        if (state_ == State::Stby || state_ == State::Tran || state_ == State::Prg || state_ == State::Dis) {
            if (rca_ != 0 && addressed(arg)) {
                Response r = r1(index);
                if (state_ == State::Stby) state_ = State::Tran;
                else if (state_ == State::Dis) state_ = State::Prg, afterBusy_ = State::Tran;
                return r;
            }
            // Another card selected: this one leaves without answering.
            if (state_ == State::Tran) state_ = State::Stby;
            else if (state_ == State::Prg) state_ = State::Dis;
            return std::nullopt;
        }
        return illegal();
    case 8:
        if (!sd || type_ == CardType::Sd1 || state_ != State::Idle) return illegal();
        if (((arg >> 8) & 0xF) != 1) return std::nullopt;  // a voltage the card does not take
        // Noted for ocr(): without it an SDHC card stays busy however long the host polls. The
        // answer echoes the low 12 bits, so 0x1AA comes back as 0x1AA.
        ifCond_ = true;
        return r48(index, arg & 0xFFF);
    case 9:
    case 10:
        if (state_ != State::Stby) return illegal();
        // A command for another address is not an error: the card stays silent and sets no status
        // bit.
        if (!addressed(arg)) return std::nullopt;
        return r2(index == 9 ? csd_ : cid_);
    case 12:
        if (state_ == State::Data) {
            Response r = r1(index);
            state_ = State::Tran;
            readStarved_ = false;
            return r;
        }
        if (state_ == State::Rcv) {
            Response r = r1(index);
            state_ = State::Prg;
            afterBusy_ = State::Tran;
            // Counted from now, and becomeBusy keeps the later end: a CMD12 right after a block
            // ends 200 us from now, not 300.
            becomeBusy(kStopTime);
            return r;
        }
        return illegal();
    case 13:
        if (state_ == State::Idle || state_ == State::Ready || state_ == State::Ident) return illegal();
        if (!addressed(arg)) return std::nullopt;
        // Only a CMD13 that is legal and addressed to this card uses up one of the held-back
        // polls.
        if (notReadyPolls_ > 0) {
            notReadyPolls_--;
            return r48(index, status() & ~kReadyForData);
        }
        return r1(index);
    case 16:
        if (state_ != State::Tran) return illegal();
        if (type_ != CardType::Sdhc) {
            // csd_[1] holds bits 95-64, so READ_BL_LEN at 83-80 is found 16 bits up. With a value
            // of 10, lengths from 1 to 1024 are accepted. An SDHC card answers without error but
            // keeps 512.
            unsigned readBlLen = (csd_[1] >> 16) & 0xF;
            if (arg == 0 || arg > (1u << readBlLen)) pendingStatus_ |= kBlockLenError;
            else blockLength_ = arg;
        }
        return r1(index);
    case 18:
    case 25:
        if (state_ != State::Tran) return illegal();
        {
            // Seek runs before r1 so that an address error shows in this answer. After such an
            // error the card stays in tran with no transfer open, and a CMD12 would then be
            // illegal.
            bool ok = seek(arg);
            Response r = r1(index);
            if (ok) {
                state_ = index == 18 ? State::Data : State::Rcv;
                readStarved_ = false;
                if (index == 18 && dataTimeouts_ > 0) {
                    dataTimeouts_--;
                    readStarved_ = true;
                }
            }
            return r;
        }
    case 55:
        if (!sd) return illegal();
        if (state_ == State::Ready || state_ == State::Ident) return illegal();
        // In idle rca_ is 0, so the CMD55 that precedes ACMD41 has to carry address 0.
        if (!addressed(arg)) return std::nullopt;
        // Set before r1, so that the answer to CMD55 itself already shows the APP_CMD bit.
        appCmd_ = true;
        return r1(index);
    default:
        return illegal();
    }
}

std::uint64_t MemoryCard::blocksToSend() const
{
    if (state() != State::Data || readStarved_ || position_ >= storage_->size()) return 0;
    // Counts whole blocks only: with 1024 bytes left and a length of 512 the result is 2.
    return (storage_->size() - position_) / blockLength_;
}

bool MemoryCard::readBlock(std::span<std::uint8_t> out)
{
    if (state() != State::Data || readStarved_) return false;
    if (position_ + out.size() > storage_->size()) {
        pendingStatus_ |= kOutOfRange;
        // Keeps the read silent until CMD12, so the error is raised once and not again at each
        // further call. The state stays data.
        readStarved_ = true;
        return false;
    }
    storage_->read(position_, out);
    // Moved only after the storage call, so if that throws, the position still points at the same
    // block.
    position_ += out.size();
    return true;
}

bool MemoryCard::writeBlock(std::span<const std::uint8_t> in)
{
    if (state() != State::Rcv) return false;
    if (position_ + in.size() > storage_->size()) {
        // The write stays open in rcv, with nothing stored and no busy time added; the host learns
        // of it from the next status, such as the answer to CMD12.
        pendingStatus_ |= kOutOfRange;
        return false;
    }
    storage_->write(position_, in);
    position_ += in.size();
    // The busy time runs from this block's arrival and does not add up: two blocks taken at the
    // same moment both end 100 us later.
    becomeBusy(kProgramTime);
    return true;
}

}  // namespace kv32
