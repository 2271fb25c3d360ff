// Host-side class helpers on top of the USB host model, as a host's class
// drivers use a device: the configuration block split into interfaces and
// endpoints, a HID keyboard (HID class requests, input reports from the
// interrupt IN endpoint, the LED output report on the interrupt OUT endpoint
// or by SET_REPORT) and a CDC abstract-control-model serial port (the line
// requests and the bulk data endpoints).
//
// Each helper is bound to a UsbHost and takes its endpoints from the
// configuration block that the enumeration read (or one given), setting the
// host's packet sizes for them. The synchronous calls run the board until
// they end, as the UsbHost *Sync forms do.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "usb/usb_host.hpp"

namespace kv32 {

// ---------------------------------------------------------------- configuration block

struct UsbEndpointInfo {
    std::uint8_t address = 0;     // bit 7: IN
    std::uint8_t attributes = 0;  // bits 0-1: transfer type
    std::uint16_t maxPacket = 0;
    std::uint8_t interval = 0;

    unsigned number() const { return address & 0x0F; }
    bool in() const { return (address & 0x80) != 0; }
    unsigned type() const { return attributes & 3; }  // 0 control, 1 isochronous, 2 bulk, 3 interrupt
};

struct UsbInterfaceInfo {
    std::uint8_t number = 0, alternate = 0;
    std::uint8_t interfaceClass = 0, subClass = 0, protocol = 0;
    std::vector<UsbEndpointInfo> endpoints;
    // The descriptors between the interface descriptor and the next one
    // that are neither interface nor endpoint descriptors (class-specific).
    std::vector<std::vector<std::uint8_t>> classDescriptors;

    // The first endpoint of that type and direction, if any.
    std::optional<UsbEndpointInfo> endpoint(unsigned type, bool in) const;
};

struct UsbConfigurationInfo {
    std::uint8_t value = 0, attributes = 0, maxPower = 0;
    std::uint16_t totalLength = 0;
    std::uint8_t numInterfaces = 0;
    std::vector<UsbInterfaceInfo> interfaces;

    // The first interface of that class (alternate setting 0), if any.
    const UsbInterfaceInfo* find(std::uint8_t interfaceClass) const;
};

// Splits a configuration block; a malformed descriptor ends the walk (the
// result then holds what came before it). Throws std::invalid_argument for
// a block shorter than its configuration descriptor.
UsbConfigurationInfo parseConfiguration(const std::vector<std::uint8_t>& block);

// ---------------------------------------------------------------- HID keyboard

class HidKeyboardHost {
public:
    static constexpr std::uint8_t kGetReport = 0x01, kGetIdle = 0x02, kGetProtocol = 0x03;
    static constexpr std::uint8_t kSetReport = 0x09, kSetIdle = 0x0A, kSetProtocol = 0x0B;
    static constexpr std::uint8_t kInput = 1, kOutput = 2, kFeature = 3;
    static constexpr std::uint8_t kNumLock = 1, kCapsLock = 2, kScrollLock = 4;

    // Takes the first HID interface of the block (class 3) with its
    // interrupt IN endpoint and, when it has one, its interrupt OUT
    // endpoint. Throws std::invalid_argument when there is no HID
    // interface with an interrupt IN endpoint.
    HidKeyboardHost(UsbHost& host, const std::vector<std::uint8_t>& configurationBlock);
    ~HidKeyboardHost();
    HidKeyboardHost(const HidKeyboardHost&) = delete;
    HidKeyboardHost& operator=(const HidKeyboardHost&) = delete;

    const UsbInterfaceInfo& interface() const { return interface_; }
    const UsbEndpointInfo& inEndpoint() const { return in_; }
    const std::optional<UsbEndpointInfo>& outEndpoint() const { return out_; }

    // ---- requests on endpoint 0 (class requests to the interface)
    ControlResult getReport(std::uint8_t type, std::uint16_t length, std::uint8_t id = 0, Picos timeout = kDefaultTimeout);
    ControlResult setReport(std::uint8_t type, std::vector<std::uint8_t> data, std::uint8_t id = 0,
                            Picos timeout = kDefaultTimeout);
    // SET_REPORT with a wLength that need not match the data (refusal tests).
    ControlResult setReportLength(std::uint8_t type, std::uint16_t wLength, std::vector<std::uint8_t> data,
                                  Picos timeout = kDefaultTimeout);
    ControlResult getIdle(std::uint8_t id = 0, Picos timeout = kDefaultTimeout);
    ControlResult setIdle(std::uint8_t duration, std::uint8_t id = 0, Picos timeout = kDefaultTimeout);
    ControlResult getProtocol(Picos timeout = kDefaultTimeout);
    // GET_DESCRIPTOR of the HID descriptor (0x21) and of the report
    // descriptor (0x22), standard requests to the interface.
    ControlResult getHidDescriptor(std::uint16_t length = 9, Picos timeout = kDefaultTimeout);
    ControlResult getReportDescriptor(std::uint16_t length = 255, Picos timeout = kDefaultTimeout);

    // ---- reports on the interrupt endpoints
    // The next input report: the interrupt IN endpoint polled once per
    // bInterval frames until the device has one (result Timeout otherwise).
    DataResult readInputReport(Picos timeout = kDefaultTimeout);
    // The LED output report on the interrupt OUT endpoint.
    DataResult sendOutputReport(std::uint8_t leds, Picos timeout = kDefaultTimeout);
    // The LED output report by SET_REPORT on endpoint 0.
    ControlResult setLeds(std::uint8_t leds, Picos timeout = kDefaultTimeout);

    // ---- as an operating system polls a keyboard: the interrupt IN
    // endpoint polled once per bInterval frames for as long as polling is
    // on (paused while the host has the bus suspended), every report kept
    // with its time.
    struct Report {
        Picos time;
        std::vector<std::uint8_t> data;
    };
    void startPolling();
    void stopPolling();
    bool polling() const { return polling_; }
    const std::vector<Report>& reports() const { return reports_; }
    // Called with each report as it comes, when set.
    std::function<void(const Report&)> onReport;
    // The reports' bytes only, in order.
    std::vector<std::vector<std::uint8_t>> reportData() const;
    void clearReports() { reports_.clear(); }

    static constexpr Picos kDefaultTimeout = kPicosPerSecond / 2;

private:
    SetupPacket classRequest(bool in, std::uint8_t request, std::uint16_t value, std::uint16_t length) const;
    void poll();

    UsbHost& host_;
    UsbInterfaceInfo interface_;
    UsbEndpointInfo in_;
    std::optional<UsbEndpointInfo> out_;
    bool polling_ = false;
    unsigned pollGeneration_ = 0;
    std::optional<UsbHost::Pending> pending_;  // the poll under way
    std::vector<Report> reports_;
    std::shared_ptr<bool> alive_;
};

// ---------------------------------------------------------------- CDC serial port

struct CdcLineCoding {
    std::uint32_t rate = 0;
    std::uint8_t stopBits = 0;  // 0 one, 1 one and a half, 2 two
    std::uint8_t parity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
    std::uint8_t dataBits = 0;

    std::vector<std::uint8_t> bytes() const;
    // From the 7 bytes of GET_LINE_CODING; nothing when fewer came.
    static std::optional<CdcLineCoding> parse(const std::vector<std::uint8_t>& data);
    bool operator==(const CdcLineCoding& o) const
    {
        return rate == o.rate && stopBits == o.stopBits && parity == o.parity && dataBits == o.dataBits;
    }
};

class CdcSerialHost {
public:
    static constexpr std::uint8_t kSetLineCoding = 0x20, kGetLineCoding = 0x21, kSetControlLineState = 0x22,
                                  kSendBreak = 0x23;

    // Takes the communication interface (class 2) with its interrupt IN
    // notification endpoint and the data interface (class 0x0A) with its bulk
    // OUT and IN endpoints. Throws std::invalid_argument when the block lacks
    // either interface or the data interface lacks a bulk endpoint.
    CdcSerialHost(UsbHost& host, const std::vector<std::uint8_t>& configurationBlock);

    const UsbInterfaceInfo& communication() const { return communication_; }
    const UsbInterfaceInfo& data() const { return data_; }
    const UsbEndpointInfo& bulkOut() const { return bulkOut_; }
    const UsbEndpointInfo& bulkIn() const { return bulkIn_; }
    const std::optional<UsbEndpointInfo>& notification() const { return notification_; }

    // ---- line requests to the communication interface
    ControlResult setLineCoding(const CdcLineCoding& coding, Picos timeout = kDefaultTimeout);
    // With raw bytes (any length: wLength is their count).
    ControlResult setLineCodingBytes(std::vector<std::uint8_t> bytes, Picos timeout = kDefaultTimeout);
    ControlResult getLineCoding(std::uint16_t length = 7, Picos timeout = kDefaultTimeout);
    ControlResult setControlLineState(bool dtr, bool rts, Picos timeout = kDefaultTimeout);
    ControlResult setControlLineStateValue(std::uint16_t value, Picos timeout = kDefaultTimeout);
    ControlResult sendBreak(std::uint16_t milliseconds, Picos timeout = kDefaultTimeout);

    // ---- data
    // Bulk OUT to the device; with `zeroLengthPacket` a transfer whose length
    // is a multiple of the packet size ends with a zero-length packet.
    DataResult write(std::vector<std::uint8_t> bytes, bool zeroLengthPacket = false, Picos timeout = kDefaultTimeout);
    // The same while the board runs on: `done` is called when the transfer
    // ends (it has no time-out; a device that takes no more leaves it open).
    void writeAsync(std::vector<std::uint8_t> bytes, std::function<void(const DataResult&)> done);
    // Bulk IN from the device, up to maxLength bytes or a short packet.
    DataResult read(std::size_t maxLength, Picos timeout = kDefaultTimeout);

    static constexpr Picos kDefaultTimeout = kPicosPerSecond / 2;

private:
    SetupPacket classRequest(bool in, std::uint8_t request, std::uint16_t value, std::uint16_t length) const;

    UsbHost& host_;
    UsbInterfaceInfo communication_, data_;
    UsbEndpointInfo bulkOut_, bulkIn_;
    std::optional<UsbEndpointInfo> notification_;
};

// A bulk-only mass-storage disk as a host's storage driver drives it:
// command block wrapper out, data in or out, status wrapper in, the SCSI
// commands a host needs to use a disk, the class requests, and the reset
// recovery (class reset, then the halts cleared on both bulk endpoints).
struct MassStorageStatus {
    UsbStatus status = UsbStatus::Timeout;  // of the status wrapper's transfer
    bool stalled = false;                   // bulk IN stalled first (its halt then cleared)
    std::vector<std::uint8_t> bytes;        // the wrapper as received
    std::uint32_t signature = 0, tag = 0, residue = 0;
    std::uint8_t code = 0xFF;               // bCSWStatus
    bool valid() const { return status == UsbStatus::Ok && bytes.size() == 13 && signature == 0x53425355; }
};

struct MassStorageResult {
    DataResult data;          // the data phase (status Ok with nothing when there is none)
    bool dataStalled = false; // the data endpoint stalled (its halt then cleared by the helper)
    MassStorageStatus csw;
};

// What a host's storage driver learns when it attaches a disk (the attach
// sequence of MassStorageHost::attach).
struct MassStorageDisk {
    bool attached = false;
    std::string failure;  // the step that failed and why, when not attached
    std::uint8_t maxLun = 0;
    std::vector<std::uint8_t> inquiry;  // the inquiry data as read (36 bytes)
    std::string vendor, product, revision;  // trailing blanks removed
    bool removable = false;
    std::uint32_t blocks = 0, blockSize = 0;
    bool writeProtected = false;
    std::vector<std::uint8_t> firstBlocks;  // the blocks the READ(10) read

    // The text form the command line prints.
    std::string report() const;
};

class MassStorageHost {
public:
    static constexpr std::uint8_t kGetMaxLun = 0xFE, kReset = 0xFF;

    // Takes the first mass-storage interface (class 8) with its bulk OUT and
    // IN endpoints; throws std::invalid_argument when there is none.
    MassStorageHost(UsbHost& host, const std::vector<std::uint8_t>& configurationBlock);

    const UsbEndpointInfo& bulkOut() const { return bulkOut_; }
    const UsbEndpointInfo& bulkIn() const { return bulkIn_; }

    // The tag of the last command wrapper sent by command() and its forms.
    std::uint32_t lastTag() const { return tag_ - 1; }

    // The 31 bytes of a command block wrapper.
    static std::vector<std::uint8_t> cbw(std::uint32_t tag, std::uint32_t length, bool in, std::uint8_t lun,
                                         const std::vector<std::uint8_t>& command);

    // One command: the wrapper, the data phase of `length` bytes in the
    // direction given (`out` sent when not in), then the status wrapper. A
    // stalled data endpoint has its halt cleared before the status is read,
    // as the bulk-only protocol asks of a host.
    MassStorageResult command(const std::vector<std::uint8_t>& command, std::uint32_t length, bool in,
                              std::vector<std::uint8_t> out = {}, std::uint8_t lun = 0);

    MassStorageResult inquiry(std::uint8_t allocationLength = 36);
    MassStorageResult testUnitReady();
    MassStorageResult requestSense(std::uint8_t allocationLength = 18);
    MassStorageResult modeSense6(std::uint8_t pageCode = 0x3F, std::uint8_t allocationLength = 192);
    MassStorageResult readCapacity10();
    MassStorageResult read10(std::uint32_t block, std::uint16_t blocks, std::uint32_t blockSize = 512);
    MassStorageResult write10(std::uint32_t block, const std::vector<std::uint8_t>& data, std::uint32_t blockSize = 512);

    // ---- wrappers and requests one at a time
    DataResult sendCbw(std::vector<std::uint8_t> bytes);
    MassStorageStatus readCsw();
    ControlResult getMaxLun(std::uint16_t length = 1);
    ControlResult reset(std::uint16_t index = 0);
    ControlResult clearHalt(const UsbEndpointInfo& endpoint);
    // Class reset, then the halts of bulk IN and OUT cleared.
    bool resetRecovery();

    // The sequence a Linux host's storage driver sends when a disk appears:
    // GET MAX LUN, INQUIRY (36 bytes), TEST UNIT READY (with REQUEST SENSE
    // and one more try when it fails), READ CAPACITY(10), MODE SENSE(6) of
    // all pages (192 bytes asked: a short answer and a stalled IN are
    // expected), READ(10) of the first `firstBlocks` blocks and PREVENT
    // ALLOW MEDIUM REMOVAL, on unit `lun`.
    MassStorageDisk attach(std::uint16_t firstBlocks = 8, std::uint8_t lun = 0);

    static constexpr Picos kDefaultTimeout = kPicosPerSecond / 2;

private:
    UsbHost& host_;
    UsbInterfaceInfo interface_;
    UsbEndpointInfo bulkOut_, bulkIn_;
    std::uint32_t tag_ = 1;
};

}  // namespace kv32
