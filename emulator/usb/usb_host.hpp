// A full-speed USB host on the emulated board's device port.
//
// It drives the port by transactions in virtual time: SETUP, IN and OUT with
// their ACK, NAK, STALL or missing answers, DATA0/DATA1 toggles per endpoint,
// start-of-frame every 1 ms while the bus runs, bus reset, suspend (the host
// stops the frames; the port notices after 3 ms of idle bus) and resume.
// A NAKed transaction is tried again a few times within the frame and then
// once a frame; a transaction without answer counts as an error, and three in
// a row end the transfer with a time-out. After a stalled control transfer the
// next SETUP waits 10 ms, the time a host controller driver takes to recover
// the halted pipe.
//
// Enumeration follows what a typical operating system does: 100 ms after the
// device appears, a bus reset, GET_DESCRIPTOR of the device (64 bytes asked,
// endpoint 0 taken as 64 bytes wide, so the device's first short packet ends
// it), a second reset, SET_ADDRESS, the whole device descriptor, the device
// qualifier (USB 2.0 devices), the configuration descriptor (9 bytes, then its
// total length), the string language table and the strings the device names,
// SET_CONFIGURATION of the first configuration. A step that gets no answer is tried again after a new
// reset, up to three times, as hosts do.
//
// All operations are asynchronous (they end with a callback while the board
// runs); the *Sync forms run the board until the operation has ended.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chip/udp.hpp"
#include "engine/scheduler.hpp"

namespace kv32 {

class Board;

struct SetupPacket {
    std::uint8_t bmRequestType = 0;
    std::uint8_t bRequest = 0;
    std::uint16_t wValue = 0;
    std::uint16_t wIndex = 0;
    std::uint16_t wLength = 0;

    bool deviceToHost() const { return (bmRequestType & 0x80) != 0; }
    void bytes(std::uint8_t (&out)[8]) const;

    static SetupPacket getDescriptor(std::uint8_t type, std::uint8_t index, std::uint16_t length, std::uint16_t langId = 0);
    static SetupPacket setAddress(std::uint8_t address);
    static SetupPacket setConfiguration(std::uint8_t value);
    static SetupPacket getStatus(std::uint8_t recipient, std::uint16_t index);
    static SetupPacket feature(bool set, std::uint8_t recipient, std::uint16_t selector, std::uint16_t index);
};

enum class UsbStatus { Ok, Stall, Timeout, Detached };
const char* usbStatusName(UsbStatus s);

struct ControlResult {
    UsbStatus status = UsbStatus::Timeout;
    std::vector<std::uint8_t> data;
    std::string stage;  // "setup", "data" or "status": where a failed transfer ended
};

struct DataResult {
    UsbStatus status = UsbStatus::Timeout;
    std::vector<std::uint8_t> data;  // IN: bytes received
    std::size_t transferred = 0;     // OUT: bytes acknowledged
    std::size_t packets = 0;
};

struct Enumeration {
    bool configured = false;
    std::string failure;                         // why it stopped, when not configured
    std::uint8_t address = 0;
    std::vector<std::uint8_t> deviceDescriptor;  // as read (18 bytes)
    std::vector<std::uint8_t> configuration;     // the whole configuration block
    struct StringRead {
        std::uint8_t index;
        UsbStatus status;
        std::string text;  // UTF-16LE decoded to ASCII where possible
    };
    std::vector<StringRead> strings;
    std::vector<std::string> stalled;  // requests the device stalled, as "GET_DESCRIPTOR(string 0)"
    unsigned resets = 0;

    // The stable text form the command line prints.
    std::string report() const;
};

class UsbHost {
public:
    explicit UsbHost(Board& board);
    ~UsbHost();
    UsbHost(const UsbHost&) = delete;
    UsbHost& operator=(const UsbHost&) = delete;

    // The port the host talks to, and the board it belongs to.
    Udp& port() { return port_; }
    Board& board() { return board_; }

    // Enumerates the device whenever it appears on the bus (and again after a
    // detach and re-attach); `done` is called after each enumeration.
    void autoEnumerate(std::function<void(const Enumeration&)> done);

    // ---- asynchronous operations
    void reset(std::function<void()> done);
    void control(const SetupPacket& s, std::vector<std::uint8_t> out, std::function<void(const ControlResult&)> done);
    // IN transfer: packets until a short one or `maxLength` bytes.
    void in(unsigned ep, std::size_t maxLength, std::function<void(const DataResult&)> done);
    // Interrupt IN transfer: as in(), but a NAKed poll is repeated only once
    // every `intervalFrames` frames, as the endpoint's bInterval asks.
    void interruptIn(unsigned ep, std::size_t maxLength, unsigned intervalFrames, std::function<void(const DataResult&)> done);
    // OUT transfer: packets of the endpoint's size, a zero-length one at the
    // end when `zeroLengthPacket` and the length is a multiple of it.
    void out(unsigned ep, std::vector<std::uint8_t> data, bool zeroLengthPacket, std::function<void(const DataResult&)> done);
    void enumerate(std::function<void(const Enumeration&)> done);
    void suspend();
    void resume();

    // The transfer that control(), in() or out() started last. cancel() ends
    // it where it stands, without its callback, as a host controller driver
    // unlinks a request (a bulk IN held for data that never comes, say).
    class Pending {
    public:
        void cancel();
        bool active() const;

    private:
        friend class UsbHost;
        std::weak_ptr<void> transfer_;
    };
    Pending lastStarted() const;

    // ---- synchronous forms: run the board until the operation ends (or the
    // timeout passes: the result is then a time-out).
    ControlResult controlSync(const SetupPacket& s, std::vector<std::uint8_t> out = {}, Picos timeout = kPicosPerSecond);
    DataResult inSync(unsigned ep, std::size_t maxLength, Picos timeout = kPicosPerSecond);
    DataResult interruptInSync(unsigned ep, std::size_t maxLength, unsigned intervalFrames, Picos timeout = kPicosPerSecond);
    DataResult outSync(unsigned ep, std::vector<std::uint8_t> data, bool zeroLengthPacket = false, Picos timeout = kPicosPerSecond);
    Enumeration enumerateSync(Picos timeout = 5 * kPicosPerSecond);
    void resetSync();

    // Single transactions, for tests that look at one packet.
    Handshake setupTransaction(const SetupPacket& s);
    Handshake outTransaction(unsigned ep, const std::vector<std::uint8_t>& data);
    Udp::InResult inTransaction(unsigned ep);

    // How long the status stage of a control transfer waits, in virtual
    // time, after the SETUP or the last data packet before its first token,
    // as a busy host may; the device's completion of the request (the
    // configuration hook after SET_CONFIGURATION, say) waits with it. Asked
    // with the request when the transfer starts; unset (the start-up value)
    // or 0 goes on at once.
    std::function<Picos(const SetupPacket&)> statusStageHold;

    // Endpoint state kept by the host.
    void setAddress(std::uint8_t a) { address_ = a; }
    std::uint8_t address() const { return address_; }
    void setMaxPacket(unsigned ep, unsigned size) { maxPacket_[ep & 15] = size; }
    unsigned maxPacket(unsigned ep) const { return maxPacket_[ep & 15]; }
    void resetToggles();
    // Both toggles of one endpoint back to DATA0, as after a cleared halt.
    void resetToggle(unsigned ep) { inToggle_[ep & 15] = outToggle_[ep & 15] = 0; }
    bool running() const { return running_; }

private:
    struct Transfer;
    void startFrames();
    void frame();
    void runTransfer(std::shared_ptr<Transfer> t);
    void step(std::shared_ptr<Transfer> t);
    void retryLater(std::shared_ptr<Transfer> t, bool nak);
    void finish(std::shared_ptr<Transfer> t, UsbStatus status);
    void enumerationStep(std::shared_ptr<struct EnumerationRun> run);
    template <class R, class Start>
    R runSync(Start start, Picos timeout);

    Board& board_;
    Scheduler& sched_;
    Udp& port_;
    std::uint8_t address_ = 0;
    unsigned maxPacket_[16] = {64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64};
    unsigned inToggle_[16] = {};
    unsigned outToggle_[16] = {};
    bool running_ = false;    // frames are being sent
    unsigned frameNumber_ = 0;
    Scheduler::EventId frameEvent_ = 0;
    std::function<void(const Enumeration&)> autoDone_;
    Scheduler::EventId autoEvent_ = 0;
    std::shared_ptr<bool> alive_;
    std::weak_ptr<Transfer> lastTransfer_;
    Picos ep0ReadyAt_ = 0;
    unsigned generation_ = 0;  // counts attach and detach changes  // no SETUP before this time (stall recovery)  // the one a synchronous form waits for
};

}  // namespace kv32
