// A board with a flash device in its SPI flash socket: insert a device model
// by name, look at the commands it saw, call routines that may halt.
#pragma once

#include <stdexcept>

#include "board_fixture.hpp"

namespace kv32::test {

constexpr std::uint32_t kSpi0 = 0xFFFC8000;

class SpiFlashBoardTest : public BoardTest {
protected:
    // Puts the named device, erased in memory, into the socket and records
    // the commands it sees.
    SpiFlashDevice& insert(const std::string& model)
    {
        b().spiFlashSocket().insert(makeSpiFlash(model));
        SpiFlashDevice* d = b().spiFlashSocket().device();
        if (!d) throw std::invalid_argument("no flash model " + model);
        d->recordCommands(true);
        return *d;
    }
    SpiFlashDevice& flash() { return *b().spiFlashSocket().device(); }

    // The op codes of the commands the device saw since the last clear.
    std::vector<std::uint8_t> opcodes()
    {
        std::vector<std::uint8_t> v;
        for (const SpiCommandRecord& c : flash().commands()) v.push_back(c.head.empty() ? 0 : c.head[0]);
        return v;
    }

    // A call that must halt with `message` on the console (and nothing else).
    void expectHalt(const std::string& function, const std::vector<std::uint32_t>& args, const std::string& message)
    {
        b().terminal().clearTranscript();
        EXPECT_THROW(b().call(function, args, ms(50)), std::runtime_error) << function << " returned";
        EXPECT_EQ(b().terminal().transcript(), message) << function;
    }

    std::uint32_t spiRegister(std::uint32_t offset) { return b().peripheralRead(kSpi0 + offset); }
};

}  // namespace kv32::test
