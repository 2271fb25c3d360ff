// The terminal on the far end of the debug serial line.
//
// It receives what the board sends (kept as a transcript with virtual time
// stamps and passed to an output, normally standard output) and types bytes
// to the board: each byte takes one character time at the terminal's bit rate
// on the line, and the next one waits until the board has read the previous
// one (and until its receiver is on), so typed text is never lost to an
// overrun or to a port not yet set up.
//
// Both directions are 8 data bits, no parity, 1 stop bit, and each receiver
// samples the other side's line at its own bit rate (the terminal at
// bitRate(), the board at the port's bitRate()). We choose this receiver: it
// waits for a falling edge, then takes three samples per bit, at the bit's
// middle and kSampleSpread of a bit before and after it (a 16x receiver's
// middle ticks with one tick of start-edge uncertainty); a data bit is the
// majority of its samples, and a character whose start samples are not all
// low or whose stop samples are not all high has a framing error. After the
// last stop sample it looks for the next falling edge.
//
// Board to terminal: the terminal follows the port's line as it really is,
// character after character, so a receiver that misses a stop bit loses step
// and reads the following characters from the middle of their frames, as a
// real terminal does. Characters sent back to back come through intact
// exactly when the port's rate is within -4.56 % and +4.49 % of the
// terminal's (about 4.5 % either way, kSlowestIntact and kFastestIntact);
// such characters are shown the moment their stop bit ends. Beyond that the
// transcript shows what the receiver read, including its garbage and extra
// characters, each when its last sample lies in the part of the line already
// known (up to a couple of character times late).
//
// Terminal to board: typed characters are sampled one by one (sample()), the
// line idle after each, and reach the port garbled and with its framing-error
// flag when the rates differ too much. A side whose rate is 0 (no baud clock)
// is not sampled.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chip/dbgu.hpp"
#include "engine/scheduler.hpp"

namespace kv32 {

class Terminal {
public:
    static constexpr double kDefaultBitRate = 115200;
    // The rates the terminal can be set to: from the slowest telegraph rate up
    // to well beyond what the debug port can produce, with a bit of at least
    // 10 000 ps, so that its samples stay apart on the picosecond clock.
    static constexpr double kMinBitRate = 50;
    static constexpr double kMaxBitRate = 100'000'000;
    static constexpr double kSampleSpread = 0.07;  // of a bit, either side of its middle
    // Sender rate / receiver rate between which back-to-back characters come
    // through intact: the first stop sample must lie after data bit 7, the
    // last one before the next start bit.
    static constexpr double kSlowestIntact = 9.0 / (9.5 - kSampleSpread);
    static constexpr double kFastestIntact = 10.0 / (9.5 + kSampleSpread);

    struct Received {
        Picos time;
        std::uint8_t byte;          // as the terminal read it
        bool framingError = false;
    };

    // What a receiver at receiverRate reads from one character sent at
    // senderRate (bits per second), the line idle before and after it.
    struct Sampled {
        std::uint8_t byte;
        bool framingError;
    };
    static Sampled sample(std::uint8_t sent, double senderRate, double receiverRate);

    Terminal(Scheduler& sched, Dbgu& dbgu);

    // Where received text goes as it arrives (e.g. standard output).
    void setOutput(std::function<void(std::uint8_t)> out) { output_ = std::move(out); }
    // Called after each received byte (the board uses it to re-check waits).
    void setOnReceive(std::function<void()> f) { onReceive_ = std::move(f); }
    // Called for each received character with a framing error, with what the
    // terminal read and the rate the port was sending at.
    using FramingErrorHandler = std::function<void(std::uint8_t shown, double senderRate)>;
    void setOnFramingError(FramingErrorHandler f) { onFramingError_ = std::move(f); }

    // Queues bytes to type, starting no earlier than `at`.
    void type(std::string_view bytes, Picos at);
    void type(std::string_view bytes) { type(bytes, sched_.now()); }
    bool typing() const { return !queue_.empty() || busy_; }

    const std::string& transcript() const { return transcript_; }
    const std::vector<Received>& log() const { return log_; }
    // Text received since `from` (an index into the transcript).
    std::string since(std::size_t from) const { return transcript_.substr(from); }
    void clearTranscript() { transcript_.clear(); log_.clear(); }

    // Received characters with a framing error, and typed characters that
    // reached the board with one.
    std::size_t framingErrors() const { return framingErrors_; }
    std::size_t typedFramingErrors() const { return typedFramingErrors_; }

    double bitRate() const { return bitRate_; }
    // Throws std::out_of_range outside kMinBitRate to kMaxBitRate.
    void setBitRate(double r);

private:
    // One character on the port's line.
    struct Frame {
        Picos start;
        double bit;   // picoseconds per bit
        std::uint8_t byte;
        double rate;
    };

    void fromBoard(std::uint8_t byte, double rate);
    bool lineAt(Picos t) const;
    std::optional<std::size_t> nextStartEdge(Picos& edge) const;
    void receiveKnown();
    void armCheck(Picos needed);
    void show(std::uint8_t byte, bool framingError, double rate);
    void sendNext();

    struct Pending {
        Picos at;
        std::uint8_t byte;
    };

    Scheduler& sched_;
    Dbgu& dbgu_;
    double bitRate_ = kDefaultBitRate;
    std::function<void(std::uint8_t)> output_;
    std::function<void()> onReceive_;
    FramingErrorHandler onFramingError_;
    std::string transcript_;
    std::vector<Received> log_;
    std::size_t framingErrors_ = 0;
    std::size_t typedFramingErrors_ = 0;

    // Receiving: the characters of the line the receiver has not passed yet,
    // how far the line is known, and where the receiver looks for the next
    // start edge.
    std::deque<Frame> frames_;
    Picos known_ = 0;
    Picos scanFrom_ = 0;
    Scheduler::EventId checkEvent_ = 0;

    // Typing.
    std::deque<Pending> queue_;
    bool busy_ = false;
    Scheduler::EventId event_ = 0;
};

}  // namespace kv32
