// The terminal on the far end of the debug serial line.
//
// It receives what the board sends (kept as a transcript with virtual time
// stamps and passed to an output, normally standard output) and types bytes
// to the board: each byte takes one character time at the terminal's bit rate
// on the line, and the next one waits until the board has read the previous
// one (and until its receiver is on), so typed text is never lost to an
// overrun or to a port not yet set up.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dbgu.hpp"
#include "scheduler.hpp"

namespace kv32 {

class Terminal {
public:
    static constexpr double kDefaultBitRate = 115200;

    struct Received {
        Picos time;
        std::uint8_t byte;
    };

    Terminal(Scheduler& sched, Dbgu& dbgu);

    // Where received text goes as it arrives (e.g. standard output).
    void setOutput(std::function<void(std::uint8_t)> out) { output_ = std::move(out); }
    // Called after each received byte (the board uses it to re-check waits).
    void setOnReceive(std::function<void()> f) { onReceive_ = std::move(f); }

    // Queues bytes to type, starting no earlier than `at`.
    void type(std::string_view bytes, Picos at);
    void type(std::string_view bytes) { type(bytes, sched_.now()); }
    bool typing() const { return !queue_.empty() || busy_; }

    const std::string& transcript() const { return transcript_; }
    const std::vector<Received>& log() const { return log_; }
    // Text received since `from` (an index into the transcript).
    std::string since(std::size_t from) const { return transcript_.substr(from); }
    void clearTranscript() { transcript_.clear(); log_.clear(); }

    double bitRate() const { return bitRate_; }
    void setBitRate(double r) { bitRate_ = r; }

private:
    void fromBoard(std::uint8_t byte, double rate);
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
    std::string transcript_;
    std::vector<Received> log_;
    std::deque<Pending> queue_;
    bool busy_ = false;
    Scheduler::EventId event_ = 0;
};

}  // namespace kv32
