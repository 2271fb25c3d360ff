// kv32-emu --usbredir as a user starts it: the one peer slot is freed by the
// emulator's own default limits, in wall-clock time.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "../realhost/guest_peer.hpp"
#include "emu_process.hpp"

namespace {

using namespace std::chrono;
using kv32::test::EmuChild;

// A connection to the emulator's port whose reads give up after `timeout`.
int connectTo(std::uint16_t port, seconds timeout)
{
    const int fd = kv32::test::connectLoopback(port);
    timeval tv{static_cast<time_t>(timeout.count()), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// Reads until the emulator closes the connection: false when the read
// timed out or failed instead.
bool readUntilClosed(int fd)
{
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) return true;
        if (n < 0) return false;
    }
}

// A peer that connects and never says hello is dropped 10 s after it
// connected (the README's figure), with the reason on standard error, and
// the next peer is served: it gets the emulator's hello.
TEST(UsbredirCommandLine, APeerThatSendsNoHelloIsDroppedAfterTenSecondsAndTheNextIsServed)
{
    const std::string out = kv32::test::tempPath("usbredir-silent.txt");
    EmuChild emu({"--usbredir", "0", kv32::test::imageFile("bare-gadget-sram")}, out);
    const std::string listening = "usbredir: listening on 127.0.0.1:";
    std::string text;
    for (int i = 0; i < 200 && text.find('\n', text.find(listening)) == std::string::npos; i++) {
        std::this_thread::sleep_for(milliseconds(50));
        text = emu.output();
    }
    const std::size_t at = text.find(listening);
    ASSERT_NE(at, std::string::npos) << text;
    const std::uint16_t port = static_cast<std::uint16_t>(std::stoul(text.substr(at + listening.size())));

    const int silent = connectTo(port, seconds(60));
    ASSERT_GE(silent, 0);
    const auto connected = steady_clock::now();
    const bool closed = readUntilClosed(silent);
    const auto held = steady_clock::now() - connected;
    ::close(silent);
    ASSERT_TRUE(closed) << "the silent peer was still attached after 60 s\n" << emu.output();
    EXPECT_GE(held, milliseconds(9900)) << "dropped after " << duration_cast<milliseconds>(held).count() << " ms";
    EXPECT_NE(emu.output().find("peer gone: it sent no hello within 10000 ms of connecting"), std::string::npos)
        << emu.output();

    const int next = connectTo(port, seconds(20));
    ASSERT_GE(next, 0);
    std::uint32_t header[3] = {0xFFFFFFFFu, 0, 0};
    ASSERT_EQ(::recv(next, header, sizeof header, MSG_WAITALL), static_cast<ssize_t>(sizeof header))
        << "the next peer got no hello\n" << emu.output();
    ::close(next);
    EXPECT_EQ(header[0], static_cast<std::uint32_t>(usb_redir_hello)) << "the first packet is not a hello";
}

}  // namespace
