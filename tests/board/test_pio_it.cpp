// Pin-change dispatch on the board: handlers registered in the check image,
// line changes driven from outside, dispatch through the interrupt
// controller and the start-up code's interrupt entry.
#include "board_fixture.hpp"

namespace kv32::test {
namespace {

constexpr std::uint32_t PIOA = 0xFFFFF400, PIOB = 0xFFFFF600, PIOC = 0xFFFFF800;
constexpr std::uint32_t IER = 0x40, IMR = 0x48, ISR = 0x4C;
constexpr std::uint8_t kInput = 2, kPullUp = 1;

class PioItTest : public BoardTest {
protected:
    void SetUp() override
    {
        boot("test-pio-it-sram");
        runOk(ms(50));  // start-up done, main has returned
        b().terminal().clearTranscript();
    }

    void initialize() { b().call("t_PIO_InitializeInterrupts", {0}); }

    // pins[index] := one input line of a controller, configured.
    void inputPin(unsigned index, std::uint32_t controller, unsigned line, std::uint8_t attribute = kPullUp)
    {
        std::uint8_t id = controller == PIOA ? 2 : controller == PIOB ? 3 : 4;
        std::uint32_t mask = 1u << line;
        std::uint8_t pin[12] = {};
        std::memcpy(pin, &mask, 4);
        std::memcpy(pin + 4, &controller, 4);
        pin[8] = id;
        pin[9] = kInput;
        pin[10] = attribute;
        b().writeBytes(pinAddress(index), pin, sizeof pin);
        ASSERT_EQ(b().call("t_PIO_Configure", {index}), 1u);
    }
    std::uint32_t pinAddress(unsigned index) { return sym("pins") + 12 * index; }

    void registerPin(unsigned pin, unsigned handler) { b().call("t_PIO_ConfigureIt", {pin, handler}); }
    void enable(unsigned pin) { b().call("t_PIO_EnableIt", {pin}); }

    unsigned calls(unsigned handler) { return word("calls", handler); }
    unsigned level(unsigned handler) { return word("levels", handler); }
    std::uint32_t lastPin(unsigned handler) { return word("lastPin", handler); }

    // Drives a line and lets the interrupt be served.
    void drive(char controller, unsigned line, Pio::Drive d)
    {
        b().pio(controller).drive(line, d);
        runOk(ms(1));
    }
};

TEST_F(PioItTest, InitializeInstallsTheDispatcherAndNoPinRaisesUntilItIsEnabled)
{
    b().peripheralWrite(PIOA + IER, 1u << 27);  // enabled before: switched off by the set-up
    initialize();
    for (unsigned source : {2u, 3u, 4u}) {
        EXPECT_EQ(b().aic().vector(source), sym("InterruptHandler")) << "source " << source;
        EXPECT_EQ(b().aic().mode(source), 0u);
        EXPECT_TRUE((b().aic().enabled() >> source) & 1) << "source " << source;
    }
    inputPin(0, PIOA, 27);
    inputPin(1, PIOB, 29, 0);
    inputPin(2, PIOC, 15);
    for (unsigned i = 0; i < 3; ++i) registerPin(i, i);
    for (std::uint32_t c : {PIOA, PIOB, PIOC}) EXPECT_EQ(b().peripheralRead(c + IMR), 0u);

    drive('A', 27, Pio::Drive::Low);
    drive('B', 29, Pio::Drive::High);
    drive('C', 15, Pio::Drive::Low);
    EXPECT_EQ(calls(0) + calls(1) + calls(2), 0u) << "a change was dispatched before PIO_EnableIt";

    // Enabling discards the changes that came before.
    enable(0);
    runOk(ms(1));
    EXPECT_EQ(calls(0), 0u);
    drive('A', 27, Pio::Drive::None);
    EXPECT_EQ(calls(0), 1u);
    EXPECT_EQ(lastPin(0), pinAddress(0));
    EXPECT_EQ(level(0), 1u) << "released: the pull-up gives high";
    EXPECT_EQ(calls(1) + calls(2), 0u);
}

TEST_F(PioItTest, EachChangeCallsTheHandlerOnceWithTheLevelAtItsRead)
{
    initialize();
    inputPin(0, PIOA, 27);
    registerPin(0, 0);
    enable(0);

    drive('A', 27, Pio::Drive::Low);
    EXPECT_EQ(calls(0), 1u);
    EXPECT_EQ(level(0), 0u) << "pressed";
    drive('A', 27, Pio::Drive::None);
    EXPECT_EQ(calls(0), 2u);
    EXPECT_EQ(level(0), 1u) << "released";

    // Down and up before the dispatcher reads the change: one call, which
    // sees the line already high again.
    b().pio('A').drive(27, Pio::Drive::Low);
    b().pio('A').drive(27, Pio::Drive::None);
    runOk(ms(1));
    EXPECT_EQ(calls(0), 3u);
    EXPECT_EQ(level(0), 1u);
    EXPECT_EQ(b().aic().pending() & (1u << 2), 0u) << "the source is still raised";
}

TEST_F(PioItTest, OfTwoEntriesForTheSamePinOnlyTheFirstIsCalled)
{
    // As the bare USB device program registers its VBus pin twice.
    initialize();
    inputPin(0, PIOB, 29, 0);
    b().pio('B').drive(29, Pio::Drive::Low);
    registerPin(0, 0);
    registerPin(0, 1);
    enable(0);
    enable(0);
    drive('B', 29, Pio::Drive::High);
    EXPECT_EQ(calls(0), 1u);
    EXPECT_EQ(calls(1), 0u);
    EXPECT_EQ(level(0), 1u);
}

TEST_F(PioItTest, AnEntryClaimsOnlyTheLinesOfItsOwnController)
{
    initialize();
    inputPin(0, PIOA, 15);
    inputPin(1, PIOC, 15);
    registerPin(0, 0);
    registerPin(1, 1);
    enable(0);
    enable(1);
    drive('C', 15, Pio::Drive::Low);
    EXPECT_EQ(calls(0), 0u) << "PIOA's entry took a change of PIOC";
    EXPECT_EQ(calls(1), 1u);
    EXPECT_EQ(lastPin(1), pinAddress(1));
    drive('A', 15, Pio::Drive::Low);
    EXPECT_EQ(calls(0), 1u);
    EXPECT_EQ(calls(1), 1u);
}

TEST_F(PioItTest, AChangeThatNoEntryClaimsIsDroppedAndClearsTheSource)
{
    initialize();
    inputPin(0, PIOA, 27);
    inputPin(1, PIOA, 26);
    registerPin(0, 0);
    enable(0);
    enable(1);  // enabled, but no entry claims it
    drive('A', 26, Pio::Drive::Low);
    EXPECT_EQ(calls(0), 0u);
    EXPECT_EQ(b().aic().pending() & (1u << 2), 0u) << "the unclaimed change keeps the source raised";
    EXPECT_EQ(b().pio('A').changeStatus(), 0u);
    drive('A', 27, Pio::Drive::Low);
    EXPECT_EQ(calls(0), 1u) << "dispatch stopped working after the unclaimed change";
}

TEST_F(PioItTest, AnEighthRegistrationIsRefusedWithAMessage)
{
    initialize();
    for (unsigned i = 0; i < 8; ++i) {
        inputPin(i, PIOA, 24 + (i % 4) - (i / 4) * 8);  // lines 24 to 27, then 16 to 19
        registerPin(i, i == 7 ? 1 : 0);
        enable(i);
    }
    EXPECT_EQ(b().terminal().transcript(), "-E- PIO_ConfigureIt: no room for another pin handler\n\r");
    drive('A', 19, Pio::Drive::Low);  // the eighth pin
    EXPECT_EQ(calls(1), 0u);
    drive('A', 18, Pio::Drive::Low);  // the seventh
    EXPECT_EQ(calls(0), 1u);
    EXPECT_EQ(lastPin(0), pinAddress(6));
}

}  // namespace
}  // namespace kv32::test
