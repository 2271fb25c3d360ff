// The bare-gadget program from the outside: its console dialogue around VBus
// sensing, and enumeration by the USB host model, in its three layouts.
//
// The program is built with the USB core's debug traces, which the interrupt
// prints synchronously on the 115 200 bit/s console: after SET_ADDRESS the
// device takes about 4 ms to switch to its new address, within the 10 ms
// the host allows (as operating systems do), not within the 2 ms of the USB
// standard.
#include "board_fixture.hpp"
#include "usb/usb_host.hpp"

namespace kv32::test {
namespace {

constexpr std::uint32_t kConfigured = 5, kPowered = 2;

const std::string kBanner = "-- Bare Gadget Project 1.4 --\n\r";
const std::string kVbusPresent = "VBus configuration\n\rconn\n\rConn ";
const std::string kVbusAbsent = "VBus configuration\n\rDisc ";
const std::string kInit = "USB initialization\n\rUSBD_Init\n\rConnecting device\n\r";

std::vector<std::uint8_t> deviceDescriptor()
{
    return {18, 1, 0x00, 0x02, 0, 0, 0, 8, KV32_USB_VENDOR_ID & 0xFF, (KV32_USB_VENDOR_ID >> 8) & 0xFF,
            0x01, 0x00, 0x01, 0x00, 0, 0, 0, 1};
}
const std::vector<std::uint8_t> kConfigurationHead = {9, 2, 18, 0, 0, 1, 0, 0xC0, 50};
const std::vector<std::uint8_t> kInterface = {9, 4, 0, 0, 0, 0, 0, 0, 0};

std::size_t count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class BareGadgetTest : public BoardTest {
protected:
    void start(const std::string& image, bool vbus)
    {
        boot(image);
        b().setVbus(vbus);
        b().udp().onAttachChange([this](bool attached) { attachments.push_back(attached); });
        host = std::make_unique<UsbHost>(b());
        expectText(kInit, seconds(1));
        expectText(vbus ? "Connecting device\n\r" + kVbusPresent : "Connecting device\n\r" + kVbusAbsent, seconds(1));
        runOk(ms(1));  // the traces come before the pull-up is switched
    }

    // Runs until the console shows `text` after `mark`, then a little more.
    void expectTrace(const std::string& text, std::size_t mark)
    {
        expectText(text, ms(50), mark);
        runOk(ms(1));
    }

    std::uint32_t state() { return b().call("USBD_GetState", {}); }

    ControlResult control(const SetupPacket& s) { return host->controlSync(s, {}, ms(100)); }

    // Enumeration by the host model, as an operating system does it.
    void enumerate()
    {
        Enumeration e = host->enumerateSync();
        ASSERT_TRUE(e.configured) << e.report();
        EXPECT_EQ(e.deviceDescriptor, deviceDescriptor());
        std::vector<std::uint8_t> block = kConfigurationHead;
        block.insert(block.end(), kInterface.begin(), kInterface.end());
        EXPECT_EQ(e.configuration, block);
        ASSERT_EQ(e.strings.size(), 1u) << e.report();
        EXPECT_EQ(e.strings[0].status, UsbStatus::Stall) << "string 0 (languages)";
        runOk(ms(5));  // the traces of the status stage
        EXPECT_EQ(state(), kConfigured);
    }

    std::unique_ptr<UsbHost> host;
    std::vector<bool> attachments;
};

class BareGadgetLayouts : public BareGadgetTest, public ::testing::WithParamInterface<const char*> {};

// VBus present at start: the pull-up goes on, off (USBD_Init) and on again
// before the host can see the device, and the host configures it.
TEST_P(BareGadgetLayouts, VBusPresentConnectsTwiceAndTheHostConfiguresTheDevice)
{
    start(std::string("bare-gadget-") + GetParam(), true);
    EXPECT_EQ(b().terminal().transcript(), kBanner + kVbusPresent + kInit + kVbusPresent);
    EXPECT_EQ(attachments, (std::vector<bool>{true, false, true}));
    enumerate();
    EXPECT_NE(b().terminal().transcript().find("ConfigurationChanged "), std::string::npos)
        << "the default configuration hook did not run after the status stage";
}

INSTANTIATE_TEST_SUITE_P(Layouts, BareGadgetLayouts, ::testing::Values("sdram", "norflash", "sram"));

TEST_F(BareGadgetTest, RequestsAnsweredFromItsDescriptorSet)
{
    start("bare-gadget-sram", true);
    enumerate();

    // The configuration: 9 bytes asked, the descriptor alone; 255, the block.
    ControlResult r = control(SetupPacket::getDescriptor(2, 0, 9));
    ASSERT_EQ(r.status, UsbStatus::Ok);
    EXPECT_EQ(r.data, kConfigurationHead);
    r = control(SetupPacket::getDescriptor(2, 0, 255));
    ASSERT_EQ(r.status, UsbStatus::Ok);
    EXPECT_EQ(r.data.size(), 18u);

    // Nothing else in the set, and no alternate-setting table.
    const SetupPacket refused[] = {
        SetupPacket::getDescriptor(3, 1, 255, 0x0409), SetupPacket::getDescriptor(6, 0, 10),
        SetupPacket::getDescriptor(7, 0, 9), {0x81, 10, 0, 0, 1}, {0x01, 11, 0, 0, 0}};
    for (const SetupPacket& s : refused) {
        SCOPED_TRACE("request " + std::to_string(s.bRequest) + " value " + std::to_string(s.wValue));
        EXPECT_EQ(control(s).status, UsbStatus::Stall);
    }
    // Configured and self-powered.
    EXPECT_EQ(control(SetupPacket::getStatus(0, 0)).data, (std::vector<std::uint8_t>{1, 0}));
    // Every request goes to the standard handler, which answers standard
    // requests only: a vendor or class request with a standard code is
    // refused, and a vendor request 1 is not taken for CLEAR_FEATURE.
    struct Foreign {
        const char* what;
        SetupPacket setup;
        const char* warning;
    };
    const Foreign foreign[] = {
        {"vendor GET_DESCRIPTOR", {0xC0, 6, 0x0100, 0, 18}, "Unknown request code (6)"},
        {"class GET_DESCRIPTOR", {0xA0, 6, 0x0100, 0, 18}, "Unknown request code (6)"},
        {"vendor request 1 to endpoint 0", {0x42, 1, 0, 0, 0}, "Unknown request code (1)"},
        {"vendor SET_CONFIGURATION 0", {0x40, 9, 0, 0, 0}, "Unknown request code (9)"},
    };
    for (const Foreign& f : foreign) {
        SCOPED_TRACE(f.what);
        std::size_t mark = b().terminal().transcript().size();
        EXPECT_EQ(control(f.setup).status, UsbStatus::Stall);
        EXPECT_NE(b().terminal().transcript().find(f.warning, mark), std::string::npos);
    }
    EXPECT_EQ(state(), kConfigured);

    // SET_CONFIGURATION of a value the block does not have is refused and
    // leaves the configuration as it was.
    std::size_t mark = b().terminal().transcript().size();
    EXPECT_EQ(control(SetupPacket::setConfiguration(2)).status, UsbStatus::Stall);
    EXPECT_NE(b().terminal().transcript().find("USBDDriver_RequestHandler: Unknown configuration (2)\n\r", mark),
              std::string::npos);
    EXPECT_EQ(state(), kConfigured);
    r = control({0x80, 8, 0, 0, 1});
    ASSERT_EQ(r.status, UsbStatus::Ok);
    EXPECT_EQ(r.data, (std::vector<std::uint8_t>{1}));
    // The standard requests are still served.
    r = control(SetupPacket::getDescriptor(1, 0, 18));
    ASSERT_EQ(r.status, UsbStatus::Ok);
    EXPECT_EQ(r.data, deviceDescriptor());
}

// VBus absent at start: nothing connects until the cable is plugged in; each
// change of PB29 runs the handler once although it is registered twice.
TEST_F(BareGadgetTest, PlugUnplugAndReplug)
{
    start("bare-gadget-sram", false);
    EXPECT_EQ(b().terminal().transcript(), kBanner + kVbusAbsent + kInit + kVbusAbsent);
    runOk(ms(200));
    EXPECT_FALSE(b().udp().attached());

    std::size_t mark = b().terminal().transcript().size();
    b().setVbus(true);
    expectTrace("VBUS conn\n\rConn ", mark);
    EXPECT_TRUE(b().udp().attached());
    enumerate();

    mark = b().terminal().transcript().size();
    b().setVbus(false);
    expectTrace("VBUS discon\n\rDisc ", mark);
    EXPECT_EQ(b().peripheralRead(0xFFFFEE34) & (1u << 30), 0u) << "pull-up left on";
    EXPECT_EQ(state(), kPowered);

    mark = b().terminal().transcript().size();
    b().setVbus(true);
    expectTrace("VBUS conn\n\rConn ", mark);
    enumerate();
    EXPECT_EQ(count(b().terminal().transcript(), "VBUS "), 3u) << "a change ran the handler twice";
}

}  // namespace
}  // namespace kv32::test
