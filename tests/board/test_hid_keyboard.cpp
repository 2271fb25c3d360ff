// The HID keyboard driver on the board, in its check image (test-hid-sram),
// against the USB host model and its HID class helper: the descriptor set
// and the report descriptor, input reports as the driver builds them from
// key presses and releases, the output report on the interrupt OUT endpoint
// and by SET_REPORT, the idle and report requests, refusals, and remote
// wake-up.
#include "usb_fixture.hpp"
#include "usb/usb_classes.hpp"
#include "usb/usb_host.hpp"

namespace kv32::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The results of t_ChangeKeys that the tests tell apart: the report was accepted, or it was
// refused because none can be sent at the moment.
enum : std::uint32_t { kSuccess = 0, kLocked = 1 };
enum : std::uint32_t { kSuspended = 0, kConfigured = 5 };

// The record's fields (HIDDKeyboardDriver.cpp asserts these offsets).
constexpr std::uint32_t kIdleRateOffset = 12, kInputReportOffset = 13, kOutputReportOffset = 17;

Bytes deviceDescriptor()
{
    // Fields of two bytes go low byte first, which is why the vendor identifier is split into its
    // low and then its high half.
    return {18, 1, 0x00, 0x02, 0, 0, 0, 8, KV32_USB_VENDOR_ID & 0xFF, (KV32_USB_VENDOR_ID >> 8) & 0xFF,
            0x27, 0x61, 0x00, 0x01, 1, 2, 3, 1};
}

// The tests also take pieces from this block: bytes 18 to 26 are the answer expected to a request
// for the HID descriptor, and byte 7 holds the attributes. A change in the order of the
// descriptors shifts those offsets.
const Bytes kConfiguration = {
    0x09, 0x02, 0x29, 0x00, 0x01, 0x01, 0x00, 0xC0, 0x32,  // configuration
    0x09, 0x04, 0x00, 0x00, 0x02, 0x03, 0x00, 0x00, 0x00,  // interface 0: HID
    0x09, 0x21, 0x11, 0x01, 0x00, 0x01, 0x22, 0x3D, 0x00,  // HID descriptor
    0x07, 0x05, 0x81, 0x03, 0x04, 0x00, 0x0A,              // interrupt IN 1
    0x07, 0x05, 0x02, 0x03, 0x01, 0x00, 0x0A};             // interrupt OUT 2

// The table is 61 bytes long. The length test asks for exactly 61 and for more, and must get all
// of it each time.
const Bytes kReportDescriptor = {
    0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x75, 0x01, 0x95, 0x08, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7,
    0x15, 0x00, 0x25, 0x01, 0x81, 0x02, 0x95, 0x03, 0x75, 0x08, 0x15, 0x00, 0x25, 0x53, 0x05, 0x07,
    0x19, 0x00, 0x29, 0x53, 0x81, 0x00, 0x95, 0x03, 0x75, 0x01, 0x05, 0x08, 0x15, 0x00, 0x25, 0x01,
    0x19, 0x01, 0x29, 0x03, 0x91, 0x02, 0x95, 0x01, 0x75, 0x05, 0x91, 0x01, 0xC0};

// Builds the string descriptor expected from the device: a length byte, the type 3 and two bytes
// for each character. "QUARN" gives 2 + 2 * 5 = 12 bytes. The high byte is always 0, so this suits
// plain ASCII only, and the length byte limits it to 126 characters.
Bytes utf16(const std::string& s)
{
    Bytes b = {static_cast<std::uint8_t>(2 + 2 * s.size()), 3};
    for (char c : s) {
        b.push_back(static_cast<std::uint8_t>(c));
        b.push_back(0);
    }
    return b;
}

// One call of the keyboard's LED hook as the check image logs it, each lamp in a word of its own.
struct Leds {
    std::uint32_t num, caps, scroll;
    bool operator==(const Leds& o) const { return num == o.num && caps == o.caps && scroll == o.scroll; }
};
// GoogleTest prints through this operator when two lists differ; without it the failure would show
// raw bytes.
std::ostream& operator<<(std::ostream& os, const Leds& l)
{
    return os << "{num " << l.num << ", caps " << l.caps << ", scroll " << l.scroll << "}";
}

// SetUp only starts the image. Enumeration is a separate step, so that a test can also call the
// driver before the host has configured it. The host helper does not exist until enumerate has
// run.
class HidKeyboardTest : public UsbDeviceTest {
protected:
    void SetUp() override { start("test-hid-sram"); }

    // Tests wrap this call in ASSERT_NO_FATAL_FAILURE, because a fatal assertion inside a helper
    // returns only from that helper and the test would otherwise go on with an unconfigured
    // device.
    void enumerate()
    {
        enumerateConfigured();
        keyboard = std::make_unique<HidKeyboardHost>(*host, enumeration.configuration);
    }

    // HIDDKeyboardDriver_ChangeKeys with these lists.
    std::uint32_t change(const Bytes& pressed, const Bytes& released = {})
    {
        // The key codes are copied into two arrays in the image, and the call passes only their
        // counts. It throws if the driver halts, as it does on an invalid key code.
        b().writeBytes(sym("pressedKeys"), pressed.data(), pressed.size());
        b().writeBytes(sym("releasedKeys"), released.data(), released.size());
        return b().call("t_ChangeKeys", {static_cast<std::uint32_t>(pressed.size()), static_cast<std::uint32_t>(released.size())});
    }

    // Changes the keys and reads the report the driver sent.
    Bytes changeAndRead(const Bytes& pressed, const Bytes& released = {})
    {
        // The read is part of the helper because a report the host has not fetched makes the next
        // change fail with kLocked. The checks here do not stop the test; a missing report comes
        // back as the data received so far, and the caller's comparison fails as well.
        std::uint32_t r = change(pressed, released);
        EXPECT_EQ(r, kSuccess) << "the report was refused";
        DataResult d = keyboard->readInputReport(ms(100));
        EXPECT_EQ(d.status, UsbStatus::Ok) << "no input report";
        return d.data;
    }

    // Reads the report from the driver's record in memory and not over the bus, so a test can look
    // at it after a refused change without fetching a waiting report.
    Bytes inputReport() { return b().readBytes(sym("hiddKeyboardDriver") + kInputReportOffset, 4); }

    std::vector<Leds> leds()
    {
        std::vector<Leds> v;
        std::uint32_t n = word("ledsCount");
        // A log entry is three words, 12 bytes, and the reading stops after sixteen entries even
        // if the count is higher.
        for (std::uint32_t i = 0; i < n && i < 16; ++i) {
            std::uint32_t a = sym("ledsLog") + 12 * i;
            v.push_back({b().read32(a), b().read32(a + 4), b().read32(a + 8)});
        }
        return v;
    }

    ControlResult control(const SetupPacket& s) { return host->controlSync(s, {}, ms(50)); }

    std::unique_ptr<HidKeyboardHost> keyboard;
};

// ---------------------------------------------------------------- descriptors

TEST_F(HidKeyboardTest, EnumeratesWithItsDescriptorSetAndStrings)
{
    ASSERT_NO_FATAL_FAILURE(enumerate());
    EXPECT_EQ(enumeration.deviceDescriptor, deviceDescriptor());
    EXPECT_EQ(enumeration.configuration, kConfiguration);
    // Index 0 is the list of languages, so three texts make four strings.
    ASSERT_EQ(enumeration.strings.size(), 4u) << enumeration.report();
    EXPECT_EQ(enumeration.strings[1].text, "QUARN");
    EXPECT_EQ(enumeration.strings[2].text, "QUARN KV32 HID KEYBOARD");
    EXPECT_EQ(enumeration.strings[3].text, "0123456789AF");
    EXPECT_EQ(keyboard->inEndpoint().address, 0x81);
    ASSERT_TRUE(keyboard->outEndpoint());
    EXPECT_EQ(keyboard->outEndpoint()->address, 0x02);

    // The strings byte for byte, and no fifth one.
    EXPECT_EQ(control(SetupPacket::getDescriptor(3, 0, 255)).data, (Bytes{4, 3, 0x09, 0x04}));
    // Asking for 255 bytes, more than the descriptors have, shows that the device ends its answer
    // at the descriptor's own length. 0x0409 is the language code for US English.
    EXPECT_EQ(control(SetupPacket::getDescriptor(3, 1, 255, 0x0409)).data, utf16("QUARN"));
    EXPECT_EQ(control(SetupPacket::getDescriptor(3, 2, 255, 0x0409)).data, utf16("QUARN KV32 HID KEYBOARD"));
    EXPECT_EQ(control(SetupPacket::getDescriptor(3, 3, 255, 0x0409)).data, utf16("0123456789AF"));
    EXPECT_EQ(control(SetupPacket::getDescriptor(3, 4, 255, 0x0409)).status, UsbStatus::Stall);
    // No remote wake-up announced (bmAttributes bit 5 clear).
    EXPECT_EQ(enumeration.configuration[7] & 0x20, 0);
}

TEST_F(HidKeyboardTest, ReportDescriptorAtMostTheLengthAsked)
{
    ASSERT_NO_FATAL_FAILURE(enumerate());
    // None of these lengths is below the descriptor's 61 bytes, so each must give the whole of it.
    // 300 does not fit in one byte, so a driver that looked only at the low byte of the length,
    // 44, would cut the answer short.
    for (std::uint16_t length : {0x40, 300, 61}) {
        ControlResult r = keyboard->getReportDescriptor(length);
        ASSERT_EQ(r.status, UsbStatus::Ok) << length;
        EXPECT_EQ(r.data, kReportDescriptor) << length;
    }
    // A shorter request gets the beginning of the descriptor and no error.
    ControlResult r = keyboard->getReportDescriptor(8);
    ASSERT_EQ(r.status, UsbStatus::Ok);
    EXPECT_EQ(r.data, Bytes(kReportDescriptor.begin(), kReportDescriptor.begin() + 8));
    // The recipient is not looked at: asked of the device, the same answer.
    r = control({0x80, 6, 0x2200, 0, 255});
    EXPECT_EQ(r.data, kReportDescriptor);
}

TEST_F(HidKeyboardTest, HidDescriptorIsTheOneInTheConfigurationBlock)
{
    ASSERT_NO_FATAL_FAILURE(enumerate());
    // The configuration descriptor and the interface descriptor take 9 bytes each, so the HID
    // descriptor starts at 18.
    const Bytes hid(kConfiguration.begin() + 18, kConfiguration.begin() + 27);
    ControlResult r = keyboard->getHidDescriptor(9);
    ASSERT_EQ(r.status, UsbStatus::Ok);
    EXPECT_EQ(r.data, hid);
    EXPECT_EQ(keyboard->getHidDescriptor(255).data, hid);
    EXPECT_EQ(keyboard->getHidDescriptor(5).data, Bytes(hid.begin(), hid.begin() + 5));
    // Other descriptor types still reach the standard handler.
    EXPECT_EQ(control(SetupPacket::getDescriptor(1, 0, 18)).data, deviceDescriptor());
    EXPECT_EQ(control(SetupPacket::getDescriptor(6, 0, 10)).status, UsbStatus::Stall);
}

// ---------------------------------------------------------------- input reports

TEST_F(HidKeyboardTest, KeyPressesAndReleasesMakeTheReports)
{
    ASSERT_NO_FATAL_FAILURE(enumerate());
    // Byte 0 of a report holds the modifiers and bytes 1 to 3 hold up to three pressed keys. Codes
    // from 0xE0 to 0xE7 set bit code - 0xE0 of byte 0, so 0xE5 gives 0x20 and takes no key slot.
    EXPECT_EQ(changeAndRead({0x04}), (Bytes{0x00, 0x04, 0x00, 0x00}));
    EXPECT_EQ(changeAndRead({0xE5}), (Bytes{0x20, 0x04, 0x00, 0x00})) << "right shift is bit 5";
    EXPECT_EQ(changeAndRead({}, {0x04, 0xE5}), (Bytes{0x00, 0x00, 0x00, 0x00}));
    // Every modifier has its bit.
    EXPECT_EQ(changeAndRead({0xE0, 0xE7}), (Bytes{0x81, 0x00, 0x00, 0x00}));
    // Only the released modifier's bit goes: 0x81 without bit 0 is 0x80.
    EXPECT_EQ(changeAndRead({}, {0xE0}), (Bytes{0x80, 0x00, 0x00, 0x00}));
    EXPECT_EQ(inputReport(), (Bytes{0x80, 0x00, 0x00, 0x00}));
}

TEST_F(HidKeyboardTest, PressesThenReleasesInOneCall)
{
    ASSERT_NO_FATAL_FAILURE(enumerate());
    // Key 0x04 takes the first slot and 0x05 the second; then the release empties the first, and
    // 0x05 does not move up. With the releases applied first, 0x04 would still be down.
    EXPECT_EQ(changeAndRead({0x04, 0x05}, {0x04}), (Bytes{0x00, 0x00, 0x05, 0x00}))
        << "the presses are applied before the releases";
}

TEST_F(HidKeyboardTest, AFourthKeyGivesTheRollOverStateWhichPressesOverwrite)
{
    ASSERT_NO_FATAL_FAILURE(enumerate());
    EXPECT_EQ(changeAndRead({0x04, 0x26, 0x05}), (Bytes{0x00, 0x04, 0x26, 0x05}));
    // The three slots are full, so the fourth key is not stored and every slot is set to 1, the
    // HID code for too many keys. The codes that were there are lost.
    EXPECT_EQ(changeAndRead({0x07}), (Bytes{0x00, 0x01, 0x01, 0x01}));
    // The press overwrites the first slot only, and the other two keep reporting the roll-over
    // state.
    EXPECT_EQ(changeAndRead({0x04}), (Bytes{0x00, 0x04, 0x01, 0x01})) << "a slot holding 1 counts as free";
    // A release of a key in no slot leaves the roll-over slots as they are.
    EXPECT_EQ(changeAndRead({}, {0x26}), (Bytes{0x00, 0x04, 0x01, 0x01}));
}

// The driver does not look for a key already down: a press takes the first free slot and a release
// clears the first slot with that code. Presses and releases of a key therefore have to be paired
// by the caller.
TEST_F(HidKeyboardTest, AKeyPressedTwiceTakesTwoSlotsAndOneReleaseFreesOne)
{
    ASSERT_NO_FATAL_FAILURE(enumerate());
    EXPECT_EQ(changeAndRead({0x04}), (Bytes{0x00, 0x04, 0x00, 0x00}));
    EXPECT_EQ(changeAndRead({0x04}), (Bytes{0x00, 0x04, 0x04, 0x00}));
    EXPECT_EQ(changeAndRead({}, {0x04}), (Bytes{0x00, 0x00, 0x04, 0x00}));
    // The freed slot is the first one again.
    EXPECT_EQ(changeAndRead({0x53}), (Bytes{0x00, 0x53, 0x04, 0x00}));
}

TEST_F(HidKeyboardTest, UnchangedReportsAreStillSent)
{
    ASSERT_NO_FATAL_FAILURE(enumerate());
    EXPECT_EQ(changeAndRead({0x04}), (Bytes{0x00, 0x04, 0x00, 0x00}));
    // A release without a matching slot is no error, and the report goes out all the same. The
    // helper waits for one report after each call, so a driver that dropped unchanged reports
    // would fail here with a timeout.
    EXPECT_EQ(changeAndRead({}, {0x05}), (Bytes{0x00, 0x04, 0x00, 0x00})) << "release of a key not in the report";
    EXPECT_EQ(changeAndRead({}, {}), (Bytes{0x00, 0x04, 0x00, 0x00})) << "both counts 0";
}

// The choice this driver makes where the Part leaves room: a refused call
// leaves the report as it was, so the keyboard program's retry with the same
// lists applies them once.
TEST_F(HidKeyboardTest, ARefusedChangeLeavesTheReportAsItWas)
{
    ASSERT_NO_FATAL_FAILURE(enumerate());
    // This uses change without the read, so the report stays unfetched and the endpoint is
    // occupied for the two attempts that follow.
    ASSERT_EQ(change({0x04}), kSuccess);
    EXPECT_EQ(change({0x05}), kLocked) << "the first report still waits for the host";
    EXPECT_EQ(change({0x05}), kLocked);
    // If a refused press had been kept, 0x05 would already stand in the second slot here, and the
    // two attempts and the retry would fill more than one slot.
    EXPECT_EQ(inputReport(), (Bytes{0x00, 0x04, 0x00, 0x00}));
    DataResult d = keyboard->readInputReport(ms(100));
    ASSERT_EQ(d.status, UsbStatus::Ok);
    EXPECT_EQ(d.data, (Bytes{0x00, 0x04, 0x00, 0x00}));
    EXPECT_EQ(changeAndRead({0x05}), (Bytes{0x00, 0x04, 0x05, 0x00})) << "the retried press applied once";
    // Only the two accepted calls may have produced reports; the refused ones must not have left
    // one waiting.
    EXPECT_EQ(keyboard->readInputReport(ms(50)).status, UsbStatus::Timeout) << "a report more than was sent";
}

TEST_F(HidKeyboardTest, BeforeConfigurationEveryReportIsRefused)
{
    EXPECT_EQ(change({0x04}), kLocked);
    // The refused key must not be remembered. After enumeration the same press fills the first
    // slot alone, where a kept one would show 0x04 twice.
    EXPECT_EQ(inputReport(), (Bytes{0, 0, 0, 0}));
    ASSERT_NO_FATAL_FAILURE(enumerate());
    EXPECT_EQ(changeAndRead({0x04}), (Bytes{0x00, 0x04, 0x00, 0x00}));
}

TEST_F(HidKeyboardTest, KeysSurviveAReconfiguration)
{
    ASSERT_NO_FATAL_FAILURE(enumerate());
    EXPECT_EQ(changeAndRead({0x04, 0xE1}), (Bytes{0x02, 0x04, 0x00, 0x00}));
    // The keys live in the driver's record and not in the state of the connection, so the host
    // sees them as still held afterwards: 0xE1 is bit 1, hence 0x02, and the new key takes the
    // next slot.
    Enumeration e = host->enumerateSync();  // bus resets and SET_CONFIGURATION again
    ASSERT_TRUE(e.configured) << e.report();
    runOk(ms(1));
    EXPECT_EQ(changeAndRead({0x05}), (Bytes{0x02, 0x04, 0x05, 0x00}));
}

// One invalid call and the complete transcript expected after it. PrintTo makes GoogleTest name
// the case in its output instead of dumping the members.
struct InvalidKeyCase {
    const char* name;
    friend void PrintTo(const InvalidKeyCase& c, std::ostream* os) { *os << c.name; }
    Bytes pressed, released;
    std::string message;
};

class HidKeyboardInvalidKey : public HidKeyboardTest, public ::testing::WithParamInterface<InvalidKeyCase> {};

// An invalid key code stops the program with its message.
TEST_P(HidKeyboardInvalidKey, PrintsAndHalts)
{
    const InvalidKeyCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(enumerate());
    // The driver halts inside the call, so the call cannot come back and ends with an exception
    // from the host side.
    EXPECT_THROW(change(c.pressed, c.released), std::runtime_error) << "the call returned";
    EXPECT_EQ(b().terminal().transcript(), c.message);
    // A further 10 ms of running must not add a second message.
    runOk(ms(10));
    EXPECT_EQ(b().terminal().transcript(), c.message);
}

// The codes sit at the edges of the valid ranges: 0x54 follows 0x53, the highest ordinary key used
// above, and 0xE8 follows the last modifier 0xE7. In the third case a valid key comes first, so
// the check has to cover more than the first entry.
INSTANTIATE_TEST_SUITE_P(Keys, HidKeyboardInvalidKey,
                         ::testing::Values(InvalidKeyCase{"Press0x54", {0x54}, {}, "Invalid standard key code (84)\n\r"},
                                           InvalidKeyCase{"Release0xE8", {}, {0xE8}, "Invalid standard key code (232)\n\r"},
                                           InvalidKeyCase{"PressAfterAValidOne", {0x04, 0xFF}, {}, "Invalid standard key code (255)\n\r"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- output reports

TEST_F(HidKeyboardTest, OutputReportsOnTheInterruptEndpointReachTheHook)
{
    ASSERT_NO_FATAL_FAILURE(enumerate());
    EXPECT_TRUE(leds().empty());
    ASSERT_EQ(keyboard->sendOutputReport(HidKeyboardHost::kNumLock).status, UsbStatus::Ok);
    // The millisecond lets the driver handle the byte, call the hook and arm its next read before
    // the host sends another report.
    runOk(ms(1));
    ASSERT_EQ(keyboard->sendOutputReport(HidKeyboardHost::kCapsLock | HidKeyboardHost::kScrollLock).status, UsbStatus::Ok);
    runOk(ms(1));
    ASSERT_EQ(keyboard->sendOutputReport(0xF8).status, UsbStatus::Ok);  // padding bits only
    runOk(ms(1));
    // Each report reaches the hook exactly once and in order. The byte 0xF8 has none of the three
    // lamp bits, so it is logged as all lamps off.
    EXPECT_EQ(leds(), (std::vector<Leds>{{1, 0, 0}, {0, 1, 1}, {0, 0, 0}}));
    // The lock byte as the host last sent it.
    EXPECT_EQ(b().read8(sym("hiddKeyboardDriver") + kOutputReportOffset), 0xF8);
}

TEST_F(HidKeyboardTest, SetReportOfTheOutputReport)
{
    ASSERT_NO_FATAL_FAILURE(enumerate());
    // This way goes through the control endpoint and not through endpoint 2, but it has to end in
    // the same hook and the same stored byte. Num lock is bit 0 and caps lock bit 1, so reading
    // the report back gives 0x03.
    ControlResult r = keyboard->setLeds(HidKeyboardHost::kNumLock | HidKeyboardHost::kCapsLock);
    ASSERT_EQ(r.status, UsbStatus::Ok) << "stage " << r.stage;
    runOk(ms(1));
    EXPECT_EQ(leds(), (std::vector<Leds>{{1, 1, 0}}));
    EXPECT_EQ(keyboard->getReport(HidKeyboardHost::kOutput, 1).data, (Bytes{0x03}));

    // The endpoint-2 read is still armed: the interrupt endpoint works on.
    ASSERT_EQ(keyboard->sendOutputReport(HidKeyboardHost::kScrollLock).status, UsbStatus::Ok);
    runOk(ms(1));
    EXPECT_EQ(leds(), (std::vector<Leds>{{1, 1, 0}, {0, 0, 1}}));
}

TEST_F(HidKeyboardTest, SetReportRefusals)
{
    ASSERT_NO_FATAL_FAILURE(enumerate());
    // The output report is one byte long and any other length tried here is refused; input and
    // feature reports cannot be set at all. A refusal must not reach the hook.
    EXPECT_EQ(keyboard->setReportLength(HidKeyboardHost::kOutput, 2, {0x01, 0x00}).status, UsbStatus::Stall)
        << "an output report of 2 bytes";
    EXPECT_EQ(keyboard->setReport(HidKeyboardHost::kInput, {0x00, 0x04, 0x00, 0x00}).status, UsbStatus::Stall);
    EXPECT_EQ(keyboard->setReport(HidKeyboardHost::kFeature, {0x01}).status, UsbStatus::Stall);
    runOk(ms(1));
    EXPECT_TRUE(leds().empty());
    EXPECT_EQ(b().terminal().transcript(), "") << "refusals without a message";
    // The next request is served.
    ASSERT_EQ(keyboard->setLeds(HidKeyboardHost::kNumLock).status, UsbStatus::Ok);
    runOk(ms(1));
    EXPECT_EQ(leds(), (std::vector<Leds>{{1, 0, 0}}));
}

// A reconfiguration ends the endpoint-2 read: its completion reports the
// present bits again, and the next configuration arms it anew.
TEST_F(HidKeyboardTest, ConfigurationChangesEndAndArmTheOutputReportRead)
{
    ASSERT_NO_FATAL_FAILURE(enumerate());
    ASSERT_EQ(keyboard->sendOutputReport(HidKeyboardHost::kNumLock).status, UsbStatus::Ok);
    runOk(ms(1));
    ASSERT_EQ(control(SetupPacket::setConfiguration(0)).status, UsbStatus::Ok);
    runOk(ms(1));
    EXPECT_EQ(leds(), (std::vector<Leds>{{1, 0, 0}, {1, 0, 0}})) << "the aborted read reports again";

    ASSERT_EQ(control(SetupPacket::setConfiguration(1)).status, UsbStatus::Ok);
    runOk(ms(1));
    ASSERT_EQ(keyboard->sendOutputReport(HidKeyboardHost::kCapsLock).status, UsbStatus::Ok);
    runOk(ms(1));
    // Three entries and not four: arming the read again does not call the hook by itself. The size
    // is asserted first so that back is never used on an empty list.
    ASSERT_EQ(leds().size(), 3u) << ::testing::PrintToString(leds());
    EXPECT_EQ(leds().back(), (Leds{0, 1, 0}));
}

// ---------------------------------------------------------------- idle and report requests

TEST_F(HidKeyboardTest, IdleRateIsStoredAndReportedOnly)
{
    ASSERT_NO_FATAL_FAILURE(enumerate());
    // The rate is 0 until the host sets one.
    EXPECT_EQ(keyboard->getIdle().data, (Bytes{0x00}));
    ASSERT_EQ(keyboard->setIdle(0x7D).status, UsbStatus::Ok);
    EXPECT_EQ(keyboard->getIdle().data, (Bytes{0x7D}));
    EXPECT_EQ(b().read8(sym("hiddKeyboardDriver") + kIdleRateOffset), 0x7D);
    // GET_IDLE always sends its one byte, whatever wLength says.
    ASSERT_EQ(host->setupTransaction({0xA1, 0x02, 0, 0, 8}), Handshake::Ack);
    runOk(ms(0.2));
    // The data stage is run by hand to see the raw packet: one byte, although eight were asked
    // for. The transfer gets no status stage here; the bus reset and new enumeration that follow
    // start from a clean state.
    Udp::InResult in = host->inTransaction(0);
    EXPECT_EQ(in.data, (Bytes{0x7D}));

    // No report is repeated because of it (0x7D x 4 ms = 500 ms).
    host->resetSync();
    Enumeration e = host->enumerateSync();
    ASSERT_TRUE(e.configured);
    runOk(ms(1));
    ASSERT_EQ(changeAndRead({0x04}), (Bytes{0x00, 0x04, 0x00, 0x00}));
    // The wait of 700 ms is longer than the 500 ms the stored rate stands for, so a driver that
    // acted on the rate would have sent a second report by now.
    EXPECT_EQ(keyboard->readInputReport(ms(700)).status, UsbStatus::Timeout) << "a report was repeated";
    // The rate is kept in the driver's record, so it must come through the reset and the
    // enumeration above unchanged.
    EXPECT_EQ(keyboard->getIdle().data, (Bytes{0x7D})) << "a bus reset cleared the idle rate";
}

TEST_F(HidKeyboardTest, GetReportOfEachType)
{
    ASSERT_NO_FATAL_FAILURE(enumerate());
    ASSERT_EQ(changeAndRead({0x04, 0xE5}), (Bytes{0x20, 0x04, 0x00, 0x00}));
    ControlResult r = keyboard->getReport(HidKeyboardHost::kInput, 8);
    ASSERT_EQ(r.status, UsbStatus::Ok);
    EXPECT_EQ(r.data, (Bytes{0x20, 0x04, 0x00, 0x00}));
    // A request shorter than the report gets its first bytes; one that is longer, like the 8
    // above, gets just the four there are.
    EXPECT_EQ(keyboard->getReport(HidKeyboardHost::kInput, 2).data, (Bytes{0x20, 0x04}));

    ASSERT_EQ(keyboard->sendOutputReport(0x05).status, UsbStatus::Ok);
    runOk(ms(1));
    r = keyboard->getReport(HidKeyboardHost::kOutput, 8);
    ASSERT_EQ(r.status, UsbStatus::Ok);
    // The output report is the lock byte as it last arrived, here over the interrupt endpoint, and
    // it is one byte long even when eight are asked for.
    EXPECT_EQ(r.data, (Bytes{0x05}));

    EXPECT_EQ(keyboard->getReport(HidKeyboardHost::kFeature, 8).status, UsbStatus::Stall);
    // Type 0 is none of the three report types and is refused in the same way as the feature
    // report.
    EXPECT_EQ(keyboard->getReport(0, 8).status, UsbStatus::Stall);
    // The report identifier is not looked at.
    EXPECT_EQ(keyboard->getReport(HidKeyboardHost::kInput, 4, 7).data, (Bytes{0x20, 0x04, 0x00, 0x00}));
}

TEST_F(HidKeyboardTest, UnknownClassRequestsArePrintedAndStalled)
{
    ASSERT_NO_FATAL_FAILURE(enumerate());
    // The driver has no protocol requests. The transcript is compared as a whole and cleared after
    // each message, so a message printed twice would be noticed.
    EXPECT_EQ(keyboard->getProtocol().status, UsbStatus::Stall);
    EXPECT_EQ(b().terminal().transcript(), "HIDDKeyboardDriver_RequestHandler: Unknown request 0x03\n\r");
    b().terminal().clearTranscript();
    EXPECT_EQ(control({0x21, 0x0B, 0, 0, 0}).status, UsbStatus::Stall);  // SET_PROTOCOL
    EXPECT_EQ(b().terminal().transcript(), "HIDDKeyboardDriver_RequestHandler: Unknown request 0x0B\n\r");
    b().terminal().clearTranscript();

    // Vendor requests are refused without a message, even with a standard code.
    EXPECT_EQ(control({0xC0, 6, 0x0100, 0, 18}).status, UsbStatus::Stall);
    // Here the request code 0x0A is that of SET_IDLE, but the type is vendor, so the driver has to
    // look at the type before the code.
    EXPECT_EQ(control({0x41, 0x0A, 0, 0, 0}).status, UsbStatus::Stall);
    EXPECT_EQ(b().terminal().transcript(), "");
    // The standard requests are still answered.
    EXPECT_EQ(control(SetupPacket::getStatus(0, 0)).data, (Bytes{0x01, 0x00}));
}

// ---------------------------------------------------------------- remote wake-up

TEST_F(HidKeyboardTest, RemoteWakeUpOnlyAfterTheHostEnabledIt)
{
    ASSERT_NO_FATAL_FAILURE(enumerate());
    host->suspend();
    runOk(ms(5));
    ASSERT_EQ(state(), kSuspended);
    b().call("t_RemoteWakeUp", {});
    runOk(ms(10));
    // The call itself is allowed at this point; it just must not wake the bus while the host has
    // not enabled the feature.
    EXPECT_FALSE(host->running()) << "the device signalled resume without leave";
    EXPECT_EQ(state(), kSuspended);
    // The host ends the first suspend itself, which brings the device back to configured, since
    // the control request that follows needs a running bus.
    host->resume();
    runOk(ms(2));
    ASSERT_EQ(state(), kConfigured);

    // Feature selector 1 on the device is remote wake-up. This request is the only difference
    // between the first half and the second, so it alone must decide whether the call wakes the
    // host.
    ASSERT_EQ(control(SetupPacket::feature(true, 0, 1, 0)).status, UsbStatus::Ok);
    host->suspend();
    runOk(ms(5));
    ASSERT_EQ(state(), kSuspended);
    b().call("t_RemoteWakeUp", {});
    runOk(ms(10));
    EXPECT_TRUE(host->running()) << "the host did not see the resume signalling";
    EXPECT_EQ(state(), kConfigured);
    // After the wake-up the endpoint has to work again without a new enumeration, so a key press
    // must reach the host as usual.
    EXPECT_EQ(changeAndRead({0x04}), (Bytes{0x00, 0x04, 0x00, 0x00}));
}

}  // namespace
}  // namespace kv32::test
