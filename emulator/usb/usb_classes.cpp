/*
 * Drives three kinds of USB device from the host's side: a HID keyboard, a CDC serial port and a
 * mass-storage disk. A configuration block is first split into interfaces and endpoints; each
 * class constructor picks what it needs from them, tells the UsbHost the packet sizes, and throws
 * std::invalid_argument when a required part is missing. From then on control requests go to the
 * chosen interface and data goes over its endpoints, mostly through the host's Sync calls, which
 * hand back the result. Keyboard polling and writeAsync work through callbacks instead. Disk
 * commands run as wrapper, optional data and status, and attach chains several of them until one
 * fails.
 */
#include "usb/usb_classes.hpp"

#include <sstream>
#include <stdexcept>

#include "board/kv32rmx4470_ek.hpp"

namespace kv32 {

namespace {
// One millisecond, the length of a full-speed USB frame: 1,000,000,000 ps. The polling waits are
// whole multiples of it.
const Picos kFrame = picosFromSeconds(1e-3);

constexpr std::uint8_t kClassInterfaceOut = 0x21;  // class request, host to device, to an interface
constexpr std::uint8_t kClassInterfaceIn = 0xA1;   // class request, device to host, to an interface
constexpr std::uint8_t kStandardInterfaceIn = 0x81;

// Little-endian; the caller has to know that at + 1 lies inside d. Bytes 0x40 0x00 give 64.
unsigned le16(const std::vector<std::uint8_t>& d, std::size_t at) { return d[at] | (d[at + 1] << 8); }
}  // namespace

// ---------------------------------------------------------------- configuration block

std::optional<UsbEndpointInfo> UsbInterfaceInfo::endpoint(unsigned type, bool in) const
{
    // The first match in descriptor order wins. The callers here pass type 2 for bulk and 3 for
    // interrupt.
    for (const UsbEndpointInfo& e : endpoints)
        if (e.type() == type && e.in() == in) return e;
    return std::nullopt;
}

// Only alternate setting 0 counts, the one in effect until another is selected. The pointer leads
// into this object's own vector, so the constructors below copy the interface before their parsed
// configuration goes out of scope.
const UsbInterfaceInfo* UsbConfigurationInfo::find(std::uint8_t interfaceClass) const
{
    for (const UsbInterfaceInfo& i : interfaces)
        if (i.interfaceClass == interfaceClass && i.alternate == 0) return &i;
    return nullptr;
}

UsbConfigurationInfo parseConfiguration(const std::vector<std::uint8_t>& block)
{
    // Checked before any field is read: the reads below go up to block[8], and type 2 marks a
    // configuration descriptor.
    if (block.size() < 9 || block[0] < 9 || block[1] != 2)
        throw std::invalid_argument("not a configuration block (" + std::to_string(block.size()) + " bytes)");
    UsbConfigurationInfo c;
    c.totalLength = static_cast<std::uint16_t>(le16(block, 2));
    c.numInterfaces = block[4];
    c.value = block[5];
    c.attributes = block[7];
    c.maxPower = block[8];
    // The walk ends at the shorter of the bytes received and the length claimed, so a block that
    // was fetched only in part still parses: with 34 bytes claimed and 25 received, end is 25.
    std::size_t end = std::min<std::size_t>(block.size(), c.totalLength);
    UsbInterfaceInfo* current = nullptr;
    for (std::size_t at = block[0]; at + 2 <= end;) {
        std::size_t len = block[at];
        // A length of 0 would keep the loop on the same spot for ever, and a length of 1 has no
        // room for the type byte. A descriptor that runs past the end is dropped with everything
        // after it; what was found so far is still returned, without an error.
        if (len < 2 || at + len > end) break;
        std::vector<std::uint8_t> d(block.begin() + static_cast<long>(at), block.begin() + static_cast<long>(at + len));
        if (d[1] == 4 && len >= 9) {
            UsbInterfaceInfo i;
            i.number = d[2];
            i.alternate = d[3];
            i.interfaceClass = d[5];
            i.subClass = d[6];
            i.protocol = d[7];
            c.interfaces.push_back(i);
            // Taken afresh after each push_back, which may move the elements and leave an older
            // pointer dangling.
            current = &c.interfaces.back();
        } else if (d[1] == 5 && len >= 7) {
            // An endpoint belongs to the interface descriptor before it; one that precedes every
            // interface is ignored.
            if (current) current->endpoints.push_back({d[2], d[3], static_cast<std::uint16_t>(le16(d, 4)), d[6]});
        } else if (current) {
            // Keeps the rest as raw bytes: class descriptors such as HID's type 0x21, but also
            // interface and endpoint descriptors too short for the branches above. Those ahead of
            // the first interface are dropped.
            current->classDescriptors.push_back(d);
        }
        at += len;
    }
    return c;
}

// ---------------------------------------------------------------- HID keyboard

HidKeyboardHost::HidKeyboardHost(UsbHost& host, const std::vector<std::uint8_t>& configurationBlock)
    : host_(host), alive_(std::make_shared<bool>(true))
{
    UsbConfigurationInfo c = parseConfiguration(configurationBlock);
    const UsbInterfaceInfo* i = c.find(3);
    if (!i) throw std::invalid_argument("the configuration has no HID interface");
    interface_ = *i;
    auto in = interface_.endpoint(3, true);
    if (!in) throw std::invalid_argument("the HID interface has no interrupt IN endpoint");
    in_ = *in;
    // Optional, unlike the IN endpoint: without it sendOutputReport throws, while setLeds still
    // works because it uses a control request.
    out_ = interface_.endpoint(3, false);
    host_.setMaxPacket(in_.number(), in_.maxPacket);
    if (out_) host_.setMaxPacket(out_->number(), out_->maxPacket);
}

// Waits already queued in the scheduler cannot be taken back here and hold a bare pointer to this
// object. Once alive_ is dropped their weak_ptr no longer locks, so they return before they touch
// it.
HidKeyboardHost::~HidKeyboardHost()
{
    stopPolling();
    alive_.reset();
}

// The interface number travels in wIndex, which lets a device with several functions route the
// request to the keyboard.
SetupPacket HidKeyboardHost::classRequest(bool in, std::uint8_t request, std::uint16_t value, std::uint16_t length) const
{
    return {in ? kClassInterfaceIn : kClassInterfaceOut, request, value, interface_.number, length};
}

ControlResult HidKeyboardHost::getReport(std::uint8_t type, std::uint16_t length, std::uint8_t id, Picos timeout)
{
    // wValue carries the report type in its high byte and the report id in its low byte: type 3
    // with id 2 gives 0x0302.
    return host_.controlSync(classRequest(true, kGetReport, static_cast<std::uint16_t>(type << 8 | id), length), {}, timeout);
}

ControlResult HidKeyboardHost::setReport(std::uint8_t type, std::vector<std::uint8_t> data, std::uint8_t id, Picos timeout)
{
    // Read in a statement of its own, because the order in which arguments are evaluated is not
    // fixed: inside the call, data might be moved from before its size was taken.
    auto length = static_cast<std::uint16_t>(data.size());
    return host_.controlSync(classRequest(false, kSetReport, static_cast<std::uint16_t>(type << 8 | id), length),
                             std::move(data), timeout);
}

// Takes wLength apart from the data, so the two can differ, where setReport derives one from the
// other. The report id is 0.
ControlResult HidKeyboardHost::setReportLength(std::uint8_t type, std::uint16_t wLength, std::vector<std::uint8_t> data,
                                               Picos timeout)
{
    return host_.controlSync(classRequest(false, kSetReport, static_cast<std::uint16_t>(type << 8), wLength),
                             std::move(data), timeout);
}

ControlResult HidKeyboardHost::getIdle(std::uint8_t id, Picos timeout)
{
    return host_.controlSync(classRequest(true, kGetIdle, id, 1), {}, timeout);
}

ControlResult HidKeyboardHost::setIdle(std::uint8_t duration, std::uint8_t id, Picos timeout)
{
    // The duration is the high byte and the report id the low one: duration 125 for id 0 gives
    // 0x7D00. There is no data stage, hence length 0.
    return host_.controlSync(classRequest(false, kSetIdle, static_cast<std::uint16_t>(duration << 8 | id), 0), {}, timeout);
}

ControlResult HidKeyboardHost::getProtocol(Picos timeout)
{
    return host_.controlSync(classRequest(true, kGetProtocol, 0, 1), {}, timeout);
}

ControlResult HidKeyboardHost::getHidDescriptor(std::uint16_t length, Picos timeout)
{
    // Request 6 is GET_DESCRIPTOR, sent to the interface and not to the device because HID
    // descriptors belong to an interface. The high byte of wValue is the descriptor type, 0x21
    // here and 0x22 for the report descriptor below; the low byte is index 0.
    return host_.controlSync({kStandardInterfaceIn, 6, 0x2100, interface_.number, length}, {}, timeout);
}

ControlResult HidKeyboardHost::getReportDescriptor(std::uint16_t length, Picos timeout)
{
    return host_.controlSync({kStandardInterfaceIn, 6, 0x2200, interface_.number, length}, {}, timeout);
}

DataResult HidKeyboardHost::readInputReport(Picos timeout)
{
    return host_.interruptInSync(in_.number(), in_.maxPacket, in_.interval, timeout);
}

DataResult HidKeyboardHost::sendOutputReport(std::uint8_t leds, Picos timeout)
{
    if (!out_) throw std::logic_error("the HID interface has no interrupt OUT endpoint");
    return host_.outSync(out_->number(), {leds}, false, timeout);
}

ControlResult HidKeyboardHost::setLeds(std::uint8_t leds, Picos timeout) { return setReport(kOutput, {leds}, 0, timeout); }

void HidKeyboardHost::startPolling()
{
    // A second start is ignored, so two chains of polls never run side by side.
    if (polling_) return;
    polling_ = true;
    ++pollGeneration_;
    poll();
}

void HidKeyboardHost::stopPolling()
{
    if (!polling_) return;
    polling_ = false;
    // Moved on before the cancel, so that a completion arriving because of it, or a wait still in
    // the scheduler, carries an old number and is ignored.
    ++pollGeneration_;
    if (pending_) pending_->cancel();
    pending_.reset();
}

// One round of a chain: it starts an interrupt IN transfer, whose completion schedules the next
// round. The callbacks carry the generation they were made in and a weak_ptr to alive_. They test
// the weak_ptr first, since pollGeneration_ itself lives in the object that may be gone.
void HidKeyboardHost::poll()
{
    if (!polling_) return;
    Scheduler& sched = host_.board().scheduler();
    unsigned generation = pollGeneration_;
    std::weak_ptr<bool> alive = alive_;
    // Works from its captures alone, without reading a member, and the completion below holds its
    // own copy of it.
    auto later = [this, &sched, generation, alive](Picos wait) {
        sched.after(wait, [this, generation, alive] {
            if (alive.lock() && generation == pollGeneration_) poll();
        });
    };
    if (!host_.running() || !host_.port().attached()) {
        // No transactions on a suspended or empty bus: look again next frame.
        later(kFrame);
        return;
    }
    // An interval of 0 would queue the next round for the same instant and virtual time would not
    // move on, so at least one frame is used.
    unsigned interval = std::max<unsigned>(1, in_.interval);
    host_.interruptIn(in_.number(), in_.maxPacket, interval, [this, generation, alive, later, interval](const DataResult& r) {
        if (!alive.lock() || generation != pollGeneration_) return;
        pending_.reset();
        if (r.status == UsbStatus::Ok) {
            reports_.push_back({host_.board().now(), r.data});
            if (onReport) onReport(reports_.back());
        }
        // Reached after a failed transfer too, so an error does not end the polling. If onReport
        // has called stopPolling, the wait is still queued but its generation is old and it does
        // nothing. An interval of 8 waits 8 ms.
        later(interval * kFrame);
    });
    // Kept so that stopPolling can cancel the transfer while it is in flight; the completion
    // clears it.
    pending_ = host_.lastStarted();
}

std::vector<std::vector<std::uint8_t>> HidKeyboardHost::reportData() const
{
    std::vector<std::vector<std::uint8_t>> v;
    for (const Report& r : reports_) v.push_back(r.data);
    return v;
}

// ---------------------------------------------------------------- CDC serial port

std::vector<std::uint8_t> CdcLineCoding::bytes() const
{
    // Seven bytes, the rate first and little-endian: 115200 (0x0001C200) becomes 00 C2 01 00,
    // followed by stop bits, parity and data bits.
    return {static_cast<std::uint8_t>(rate), static_cast<std::uint8_t>(rate >> 8), static_cast<std::uint8_t>(rate >> 16),
            static_cast<std::uint8_t>(rate >> 24), stopBits, parity, dataBits};
}

std::optional<CdcLineCoding> CdcLineCoding::parse(const std::vector<std::uint8_t>& d)
{
    // Fewer than seven bytes give no result; bytes beyond the seventh are ignored.
    if (d.size() < 7) return std::nullopt;
    CdcLineCoding c;
    // Widened to unsigned before the shift, so that a top byte of 0x80 or more does not land in
    // the sign bit of an int.
    c.rate = static_cast<std::uint32_t>(d[0]) | static_cast<std::uint32_t>(d[1]) << 8 |
             static_cast<std::uint32_t>(d[2]) << 16 | static_cast<std::uint32_t>(d[3]) << 24;
    c.stopBits = d[4];
    c.parity = d[5];
    c.dataBits = d[6];
    return c;
}

CdcSerialHost::CdcSerialHost(UsbHost& host, const std::vector<std::uint8_t>& configurationBlock) : host_(host)
{
    UsbConfigurationInfo c = parseConfiguration(configurationBlock);
    // A CDC serial port is spread over two interfaces: class 0x02 takes the control requests and
    // class 0x0A has the bulk endpoints. Both have to be there.
    const UsbInterfaceInfo* comm = c.find(0x02);
    const UsbInterfaceInfo* data = c.find(0x0A);
    if (!comm) throw std::invalid_argument("the configuration has no CDC communication interface");
    if (!data) throw std::invalid_argument("the configuration has no CDC data interface");
    communication_ = *comm;
    data_ = *data;
    auto out = data_.endpoint(2, false);
    auto in = data_.endpoint(2, true);
    if (!out || !in) throw std::invalid_argument("the CDC data interface lacks a bulk endpoint");
    bulkOut_ = *out;
    bulkIn_ = *in;
    // Optional: a device without a notification endpoint is accepted.
    notification_ = communication_.endpoint(3, true);
    host_.setMaxPacket(bulkOut_.number(), bulkOut_.maxPacket);
    host_.setMaxPacket(bulkIn_.number(), bulkIn_.maxPacket);
    if (notification_) host_.setMaxPacket(notification_->number(), notification_->maxPacket);
}

SetupPacket CdcSerialHost::classRequest(bool in, std::uint8_t request, std::uint16_t value, std::uint16_t length) const
{
    return {in ? kClassInterfaceIn : kClassInterfaceOut, request, value, communication_.number, length};
}

ControlResult CdcSerialHost::setLineCoding(const CdcLineCoding& coding, Picos timeout)
{
    return setLineCodingBytes(coding.bytes(), timeout);
}

// Takes raw bytes of any number, not just a well-formed line coding; wLength follows the size of
// the vector.
ControlResult CdcSerialHost::setLineCodingBytes(std::vector<std::uint8_t> bytes, Picos timeout)
{
    auto length = static_cast<std::uint16_t>(bytes.size());
    return host_.controlSync(classRequest(false, kSetLineCoding, 0, length), std::move(bytes), timeout);
}

ControlResult CdcSerialHost::getLineCoding(std::uint16_t length, Picos timeout)
{
    return host_.controlSync(classRequest(true, kGetLineCoding, 0, length), {}, timeout);
}

ControlResult CdcSerialHost::setControlLineState(bool dtr, bool rts, Picos timeout)
{
    // DTR is bit 0 and RTS bit 1, so both on give 3.
    return setControlLineStateValue(static_cast<std::uint16_t>((dtr ? 1 : 0) | (rts ? 2 : 0)), timeout);
}

ControlResult CdcSerialHost::setControlLineStateValue(std::uint16_t value, Picos timeout)
{
    return host_.controlSync(classRequest(false, kSetControlLineState, value, 0), {}, timeout);
}

ControlResult CdcSerialHost::sendBreak(std::uint16_t milliseconds, Picos timeout)
{
    return host_.controlSync(classRequest(false, kSendBreak, milliseconds, 0), {}, timeout);
}

// zeroLengthPacket matters for data that exactly fills its last packet: 128 bytes in 64-byte
// packets have no short packet to mark the end, and an empty one can do so.
DataResult CdcSerialHost::write(std::vector<std::uint8_t> bytes, bool zeroLengthPacket, Picos timeout)
{
    return host_.outSync(bulkOut_.number(), std::move(bytes), zeroLengthPacket, timeout);
}

void CdcSerialHost::writeAsync(std::vector<std::uint8_t> bytes, std::function<void(const DataResult&)> done)
{
    // The result goes to done, and no closing empty packet is asked for, as write can do.
    host_.out(bulkOut_.number(), std::move(bytes), false, std::move(done));
}

DataResult CdcSerialHost::read(std::size_t maxLength, Picos timeout)
{
    return host_.inSync(bulkIn_.number(), maxLength, timeout);
}

// ---- mass storage

MassStorageHost::MassStorageHost(UsbHost& host, const std::vector<std::uint8_t>& configurationBlock) : host_(host)
{
    UsbConfigurationInfo c = parseConfiguration(configurationBlock);
    const UsbInterfaceInfo* msd = c.find(0x08);
    if (!msd) throw std::invalid_argument("the configuration has no mass-storage interface");
    interface_ = *msd;
    auto out = interface_.endpoint(2, false);
    auto in = interface_.endpoint(2, true);
    if (!out || !in) throw std::invalid_argument("the mass-storage interface lacks a bulk endpoint");
    bulkOut_ = *out;
    bulkIn_ = *in;
    host_.setMaxPacket(bulkOut_.number(), bulkOut_.maxPacket);
    host_.setMaxPacket(bulkIn_.number(), bulkIn_.maxPacket);
}

// Builds the 31-byte command wrapper. Its own numbers are little-endian, so the signature goes out
// as the letters USBC, while the command inside keeps the big-endian order of SCSI. length and in
// announce the data phase that is to follow.
std::vector<std::uint8_t> MassStorageHost::cbw(std::uint32_t tag, std::uint32_t length, bool in, std::uint8_t lun,
                                               const std::vector<std::uint8_t>& command)
{
    std::vector<std::uint8_t> b(31, 0);
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; i++) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put32(0, 0x43425355);
    put32(4, tag);
    put32(8, length);
    b[12] = in ? 0x80 : 0x00;
    b[13] = lun & 0x0F;
    b[14] = static_cast<std::uint8_t>(command.size() & 0x1F);
    // The command has bytes 15 to 30, 16 at most. The 6- and 10-byte commands used here leave the
    // rest at zero.
    for (std::size_t i = 0; i < command.size() && i < 16; i++) b[15 + i] = command[i];
    return b;
}

DataResult MassStorageHost::sendCbw(std::vector<std::uint8_t> bytes)
{
    return host_.outSync(bulkOut_.number(), std::move(bytes), false, kDefaultTimeout);
}

MassStorageStatus MassStorageHost::readCsw()
{
    MassStorageStatus s;
    DataResult r = host_.inSync(bulkIn_.number(), 13, kDefaultTimeout);
    if (r.status == UsbStatus::Stall) {
        // A halted IN endpoint before the status: clear it and try once more.
        s.stalled = true;
        clearHalt(bulkIn_);
        r = host_.inSync(bulkIn_.number(), 13, kDefaultTimeout);
    }
    // The outcome of the last attempt; stalled still tells that the first one met a halted
    // endpoint.
    s.status = r.status;
    s.bytes = r.data;
    // The fields are decoded from exactly 13 bytes. With any other size they keep their initial
    // values, and bytes shows what did arrive.
    if (s.bytes.size() == 13) {
        auto get32 = [&](std::size_t at) {
            return static_cast<std::uint32_t>(s.bytes[at]) | static_cast<std::uint32_t>(s.bytes[at + 1]) << 8 |
                   static_cast<std::uint32_t>(s.bytes[at + 2]) << 16 | static_cast<std::uint32_t>(s.bytes[at + 3]) << 24;
        };
        s.signature = get32(0);
        s.tag = get32(4);
        s.residue = get32(8);
        s.code = s.bytes[12];
    }
    return s;
}

// Sends the wrapper, moves the data if length is not 0, then reads the status. tag_ moves on with
// every call, so right afterwards the tag that was sent is tag_ - 1, which attach relies on.
MassStorageResult MassStorageHost::command(const std::vector<std::uint8_t>& command, std::uint32_t length, bool in,
                                           std::vector<std::uint8_t> out, std::uint8_t lun)
{
    MassStorageResult result;
    DataResult sent = sendCbw(cbw(tag_++, length, in, lun, command));
    // If the wrapper did not get through, neither data nor status is asked for. The error is
    // stored in both places, so a caller that looks only at csw sees it too.
    if (sent.status != UsbStatus::Ok) {
        result.data = sent;
        result.csw.status = sent.status;
        return result;
    }
    result.data.status = UsbStatus::Ok;
    if (length > 0) {
        if (in) {
            result.data = host_.inSync(bulkIn_.number(), length, kDefaultTimeout);
        } else {
            // Makes the data fit the length announced in the wrapper: shorter data is filled up
            // with zeros, longer data is cut.
            out.resize(length);
            result.data = host_.outSync(bulkOut_.number(), std::move(out), false, kDefaultTimeout);
        }
        // A stall ends only the data phase. The device still has a status to give, so the halt is
        // cleared and the status is read as usual.
        if (result.data.status == UsbStatus::Stall) {
            result.dataStalled = true;
            clearHalt(in ? bulkIn_ : bulkOut_);
        }
    }
    result.csw = readCsw();
    return result;
}

MassStorageResult MassStorageHost::inquiry(std::uint8_t allocationLength)
{
    // The allocation length stands both in the command and in the wrapper, so the two agree on how
    // much may come back.
    return command({0x12, 0, 0, 0, allocationLength, 0}, allocationLength, true);
}

MassStorageResult MassStorageHost::testUnitReady()
{
    return command({0x00, 0, 0, 0, 0, 0}, 0, false);
}

MassStorageResult MassStorageHost::requestSense(std::uint8_t allocationLength)
{
    return command({0x03, 0, 0, 0, allocationLength, 0}, allocationLength, true);
}

MassStorageResult MassStorageHost::modeSense6(std::uint8_t pageCode, std::uint8_t allocationLength)
{
    return command({0x1A, 0, pageCode, 0, allocationLength, 0}, allocationLength, true);
}

MassStorageResult MassStorageHost::readCapacity10()
{
    return command({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8, true);
}

// Lays out a 10-byte read or write command: block address in bytes 2 to 5 and block count in bytes
// 7 and 8, both big-endian. Block 0x800 becomes 00 00 08 00.
static std::vector<std::uint8_t> rw10(std::uint8_t code, std::uint32_t block, std::uint16_t blocks)
{
    return {code,
            0,
            static_cast<std::uint8_t>(block >> 24),
            static_cast<std::uint8_t>(block >> 16),
            static_cast<std::uint8_t>(block >> 8),
            static_cast<std::uint8_t>(block),
            0,
            static_cast<std::uint8_t>(blocks >> 8),
            static_cast<std::uint8_t>(blocks),
            0};
}

MassStorageResult MassStorageHost::read10(std::uint32_t block, std::uint16_t blocks, std::uint32_t blockSize)
{
    // The wrapper counts bytes where the command counts blocks: 8 blocks of 512 announce 4096
    // bytes.
    return command(rw10(0x28, block, blocks), blocks * blockSize, true);
}

MassStorageResult MassStorageHost::write10(std::uint32_t block, const std::vector<std::uint8_t>& data,
                                           std::uint32_t blockSize)
{
    // The count is derived from the data, so 4096 bytes at a block size of 512 make 8 blocks.
    auto blocks = static_cast<std::uint16_t>(data.size() / blockSize);
    return command(rw10(0x2A, block, blocks), static_cast<std::uint32_t>(data.size()), false, data);
}

ControlResult MassStorageHost::getMaxLun(std::uint16_t length)
{
    return host_.controlSync({kClassInterfaceIn, kGetMaxLun, 0, interface_.number, length}, {}, kDefaultTimeout);
}

ControlResult MassStorageHost::reset(std::uint16_t index)
{
    // index is added to the interface number, so anything but 0 addresses the request to a
    // different interface.
    return host_.controlSync({kClassInterfaceOut, kReset, 0, static_cast<std::uint16_t>(interface_.number + index), 0},
                             {}, kDefaultTimeout);
}

ControlResult MassStorageHost::clearHalt(const UsbEndpointInfo& endpoint)
{
    // CLEAR_FEATURE(ENDPOINT_HALT) to the endpoint; its toggle starts again at DATA0.
    ControlResult r = host_.controlSync({0x02, 1, 0, endpoint.address, 0}, {}, kDefaultTimeout);
    // Done only on success: the two ends have to agree on the toggle, and a device that refused
    // the request has not restarted its own.
    if (r.status == UsbStatus::Ok) host_.resetToggle(endpoint.number());
    return r;
}

// The order counts: the class reset comes first, then the halts of both bulk endpoints are
// cleared. The first step that fails ends the sequence.
bool MassStorageHost::resetRecovery()
{
    return reset().status == UsbStatus::Ok && clearHalt(bulkIn_).status == UsbStatus::Ok &&
           clearHalt(bulkOut_).status == UsbStatus::Ok;
}

static std::string trimmedText(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t n)
{
    std::string t;
    // Stops at the end of b if the field is cut short, and shows bytes outside printable ASCII as
    // dots. Only spaces are trimmed afterwards, so a field padded with zero bytes keeps its dots.
    for (std::size_t i = at; i < at + n && i < b.size(); i++) t += (b[i] >= 0x20 && b[i] < 0x7F) ? char(b[i]) : '.';
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
}

// Reads four bytes without a check of its own; attach makes sure that there are 8 before it calls
// this.
static std::uint32_t bigEndian32(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// Runs the steps in order and returns at the first that fails, with failure naming the step and
// the reason. What earlier steps filled in stays in the result.
MassStorageDisk MassStorageHost::attach(std::uint16_t firstBlocks, std::uint8_t lun)
{
    MassStorageDisk d;
    // A step passed when its status wrapper is valid, carries its tag and
    // reports success.
    auto failed = [&d, this](const char* step, const MassStorageResult& r) {
        // tag_ - 1 is the tag of the latest command, so a result has to be judged before another
        // command is sent. A status left over from an earlier command has a different tag and does
        // not pass.
        if (r.csw.valid() && r.csw.tag == tag_ - 1 && r.csw.code == 0) return false;
        std::string why = !r.csw.valid() ? std::string("no status wrapper (") + usbStatusName(r.csw.status) + ")"
                          : r.csw.tag != tag_ - 1 ? "the status wrapper of another command"
                                                  : "status " + std::to_string(r.csw.code);
        d.failure = std::string(step) + ": " + why;
        return true;
    };

    ControlResult maxLun = getMaxLun();
    // A good answer is exactly one byte; a successful transfer of any other size takes the branch
    // below and fails.
    if (maxLun.status == UsbStatus::Ok && maxLun.data.size() == 1)
        d.maxLun = maxLun.data[0];
    else if (maxLun.status != UsbStatus::Stall) {  // a stall means one unit
        d.failure = std::string("GET MAX LUN: ") + usbStatusName(maxLun.status);
        return d;
    }

    MassStorageResult inquiry = command({0x12, 0, 0, 0, 36, 0}, 36, true, {}, lun);
    if (failed("INQUIRY", inquiry)) return d;
    // The fields read below reach up to byte 35, the last one of the revision.
    if (inquiry.data.data.size() < 36) {
        d.failure = "INQUIRY: " + std::to_string(inquiry.data.data.size()) + " bytes of inquiry data";
        return d;
    }
    d.inquiry = inquiry.data.data;
    d.removable = (d.inquiry[1] & 0x80) != 0;
    d.vendor = trimmedText(d.inquiry, 8, 8);
    d.product = trimmedText(d.inquiry, 16, 16);
    d.revision = trimmedText(d.inquiry, 32, 4);

    MassStorageResult ready = command({0x00, 0, 0, 0, 0, 0}, 0, false, {}, lun);
    // Code 1 means that the command failed and sense data may tell why, as is common after
    // power-on or a medium change. Fetching the sense data lets the device drop that condition;
    // then the test is repeated once, and only the repeat is judged.
    if (ready.csw.valid() && ready.csw.code == 1) {
        command({0x03, 0, 0, 0, 18, 0}, 18, true, {}, lun);
        ready = command({0x00, 0, 0, 0, 0, 0}, 0, false, {}, lun);
    }
    if (failed("TEST UNIT READY", ready)) return d;

    MassStorageResult capacity = command({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8, true, {}, lun);
    if (failed("READ CAPACITY(10)", capacity)) return d;
    if (capacity.data.data.size() != 8) {
        d.failure = "READ CAPACITY(10): " + std::to_string(capacity.data.data.size()) + " bytes of capacity data";
        return d;
    }
    // The device reports the address of its last block, not a count: 0x3FFF means 16384 blocks.
    d.blocks = bigEndian32(capacity.data.data, 0) + 1;
    d.blockSize = bigEndian32(capacity.data.data, 4);

    MassStorageResult mode = command({0x1A, 0, 0x3F, 0, 192, 0}, 192, true, {}, lun);
    if (failed("MODE SENSE(6)", mode)) return d;
    // Bit 7 of the third header byte. A reply too short to hold it does not fail the attach; the
    // flag just keeps its initial value.
    if (mode.data.data.size() >= 3) d.writeProtected = (mode.data.data[2] & 0x80) != 0;

    if (firstBlocks > 0) {
        const std::uint32_t bytes = std::uint32_t(firstBlocks) * d.blockSize;
        MassStorageResult first = command(rw10(0x28, 0, firstBlocks), bytes, true, {}, lun);
        if (failed("READ(10)", first)) return d;
        // A good status is not enough: a short read fails here, so the stored data covers all the
        // blocks asked for.
        if (first.data.data.size() != bytes) {
            d.failure = "READ(10): " + std::to_string(first.data.data.size()) + " of " + std::to_string(bytes) + " bytes";
            return d;
        }
        d.firstBlocks = first.data.data;
    }

    // A 1 in byte 4 asks the device to keep its medium in place. A refusal counts as a failed
    // attach, and attached is set only after this last step.
    MassStorageResult prevent = command({0x1E, 0, 0, 0, 1, 0}, 0, false, {}, lun);
    if (failed("PREVENT ALLOW MEDIUM REMOVAL", prevent)) return d;
    d.attached = true;
    return d;
}

std::string MassStorageDisk::report() const
{
    std::ostringstream o;
    if (!attached) {
        o << "no disk: " << failure << "\n";
        return o.str();
    }
    o << "vendor \"" << vendor << "\", product \"" << product << "\", revision \"" << revision << "\""
      << (removable ? ", removable" : "") << "\n";
    // Widened before the multiplication, since the byte count can outgrow 32 bits: 8388608 blocks
    // of 512 bytes are already 2^32.
    o << "capacity: " << blocks << " blocks of " << blockSize << " bytes ("
      << std::uint64_t(blocks) * blockSize << " bytes)" << (writeProtected ? ", write-protected" : "") << "\n";
    o << "highest unit number: " << unsigned(maxLun) << "\n";
    // Empty when attach was asked for no blocks, and the line is then left out. 4096 bytes at 512
    // a block print as blocks 0 to 7; the fallback to 1 avoids a division by zero.
    if (!firstBlocks.empty())
        o << "read: blocks 0 to " << firstBlocks.size() / (blockSize ? blockSize : 1) - 1 << "\n";
    return o.str();
}

}  // namespace kv32
