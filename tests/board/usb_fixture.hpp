// A board whose image sets up a USB device and connects it, with the USB host
// model on the bus: what the USB driver and program tests start from.
#pragma once

#include <memory>
#include <string>

#include "board_fixture.hpp"
#include "usb/usb_host.hpp"

namespace kv32::test {

class UsbDeviceTest : public BoardTest {
protected:
    static constexpr std::uint32_t kConfiguredState = 5;

    // Boots `image` with bus power present and runs until its main has
    // initialised and connected the device.
    void start(const std::string& image)
    {
        boot(image);
        b().setVbus(true);
        host = std::make_unique<UsbHost>(b());
        runOk(ms(20));
    }

    // Enumerates as an operating system does; the device must end configured
    // (its state read through the image's t_GetState). The console is
    // cleared for what the test does next.
    void enumerateConfigured()
    {
        enumeration = host->enumerateSync();
        ASSERT_TRUE(enumeration.configured) << enumeration.report();
        runOk(ms(1));
        ASSERT_EQ(state(), kConfiguredState);
        b().terminal().clearTranscript();
    }

    std::uint32_t state() { return b().call("t_GetState", {}); }

    std::unique_ptr<UsbHost> host;
    Enumeration enumeration;
};

}  // namespace kv32::test
