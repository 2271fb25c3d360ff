#include "board/terminal.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kv32 {

namespace {

// Level of bit `bit` of a character's frame: start bit, 8 data bits from the
// lowest, stop bit.
bool frameBit(std::uint8_t byte, int bit)
{
    if (bit <= 0) return false;
    if (bit <= 8) return (byte >> (bit - 1)) & 1;
    return true;
}

constexpr double kSampleOffsets[3] = {-Terminal::kSampleSpread, 0.0, Terminal::kSampleSpread};

}  // namespace

Terminal::Sampled Terminal::sample(std::uint8_t sent, double senderRate, double receiverRate)
{
    if (senderRate <= 0 || receiverRate <= 0) return {sent, false};
    // One receiver bit time in sender bit times.
    double r = senderRate / receiverRate;
    Sampled s{0, false};
    for (int k = 0; k < 10; ++k) {
        int high = 0;
        for (double d : kSampleOffsets) {
            int bit = static_cast<int>(std::floor((k + 0.5 + d) * r));
            high += bit >= 10 || frameBit(sent, bit);  // idle after the stop bit
        }
        if (k == 0 && high != 0) s.framingError = true;
        if (k == 9 && high != 3) s.framingError = true;
        if (k >= 1 && k <= 8 && high >= 2) s.byte |= static_cast<std::uint8_t>(1u << (k - 1));
    }
    return s;
}

Terminal::Terminal(Scheduler& sched, Dbgu& dbgu) : sched_(sched), dbgu_(dbgu)
{
    dbgu_.setTxSink([this](std::uint8_t byte, double rate) { fromBoard(byte, rate); });
}

// ---------------------------------------------------------------- receiving

void Terminal::fromBoard(std::uint8_t byte, double rate)
{
    // Called when the character's stop bit has left.
    Picos now = sched_.now();
    double bit = 1e12 / rate;
    Picos start = now - std::min<Picos>(now, static_cast<Picos>(std::llround(10 * bit)));
    double ratio = rate / bitRate_;
    if (frames_.empty() && scanFrom_ <= start && ratio >= kSlowestIntact && ratio <= kFastestIntact) {
        // The receiver is idle and in step: the character comes through.
        known_ = scanFrom_ = now;
        show(byte, false, rate);
        return;
    }
    frames_.push_back({start, bit, byte, rate});
    known_ = std::max(known_, now);
    receiveKnown();
}

bool Terminal::lineAt(Picos t) const
{
    for (const Frame& f : frames_) {
        if (t < f.start) return true;  // idle before this character
        double x = static_cast<double>(t - f.start) / f.bit;
        if (x < 10) return frameBit(f.byte, static_cast<int>(x));
    }
    return true;
}

// The first falling edge at or after scanFrom_, and the character it lies in.
std::optional<std::size_t> Terminal::nextStartEdge(Picos& edge) const
{
    for (std::size_t n = 0; n < frames_.size(); ++n) {
        const Frame& f = frames_[n];
        for (int i = 0; i < 10; ++i) {
            // The line is high before every start bit (stop bit or idle).
            bool before = i == 0 || frameBit(f.byte, i - 1);
            if (!before || frameBit(f.byte, i)) continue;
            Picos t = f.start + static_cast<Picos>(std::llround(i * f.bit));
            if (t >= scanFrom_) {
                edge = t;
                return n;
            }
        }
    }
    return std::nullopt;
}

void Terminal::receiveKnown()
{
    const double tr = 1e12 / bitRate_;
    for (;;) {
        Picos edge = 0;
        auto in = nextStartEdge(edge);
        if (!in) {
            frames_.clear();
            return;
        }
        double rate = frames_[*in].rate;
        Picos last = edge + static_cast<Picos>(std::llround((9.5 + kSampleSpread) * tr));
        if (last > known_) {
            armCheck(last);
            return;
        }
        std::uint8_t byte = 0;
        bool framingError = false;
        for (int k = 0; k < 10; ++k) {
            int high = 0;
            for (double d : kSampleOffsets) high += lineAt(edge + static_cast<Picos>(std::llround((k + 0.5 + d) * tr)));
            if (k == 0 && high != 0) framingError = true;
            if (k == 9 && high != 3) framingError = true;
            if (k >= 1 && k <= 8 && high >= 2) byte |= static_cast<std::uint8_t>(1u << (k - 1));
        }
        scanFrom_ = last;
        while (!frames_.empty() && frames_.front().start + static_cast<Picos>(std::llround(10 * frames_.front().bit)) <= scanFrom_)
            frames_.pop_front();
        show(byte, framingError, rate);
    }
}

// The receiver needs the line up to `needed`. A character still under way on
// the line is delivered when its stop bit has left, so once a character time
// has passed after `needed` without one, the line was idle up to `needed`.
void Terminal::armCheck(Picos needed)
{
    Picos charTime = dbgu_.characterTime();
    Picos at = charTime == kNever ? needed : needed + charTime;
    sched_.cancel(checkEvent_);
    checkEvent_ = sched_.at(std::max(at, sched_.now()), [this] {
        checkEvent_ = 0;
        Picos ct = dbgu_.characterTime();
        Picos now = sched_.now();
        known_ = std::max(known_, ct == kNever || ct > now ? now : now - ct);
        receiveKnown();
    });
}

void Terminal::show(std::uint8_t byte, bool framingError, double rate)
{
    transcript_.push_back(static_cast<char>(byte));
    log_.push_back({sched_.now(), byte, framingError});
    if (framingError) {
        ++framingErrors_;
        if (onFramingError_) onFramingError_(byte, rate);
    }
    if (output_) output_(byte);
    if (onReceive_) onReceive_();
}

void Terminal::setBitRate(double r)
{
    if (!(r >= kMinBitRate && r <= kMaxBitRate)) throw std::out_of_range("the terminal's bit rate must be 50 to 100000000 bit/s");
    bitRate_ = r;
}

// ---------------------------------------------------------------- typing

void Terminal::type(std::string_view bytes, Picos at)
{
    for (char c : bytes) queue_.push_back({at, static_cast<std::uint8_t>(c)});
    if (!busy_) sendNext();
}

void Terminal::sendNext()
{
    if (queue_.empty()) {
        busy_ = false;
        return;
    }
    busy_ = true;
    Picos charTime = picosFromSeconds(10.0 / bitRate_);
    Picos start = std::max(queue_.front().at, sched_.now());
    sched_.cancel(event_);
    event_ = sched_.at(start + charTime, [this, charTime] {
        // Hold the byte while the board has not read the previous one, or
        // has not switched its receiver on yet.
        if (dbgu_.receiveHoldingFull() || !dbgu_.receiverEnabled()) {
            event_ = sched_.after(charTime, [this] { sendNext(); });
            return;
        }
        std::uint8_t b = queue_.front().byte;
        queue_.pop_front();
        Sampled s = sample(b, bitRate_, dbgu_.bitRate());
        if (s.framingError) {
            ++typedFramingErrors_;
            dbgu_.receiveFramingError(s.byte);
        } else {
            dbgu_.receive(s.byte);
        }
        sendNext();
    });
}

}  // namespace kv32
