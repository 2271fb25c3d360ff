// The typist-gadget program from the outside: its console around VBus
// sensing, enumeration by the USB host model with the keyboard's descriptor
// set and strings, the board's push buttons typing keys (the host polling
// the interrupt endpoint as an operating system does), the host's Num Lock
// on LED 2, the idle and report requests, remote wake-up, and unplugging.
//
// Board buttons 1 to 4 (Board::buttons()) are the program's buttons 0 to 3:
// letter a (0x04), keypad Num Lock (0x53), digit 9 (0x26), right shift
// (0xE5, a modifier: bit 5 of the first byte).
//
// The program is built with the debug traces of the USB core and the
// keyboard driver, printed synchronously from the USB interrupt; the key
// messages come from the foreground between them, so the tests look for
// them in order rather than for the whole transcript.
#include "board_fixture.hpp"
#include "usb/usb_classes.hpp"
#include "usb/usb_host.hpp"

#include <fstream>
#include <regex>
#include <set>

namespace kv32::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

enum : std::uint32_t { kSuspended = 0, kPowered = 2, kConfigured = 5 };

const std::string kBanner = "-- Typist Gadget Project 1.4 --\n\r";
const std::string kInit = "USBD_Init\n\r";
const std::string kVbusPresent = "VBus configuration\n\rconn\n\rConn ";
const std::string kVbusAbsent = "VBus configuration\n\rDisc ";

const Bytes kNoKey = {0x00, 0x00, 0x00, 0x00};
const Bytes kA = {0x00, 0x04, 0x00, 0x00};
const Bytes kShift = {0x20, 0x00, 0x00, 0x00};
const Bytes kShiftA = {0x20, 0x04, 0x00, 0x00};
const Bytes kNumLockKey = {0x00, 0x53, 0x00, 0x00};

constexpr unsigned kLed2 = 2;

Bytes deviceDescriptor()
{
    return {18, 1, 0x00, 0x02, 0, 0, 0, 8, KV32_USB_VENDOR_ID & 0xFF, (KV32_USB_VENDOR_ID >> 8) & 0xFF,
            0x27, 0x61, 0x00, 0x01, 1, 2, 3, 1};
}

const Bytes kConfiguration = {
    0x09, 0x02, 0x29, 0x00, 0x01, 0x01, 0x00, 0xC0, 0x32, 0x09, 0x04, 0x00, 0x00, 0x02, 0x03, 0x00, 0x00, 0x00,
    0x09, 0x21, 0x11, 0x01, 0x00, 0x01, 0x22, 0x3D, 0x00, 0x07, 0x05, 0x81, 0x03, 0x04, 0x00, 0x0A,
    0x07, 0x05, 0x02, 0x03, 0x01, 0x00, 0x0A};

std::string pressed(unsigned key) { return "-I- Key " + std::to_string(key) + " has been pressed\n\r"; }
std::string released(unsigned key) { return "-I- Key " + std::to_string(key) + " has been released\n\r"; }

std::size_t count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The foreground's text: the transcript without the USB interrupt's traces,
// which the interrupt prints whole, from "Hlr " to the line end that closes
// the call (its lines for further endpoints go on with "  - "), wherever it
// interrupted the foreground, in the middle of a key message too.
std::string foreground(const std::string& text)
{
    static const std::regex interrupt("Hlr (?:[^\n]*\n\r  - )*[^\n]*\n\r");
    return std::regex_replace(text, interrupt, "");
}

// The key messages of a transcript, in order, each as "+0" or "-0".
std::vector<std::string> keyMessages(const std::string& transcript)
{
    const std::string text = foreground(transcript);
    std::vector<std::string> v;
    const std::string head = "-I- Key ";
    for (std::size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
        std::size_t end = text.find("\n\r", at);
        std::string m = text.substr(at, end - at);
        char key = m[head.size()];
        v.push_back(std::string(m.find("pressed") != std::string::npos ? "+" : "-") + key);
    }
    return v;
}

class TypistGadgetTest : public BoardTest {
protected:
    void start(const std::string& image, bool vbus = true, BoardOptions options = {})
    {
        boot(image, options);
        b().setVbus(vbus);
        host = std::make_unique<UsbHost>(b());
        expectText(kBanner + kInit + (vbus ? kVbusPresent : kVbusAbsent), seconds(1));
        runOk(ms(1));
    }

    // Enumeration by the host model, as an operating system does it, then
    // the keyboard's class helper on the configuration it read.
    void enumerate()
    {
        Enumeration e = host->enumerateSync();
        ASSERT_TRUE(e.configured) << e.report() << "console: " << console();
        enumeration = e;
        keyboard = std::make_unique<HidKeyboardHost>(*host, e.configuration);
        runOk(ms(5));  // the traces of the status stage
        ASSERT_EQ(state(), kConfigured);
    }

    // Runs until the console shows `text` after `mark`, then a little more:
    // the traces of USBD_Connect and USBD_Disconnect come before the pull-up
    // is switched.
    void expectTrace(const std::string& text, std::size_t mark)
    {
        expectText(text, ms(50), mark);
        runOk(ms(1));
    }

    std::uint32_t state() { return b().call("USBD_GetState", {}); }
    const std::string& console() { return b().terminal().transcript(); }

    // Presses board button `button` (1 to 4) `after` from now for `hold`.
    void press(unsigned button, Picos after, Picos hold, bool bounce = false)
    {
        b().buttons().press(button, b().now() + after, hold, bounce);
    }

    // Runs until the host has received `n` reports in all (or the time is up).
    void runUntilReports(std::size_t n, Picos timeout)
    {
        b().runUntil([&] { return keyboard->reports().size() >= n; }, timeout);
    }

    ControlResult control(const SetupPacket& s) { return host->controlSync(s, {}, ms(100)); }

    std::unique_ptr<UsbHost> host;
    std::unique_ptr<HidKeyboardHost> keyboard;
    Enumeration enumeration;
};

class TypistGadgetLayouts : public TypistGadgetTest, public ::testing::WithParamInterface<const char*> {};

// The console up to the connection, the enumeration with the keyboard's
// descriptor set and strings, and one key typed, in each layout.
TEST_P(TypistGadgetLayouts, EnumeratesAsTheKeyboardAndTypes)
{
    start(std::string("typist-gadget-") + GetParam());
    EXPECT_EQ(console(), kBanner + kInit + kVbusPresent);
    EXPECT_FALSE(b().leds().lit(kLed2)) << "LED 2 is configured off";
    ASSERT_NO_FATAL_FAILURE(enumerate());
    EXPECT_EQ(enumeration.deviceDescriptor, deviceDescriptor());
    EXPECT_EQ(enumeration.configuration, kConfiguration);
    ASSERT_EQ(enumeration.strings.size(), 4u) << enumeration.report();
    EXPECT_EQ(enumeration.strings[0].status, UsbStatus::Ok);
    EXPECT_EQ(enumeration.strings[1].text, "QUARN");
    EXPECT_EQ(enumeration.strings[2].text, "QUARN KV32 HID KEYBOARD");
    EXPECT_EQ(enumeration.strings[3].text, "0123456789AF");
    EXPECT_NE(console().find("Read2(1) "), std::string::npos) << "the output report read was not armed";

    keyboard->startPolling();
    press(1, ms(5), ms(50));
    runUntilReports(2, ms(300));
    EXPECT_EQ(keyboard->reportData(), (std::vector<Bytes>{kA, kNoKey}));
    EXPECT_EQ(keyMessages(console()), (std::vector<std::string>{"+0", "-0"}));
}

INSTANTIATE_TEST_SUITE_P(Layouts, TypistGadgetLayouts, ::testing::Values("sdram", "norflash", "sram"));

// ---------------------------------------------------------------- keys

TEST_F(TypistGadgetTest, EachButtonTypesItsKey)
{
    start("typist-gadget-sram");
    ASSERT_NO_FATAL_FAILURE(enumerate());
    keyboard->startPolling();
    const std::vector<Bytes> down = {kA, kNumLockKey, {0x00, 0x26, 0x00, 0x00}, kShift};
    for (unsigned button = 1; button <= 4; ++button) {
        SCOPED_TRACE("button " + std::to_string(button));
        keyboard->clearReports();
        std::size_t mark = console().size();
        press(button, ms(2), ms(40));
        runUntilReports(2, ms(300));
        EXPECT_EQ(keyboard->reportData(), (std::vector<Bytes>{down[button - 1], kNoKey}));
        std::string text = console().substr(mark);
        std::size_t p = text.find(pressed(button - 1)), r = text.find(released(button - 1));
        EXPECT_NE(p, std::string::npos);
        EXPECT_NE(r, std::string::npos);
        EXPECT_LT(p, r);
        runOk(ms(20));
    }
}

// Holding the shift button while pressing the letter: the modifier bit stays
// in every report until the shift button is released.
TEST_F(TypistGadgetTest, ShiftHeldWhileTheLetterIsPressed)
{
    start("typist-gadget-sram");
    ASSERT_NO_FATAL_FAILURE(enumerate());
    keyboard->startPolling();
    press(4, ms(2), ms(200));
    press(1, ms(60), ms(60));
    runUntilReports(4, ms(500));
    EXPECT_EQ(keyboard->reportData(), (std::vector<Bytes>{kShift, kShiftA, kShift, kNoKey}));
    EXPECT_EQ(keyMessages(console()), (std::vector<std::string>{"+3", "+0", "-0", "-3"}));
}

// Two buttons that go down while the program waits for the host to take the
// previous report are seen in one pass: one report with both keys, in
// button order.
TEST_F(TypistGadgetTest, ChangesSeenInOnePassGoOutInOneReport)
{
    start("typist-gadget-sram");
    ASSERT_NO_FATAL_FAILURE(enumerate());
    // The host does not poll: the first report waits in the endpoint, the
    // second in the program's retry.
    press(4, ms(2), ms(20));
    runOk(ms(50));
    ASSERT_EQ(keyMessages(console()), (std::vector<std::string>{"+3", "-3"}));
    b().buttons().set(1, true);
    b().buttons().set(3, true);
    runOk(ms(20));
    EXPECT_EQ(keyMessages(console()).size(), 2u) << "the program scanned during its retry";

    keyboard->startPolling();
    runUntilReports(3, ms(200));
    EXPECT_EQ(keyboard->reportData(), (std::vector<Bytes>{kShift, kNoKey, {0x00, 0x04, 0x26, 0x00}}));
    EXPECT_EQ(keyMessages(console()), (std::vector<std::string>{"+3", "-3", "+0", "+2"}));

    // Released while the program scans freely: one pass or two.
    b().buttons().set(1, false);
    b().buttons().set(3, false);
    runUntilReports(4, ms(200));
    runOk(ms(30));
    EXPECT_EQ(keyboard->reportData().back(), kNoKey);
    std::vector<std::string> messages = keyMessages(console());
    ASSERT_EQ(messages.size(), 6u);
    EXPECT_EQ(std::set<std::string>(messages.begin() + 4, messages.end()), (std::set<std::string>{"-0", "-2"}));
}

TEST_F(TypistGadgetTest, AButtonHeldDuringConfigurationIsReportedInTheFirstPass)
{
    start("typist-gadget-sram");
    b().buttons().set(1, true);
    b().buttons().set(3, true);
    runOk(ms(10));
    EXPECT_EQ(count(console(), "-I- Key"), 0u) << "scanned before the configuration";
    ASSERT_NO_FATAL_FAILURE(enumerate());
    keyboard->startPolling();
    runUntilReports(1, ms(100));
    EXPECT_EQ(keyboard->reportData(), (std::vector<Bytes>{{0x00, 0x04, 0x26, 0x00}}));
    EXPECT_EQ(keyMessages(console()), (std::vector<std::string>{"+0", "+2"}));
}

// No debouncing: every level change the scan sees is a message, and the
// changes of each pass go out together; the host sees the key go down and
// up as often as the scan saw it, and it ends up released. A change that
// comes while the program waits for the host to take the previous report is
// seen only as the level the next pass finds.
void expectEveryChangeSeenIsReported(const std::vector<std::string>& messages, const std::vector<Bytes>& reports)
{
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages.size() % 2, 0u) << "the key did not end up released";
    for (std::size_t i = 0; i < messages.size(); ++i) EXPECT_EQ(messages[i], i % 2 ? "-0" : "+0") << i;
    ASSERT_EQ(reports.size(), messages.size()) << "one report per pass with a change";
    for (std::size_t i = 0; i < reports.size(); ++i) EXPECT_EQ(reports[i], i % 2 ? kNoKey : kA) << i;
}

TEST_F(TypistGadgetTest, ABouncingButtonGivesAMessageForEveryChangeTheScanSees)
{
    start("typist-gadget-sram");
    ASSERT_NO_FATAL_FAILURE(enumerate());
    keyboard->startPolling();
    // The board's worn contact: its chatter settles within 3 ms, about the
    // time the program takes to print one key message.
    press(1, ms(2), ms(100), true);
    runOk(ms(200));
    expectEveryChangeSeenIsReported(keyMessages(console()), keyboard->reportData());

    // A slower chatter, one change every 4 ms: the scan sees more of it.
    keyboard->clearReports();
    b().terminal().clearTranscript();
    for (unsigned i = 0; i < 8; ++i) {
        bool down = i % 2 == 0;
        b().scheduler().after(ms(2 + 4 * i), [this, down] { b().buttons().set(1, down); });
    }
    runOk(ms(200));
    std::vector<std::string> messages = keyMessages(console());
    EXPECT_GT(messages.size(), 2u) << "the scan saw no chatter";
    expectEveryChangeSeenIsReported(messages, keyboard->reportData());
}

// ---------------------------------------------------------------- LED 2

TEST_F(TypistGadgetTest, NumLockFromTheHostDrivesLed2)
{
    start("typist-gadget-sram");
    ASSERT_NO_FATAL_FAILURE(enumerate());
    EXPECT_FALSE(b().leds().lit(kLed2));
    ASSERT_EQ(keyboard->sendOutputReport(HidKeyboardHost::kCapsLock).status, UsbStatus::Ok);
    runOk(ms(5));
    EXPECT_FALSE(b().leds().lit(kLed2)) << "Caps Lock changed LED 2";
    ASSERT_EQ(keyboard->sendOutputReport(HidKeyboardHost::kNumLock | HidKeyboardHost::kCapsLock).status, UsbStatus::Ok);
    runOk(ms(5));
    EXPECT_TRUE(b().leds().lit(kLed2));
    ASSERT_EQ(keyboard->sendOutputReport(HidKeyboardHost::kNumLock | HidKeyboardHost::kScrollLock).status, UsbStatus::Ok);
    runOk(ms(5));
    EXPECT_TRUE(b().leds().lit(kLed2));
    ASSERT_EQ(keyboard->sendOutputReport(HidKeyboardHost::kScrollLock).status, UsbStatus::Ok);
    runOk(ms(5));
    EXPECT_FALSE(b().leds().lit(kLed2));
    // By SET_REPORT on endpoint 0 as well.
    ASSERT_EQ(keyboard->setLeds(HidKeyboardHost::kNumLock).status, UsbStatus::Ok);
    runOk(ms(5));
    EXPECT_TRUE(b().leds().lit(kLed2));
    ASSERT_EQ(keyboard->setLeds(0).status, UsbStatus::Ok);
    runOk(ms(5));
    EXPECT_FALSE(b().leds().lit(kLed2));
    EXPECT_EQ(b().leds().changes(kLed2), 4u);
}

// A host that keeps a Num Lock state toggles it at each press of the keypad
// Num Lock key and reports it back: LED 2 follows the presses of button 2.
TEST_F(TypistGadgetTest, TheNumLockKeyTogglesTheHostsStateAndLed2)
{
    start("typist-gadget-sram");
    ASSERT_NO_FATAL_FAILURE(enumerate());
    keyboard->startPolling();
    std::uint8_t hostLeds = 0;
    for (unsigned round = 1; round <= 3; ++round) {
        SCOPED_TRACE("press " + std::to_string(round));
        keyboard->clearReports();
        press(2, ms(2), ms(40));
        runUntilReports(1, ms(200));
        ASSERT_EQ(keyboard->reportData().front(), kNumLockKey);
        hostLeds ^= HidKeyboardHost::kNumLock;
        ASSERT_EQ(keyboard->sendOutputReport(hostLeds).status, UsbStatus::Ok);
        runUntilReports(2, ms(200));
        runOk(ms(5));
        EXPECT_EQ(b().leds().lit(kLed2), round % 2 == 1);
    }
}

// ---------------------------------------------------------------- requests

TEST_F(TypistGadgetTest, IdleAndReportRequests)
{
    start("typist-gadget-sram");
    ASSERT_NO_FATAL_FAILURE(enumerate());
    // What Linux asks of a keyboard first: SET_IDLE 0 (reports only on change).
    ASSERT_EQ(keyboard->setIdle(0).status, UsbStatus::Ok);
    EXPECT_EQ(keyboard->getIdle().data, (Bytes{0x00}));
    ASSERT_EQ(keyboard->setIdle(0x7D).status, UsbStatus::Ok);
    EXPECT_EQ(keyboard->getIdle().data, (Bytes{0x7D}));
    EXPECT_NE(console().find("sIdle(125) "), std::string::npos);

    keyboard->startPolling();
    b().buttons().set(4, true);
    b().buttons().set(1, true);
    // One report, or two when the program's scan of the buttons was between
    // them at the press.
    b().runUntil([&] { return !keyboard->reports().empty() && keyboard->reports().back().data == kShiftA; },
                 ms(100));
    const std::size_t reports = keyboard->reports().size();
    ASSERT_LE(reports, 2u);
    ControlResult r = keyboard->getReport(HidKeyboardHost::kInput, 8);
    ASSERT_EQ(r.status, UsbStatus::Ok);
    EXPECT_EQ(r.data, kShiftA) << "GET_REPORT of the input report while the keys are held";
    runOk(ms(600));
    EXPECT_EQ(keyboard->reports().size(), reports) << "the idle rate made the program repeat its report";

    ASSERT_EQ(keyboard->setLeds(HidKeyboardHost::kNumLock | HidKeyboardHost::kScrollLock).status, UsbStatus::Ok);
    EXPECT_EQ(keyboard->getReport(HidKeyboardHost::kOutput, 1).data, (Bytes{0x05}));
    EXPECT_EQ(keyboard->getReport(HidKeyboardHost::kFeature, 1).status, UsbStatus::Stall);
    EXPECT_EQ(keyboard->getHidDescriptor().data, Bytes(kConfiguration.begin() + 18, kConfiguration.begin() + 27));
    EXPECT_EQ(keyboard->getReportDescriptor(255).data.size(), 61u);

    std::size_t mark = console().size();
    EXPECT_EQ(keyboard->getProtocol().status, UsbStatus::Stall);
    EXPECT_NE(console().find("HIDDKeyboardDriver_RequestHandler: Unknown request 0x03\n\r", mark), std::string::npos);
}

// ---------------------------------------------------------------- suspend and remote wake-up

TEST_F(TypistGadgetTest, APressWakesASuspendedHostOnlyWhenItEnabledRemoteWakeUp)
{
    start("typist-gadget-sram");
    ASSERT_NO_FATAL_FAILURE(enumerate());

    // Not enabled: the press is seen, the host stays asleep and takes the
    // reports once it resumes by itself.
    host->suspend();
    runOk(ms(10));
    ASSERT_EQ(state(), kSuspended);
    press(1, ms(2), ms(30));
    runOk(ms(60));
    EXPECT_EQ(keyMessages(console()), (std::vector<std::string>{"+0", "-0"})) << "the release is seen during the retry";
    EXPECT_FALSE(host->running()) << "woken without leave";
    EXPECT_EQ(count(console(), "RWUp "), 0u);
    host->resume();
    runOk(ms(5));
    EXPECT_EQ(state(), kConfigured);
    keyboard->startPolling();
    runUntilReports(2, ms(200));
    EXPECT_EQ(keyboard->reportData(), (std::vector<Bytes>{kA, kNoKey}));
    keyboard->stopPolling();
    keyboard->clearReports();
    runOk(ms(20));

    // Enabled: the press signals resume, the host wakes up and polls.
    ASSERT_EQ(control(SetupPacket::feature(true, 0, 1, 0)).status, UsbStatus::Ok);
    EXPECT_EQ(control(SetupPacket::getStatus(0, 0)).data, (Bytes{0x03, 0x00}));
    host->suspend();
    runOk(ms(10));
    ASSERT_EQ(state(), kSuspended);
    press(1, ms(2), ms(30));
    b().runUntil([&] { return host->running(); }, ms(50));
    EXPECT_TRUE(host->running()) << "the host did not see the resume signalling";
    EXPECT_EQ(count(console(), "RWUp "), 1u) << "one press, one wake-up";
    runOk(ms(5));
    EXPECT_EQ(state(), kConfigured);
    keyboard->startPolling();
    runUntilReports(2, ms(200));
    EXPECT_EQ(keyboard->reportData(), (std::vector<Bytes>{kA, kNoKey}));
}

// ---------------------------------------------------------------- VBus

TEST_F(TypistGadgetTest, UnplugAndReplugWhileTheLoopRuns)
{
    start("typist-gadget-sram", false);
    runOk(ms(200));
    EXPECT_FALSE(b().udp().attached());
    std::size_t mark = console().size();
    b().setVbus(true);
    expectTrace("VBUS conn\n\rConn ", mark);
    ASSERT_NO_FATAL_FAILURE(enumerate());

    mark = console().size();
    b().setVbus(false);
    expectTrace("VBUS discon\n\rDisc ", mark);
    runOk(ms(1));
    EXPECT_EQ(state(), kPowered);

    mark = console().size();
    b().setVbus(true);
    expectTrace("VBUS conn\n\rConn ", mark);
    ASSERT_NO_FATAL_FAILURE(enumerate());
    keyboard->startPolling();
    press(3, ms(2), ms(40));
    runUntilReports(2, ms(300));
    EXPECT_EQ(keyboard->reportData(), (std::vector<Bytes>{{0x00, 0x26, 0x00, 0x00}, kNoKey}));
}

// ---------------------------------------------------------------- stack room

// The deep paths the image's stack room was sized for (images.cmake): key
// reports traced by the foreground while the interrupt traces, the halt of
// the output report endpoint, whose completion re-arms the read and traces,
// SET_REPORT, refusals. The memory below the stack top that the run touched
// stays within the room the link guarantees (the worst case, both deepest
// chains at once, needs an interrupt at the worst instant and is counted in
// images.cmake instead).
TEST_F(TypistGadgetTest, TheStacksStayWithinTheirRoom)
{
    BoardOptions options;
    options.memoryFill = 0xA5;
    start("typist-gadget-sram", true, options);
    ASSERT_NO_FATAL_FAILURE(enumerate());
    keyboard->startPolling();
    press(1, ms(2), ms(30));
    press(4, ms(10), ms(30));
    runUntilReports(4, ms(300));
    ASSERT_EQ(keyboard->setLeds(HidKeyboardHost::kNumLock).status, UsbStatus::Ok);
    ASSERT_EQ(keyboard->sendOutputReport(0).status, UsbStatus::Ok);
    EXPECT_EQ(control(SetupPacket::feature(true, 2, 0, 0x02)).status, UsbStatus::Ok);   // halt endpoint 2
    EXPECT_EQ(control(SetupPacket::feature(false, 2, 0, 0x02)).status, UsbStatus::Ok);  // and clear it
    EXPECT_EQ(keyboard->getProtocol().status, UsbStatus::Stall);
    EXPECT_EQ(keyboard->getReportDescriptor(255).data.size(), 61u);
    ASSERT_EQ(control(SetupPacket::setConfiguration(1)).status, UsbStatus::Ok);
    press(2, ms(2), ms(30));
    runUntilReports(6, ms(300));
    runOk(ms(20));

    const std::uint32_t top = sym("_sstack"), bottom = sym("_ezero"), room = sym("_stack_room_min");
    ASSERT_GE(top - bottom, room);
    std::vector<std::uint8_t> stack = b().readBytes(bottom, top - bottom);
    std::size_t untouched = 0;
    while (untouched < stack.size() && stack[untouched] == 0xA5) ++untouched;
    const std::uint32_t used = static_cast<std::uint32_t>(stack.size() - untouched);
    EXPECT_LE(used, room) << "the stacks used " << used << " bytes";
    // The worst case the build measured for the image bounds every run.
    std::ifstream measured(std::string(KV32_IMAGE_DIR) + "/typist-gadget-sram.stack.txt");
    std::string word;
    std::uint32_t worst = 0;
    ASSERT_TRUE(measured >> word >> worst && word == "worst") << "no measured stack depth";
    EXPECT_LE(used, worst) << "the stacks used " << used << " bytes, more than the measured worst case";
    EXPECT_GT(used, 432u) << "the run did not even reach a printf chain";
}

}  // namespace
}  // namespace kv32::test
