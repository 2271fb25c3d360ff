/*
 * Typed bytes wait in a queue that one scheduler event at a time drains into the board, while
 * bytes from the board are recorded and passed on at once.
 */
#include "terminal.hpp"

namespace kv32 {

Terminal::Terminal(Scheduler& sched, Dbgu& dbgu) : sched_(sched), dbgu_(dbgu)
{
    dbgu_.setTxSink([this](std::uint8_t byte, double rate) { fromBoard(byte, rate); });
}

void Terminal::fromBoard(std::uint8_t byte, double)
{
    transcript_.push_back(static_cast<char>(byte));
    log_.push_back({sched_.now(), byte});
    if (output_) output_(byte);
    if (onReceive_) onReceive_();
}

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
    // Ten bits a character: at 115200 bit/s that is about 86.8 microseconds.
    Picos charTime = picosFromSeconds(10.0 / bitRate_);
    Picos start = std::max(queue_.front().at, sched_.now());
    sched_.cancel(event_);
    event_ = sched_.at(start + charTime, [this, charTime] {
        // Hold the byte while the board has not read the previous one, or
        // has not switched its receiver on yet.
        if (dbgu_.receiveHoldingFull() || !dbgu_.receiverEnabled()) {
            // The byte stays at the front; sendNext adds its own character time, so the next check
            // comes two character times later.
            event_ = sched_.after(charTime, [this] { sendNext(); });
            return;
        }
        std::uint8_t b = queue_.front().byte;
        queue_.pop_front();
        dbgu_.receive(b);
        sendNext();
    });
}

}  // namespace kv32
