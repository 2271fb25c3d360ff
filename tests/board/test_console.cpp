// The console on the board, as the ARM code does it: formatting into a
// buffer, printf reaching the terminal, the cut and the stop at the buffer's
// end, the character output on the standard streams, and the debug port's
// set-up and receive.
#include "board_fixture.hpp"

#include "../modules/format_cases.hpp"

namespace kv32::test {
namespace {

// Base address of the debug port. The set-up test adds register offsets to it to compare the bus
// writes.
constexpr std::uint32_t DBGU = 0xFFFFF200;
// These are the image's own handles: standard error is 0 and standard output is 1, unlike the
// usual descriptor numbers. 2 stands for a stream that is neither.
constexpr std::uint32_t kStdout = 1, kStderr = 0, kOther = 2;
const std::string kStopMessage = "stdio: increase MAX_STRING_SIZE\n\r";

// Where things go in the image's scratch area.
constexpr std::uint32_t kFormat = 0, kStrings = 160, kStringSize = 32, kArgs = 288, kBuffer = 304;
// This many bytes after the buffer's stated length are filled with kFill as well, so a write past
// the end shows up as a changed byte.
constexpr std::size_t kGuard = 16;
constexpr std::uint8_t kFill = 0xA5;

class ConsoleTest : public BoardTest {
protected:
    // The transcript is cleared after start-up because the tests compare it as a whole. Anything
    // main printed would otherwise appear in every comparison.
    void SetUp() override
    {
        boot("test-lib-sram");
        runOk(ms(10));  // main sets up the port and returns
        b().terminal().clearTranscript();
    }

    // Places the format and the argument words (strings in the scratch area)
    // and returns the address of the words: a va_list on this core.
    std::uint32_t place(const std::string& format, const std::vector<format::Arg>& args)
    {
        // The limit is strict to leave room for the terminating zero: 159 characters at most
        // before the strings begin at 160. The checks here are EXPECT because ASSERT cannot be
        // used in a function that returns a value.
        EXPECT_LT(format.size(), kStrings - kFormat);
        // Four is what the layout holds: four string slots take 160 + 4 * 32 = 288, where the
        // words start, and four words take 288 + 4 * 4 = 304, where the buffer starts.
        EXPECT_LE(args.size(), 4u);
        scratchString(format, kFormat);
        std::uint32_t words = sym("scratch") + kArgs;
        for (std::size_t i = 0; i < args.size(); ++i) {
            std::uint32_t w = args[i].word;
            // A text argument is passed as the address of its copy. The third one (i = 2) has its
            // text at offset 160 + 64 = 224 and its word at 288 + 8 = 296.
            if (args[i].text) {
                EXPECT_LT(args[i].text->size(), kStringSize);
                w = scratchString(*args[i].text, kStrings + kStringSize * static_cast<std::uint32_t>(i));
            }
            b().write32(words + 4 * static_cast<std::uint32_t>(i), w);
        }
        return words;
    }
    std::uint32_t formatAddress() { return sym("scratch") + kFormat; }

    // printf with up to three argument words.
    int print(const std::string& format, std::vector<std::uint32_t> args = {}, Picos timeout = seconds(1))
    {
        // This overwrites the scratch area from offset 0, so strings for %s must be placed at
        // kStrings or later. With the format's address in front, three more words fill r0 to r3,
        // the argument registers of the ARM calling convention.
        scratchString(format, kFormat);
        args.insert(args.begin(), formatAddress());
        return static_cast<int>(b().call("printf", args, timeout));
    }

    const std::string& transcript() { return b().terminal().transcript(); }
};

// --- vsnprintf: the shared table through the ARM code ---------------------

class FormatOnBoard : public ConsoleTest, public ::testing::WithParamInterface<format::Case> {};

TEST_P(FormatOnBoard, StoresAndCounts)
{
    const format::Case& c = GetParam();
    std::uint32_t ap = place(c.format, c.args);
    std::uint32_t buffer = sym("scratch") + kBuffer;
    // Buffer and guard get the same known value before the call, so bytes that vsnprintf leaves
    // alone can be told from those it stores.
    std::vector<std::uint8_t> fill(c.length + kGuard, kFill);
    b().writeBytes(buffer, fill.data(), fill.size());

    int result = static_cast<int>(b().call("vsnprintf", {buffer, static_cast<std::uint32_t>(c.length), formatAddress(), ap}));
    std::vector<std::uint8_t> after = b().readBytes(buffer, c.length + kGuard);
    EXPECT_TRUE(format::storedAsExpected(c, result, after.data(), kGuard, kFill));
    EXPECT_EQ(transcript(), "") << "vsnprintf prints nothing";
}

INSTANTIATE_TEST_SUITE_P(Vsnprintf, FormatOnBoard, ::testing::ValuesIn(format::cases()), format::caseName);

// --- printf and vfprintf -----------------------------------------------------

TEST_F(ConsoleTest, PrintfSendsTheTextBeforeItReturnsAndReturnsItsLength)
{
    std::uint32_t word = scratchString("at", kStrings);
    // 14 is 4 for "-I- ", 2 for "at", 1 space, 5 for "07:05" and 2 for the line end.
    EXPECT_EQ(print("-I- %s %02u:%02u\n\r", {word, 7, 5}), 14);
    // Synchronous: every character has left the port when the call returns.
    EXPECT_EQ(transcript(), "-I- at 07:05\n\r");
}

TEST_F(ConsoleTest, PrintfOfAnEmptyFormatSendsNothing)
{
    EXPECT_EQ(print(""), 0);
    EXPECT_EQ(transcript(), "");
}

TEST_F(ConsoleTest, CharacterZeroEndsWhatThePortShows)
{
    // Five characters are formatted, but the zero is the third, so both the output and the
    // returned count stop at 2.
    EXPECT_EQ(print("ab%ccd", {0}), 2);
    EXPECT_EQ(transcript(), "ab");
}

TEST_F(ConsoleTest, PlainTextIsCutTo99)
{
    EXPECT_EQ(print(std::string(130, 'k')), 99);
    EXPECT_EQ(transcript(), std::string(99, 'k'));
}

TEST_F(ConsoleTest, AFieldClippedToTheBufferIsPrintedAsItsFirst99)
{
    // 97 characters and a field of width 5 would make 102. The cut at 99 keeps two of the field's
    // four leading spaces and loses the digit, without the stop that a crossing %s causes.
    EXPECT_EQ(print(std::string(97, 'w') + "%5d", {7}), 99);
    EXPECT_EQ(transcript(), std::string(97, 'w') + "  ");
}

TEST_F(ConsoleTest, ADirectiveCrossingTheBufferStopsWithTheMessageOnly)
{
    std::uint32_t word = scratchString("0123456789", kStrings);
    // 95 + 10 characters pass the end. The call never returns, so it throws when its 50 ms run
    // out. The 95 characters before the directive are not sent either.
    EXPECT_THROW(print(std::string(95, 'm') + "%s", {word}, ms(50)), std::runtime_error) << "printf returned";
    EXPECT_EQ(transcript(), kStopMessage);
    // It stays stopped.
    runOk(ms(20));
    EXPECT_EQ(transcript(), kStopMessage);
}

TEST_F(ConsoleTest, UnsupportedDirectiveSendsNothingAndReturnsMinusOne)
{
    // The plain text before the bad directive is dropped too: nothing is sent unless the whole
    // format can be handled.
    EXPECT_EQ(print("before %+d", {1}), -1);
    EXPECT_EQ(transcript(), "");
}

TEST_F(ConsoleTest, VfprintfGoesToStandardErrorTooAndRefusesOtherStreams)
{
    std::uint32_t ap = place("-E- %x\n\r", {format::num(0xBEEF)});
    EXPECT_EQ(static_cast<int>(b().call("vfprintf", {kStderr, formatAddress(), ap})), 10);
    EXPECT_EQ(transcript(), "-E- beef\n\r");
    // The same argument words serve again, since ap is only their address. The transcript must
    // still hold just the first call's text.
    EXPECT_EQ(static_cast<int>(b().call("vfprintf", {kOther, formatAddress(), ap})), -1);
    EXPECT_EQ(transcript(), "-E- beef\n\r");
}

// --- fputc and fputs on the stream handles ----------------------------------

struct OutputCase {
    const char* name;
    bool string;          // fputs, else fputc
    std::uint32_t value;  // fputc's character
    std::string text;     // fputs's string
    std::uint32_t handle;
    // fputc returns the value it was given and fputs the number of characters sent. Both return -1
    // when the stream is refused.
    int result;
    std::string sent;
};

// GoogleTest finds this function by the argument's type and shows the case by name instead of
// dumping the bytes of the struct.
void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class CharacterOutput : public ConsoleTest, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(CharacterOutput, SendsOnTheStandardStreamsOnly)
{
    const OutputCase& c = GetParam();
    std::uint32_t r = c.string ? b().call("t_fputs", {scratchString(c.text, 0), c.handle})
                               : b().call("t_fputc", {c.value, c.handle});
    EXPECT_EQ(static_cast<int>(r), c.result);
    EXPECT_EQ(transcript(), c.sent);
}

// 0x141 is sent as its low byte 0x41, "A", yet returned whole. An empty string gives 0 even on the
// refused stream, as there is no character to refuse. Byte 0xFF goes out like any other.
INSTANTIATE_TEST_SUITE_P(
    Streams, CharacterOutput,
    ::testing::Values(OutputCase{"FputcStandardOutput", false, 'A', "", kStdout, 65, "A"},
                      OutputCase{"FputcStandardError", false, 'A', "", kStderr, 65, "A"},
                      OutputCase{"FputcOtherStream", false, 'A', "", kOther, -1, ""},
                      OutputCase{"FputcSendsTheLowByteReturnsTheValue", false, 0x141, "", kStdout, 0x141, "A"},
                      OutputCase{"FputsStandardOutput", true, 0, "abc", kStdout, 3, "abc"},
                      OutputCase{"FputsStandardError", true, 0, "xy\n\r", kStderr, 4, "xy\n\r"},
                      OutputCase{"FputsOtherStreamSendsNothing", true, 0, "abc", kOther, -1, ""},
                      OutputCase{"FputsEmptyOnOtherStream", true, 0, "", kOther, 0, ""},
                      OutputCase{"FputsEmptyOnStandardOutput", true, 0, "", kStdout, 0, ""},
                      OutputCase{"FputsHighBytes", true, 0, "\xE9\xFF", kStdout, 2, "\xE9\xFF"}),
    [](const ::testing::TestParamInfo<OutputCase>& i) { return std::string(i.param.name); });

// --- The debug port ---------------------------------------------------------

struct DivisorCase {
    // The divisor is mck / (16 * baudrate), rounded down: 99328000 / 1843200 is 53.9 and gives 53,
    // and 99328000 / 153600 is 646.7 and gives 646.
    std::uint32_t baudrate, mck, divisor;
};

void PrintTo(const DivisorCase& c, std::ostream* os) { *os << c.baudrate << " bit/s from " << c.mck << " Hz"; }

class PortSetUp : public ConsoleTest, public ::testing::WithParamInterface<DivisorCase> {};

TEST_P(PortSetUp, ResetsSetsTheDivisorAndModeThenEnables)
{
    const DivisorCase& c = GetParam();
    b().traceAccesses(true);
    b().call("t_DBGU_Configure", {0x800, c.baudrate, c.mck});
    std::vector<std::pair<std::uint32_t, std::uint32_t>> writes;
    // The trace holds reads as well. Only writes are kept, in order, so extra reads by the driver
    // do not fail the test.
    for (const auto& a : b().accesses())
        if (a.write) writes.push_back({a.address, a.value});
    // The order is part of the check: the first and last writes go to the same control register,
    // the reset before the divisor and mode are set, the enable after them.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {
        {DBGU + 0x00, 0x0C}, {DBGU + 0x0C, 0xFFFFFFFF}, {DBGU + 0x20, c.divisor},
        {DBGU + 0x04, 0x800}, {DBGU + 0x120, 0x202},    {DBGU + 0x00, 0x50}};
    EXPECT_EQ(writes, expected);
    EXPECT_EQ(b().dbgu().divisor(), c.divisor);
    EXPECT_EQ(b().dbgu().mode(), 0x800u);
    EXPECT_TRUE(b().dbgu().receiverEnabled());
}

INSTANTIATE_TEST_SUITE_P(Rates, PortSetUp,
                         ::testing::Values(DivisorCase{115200, 99328000, 53}, DivisorCase{115200, 48000000, 26},
                                           DivisorCase{9600, 99328000, 646}),
                         [](const ::testing::TestParamInfo<DivisorCase>& i) {
                             // Both numbers are needed for a unique name, because 115200 appears
                             // with two clocks.
                             return std::to_string(i.param.baudrate) + "From" + std::to_string(i.param.mck);
                         });

TEST_F(ConsoleTest, GetCharWaitsForAByteTypedLater)
{
    // The bytes are due 5 ms ahead, so the first call has to wait in virtual time. The second then
    // shows that "z" was not lost or returned early.
    Picos typed = b().now() + ms(5);
    b().terminal().type("xz", typed);
    EXPECT_EQ(b().call("t_DBGU_GetChar", {}), static_cast<std::uint32_t>('x'));
    EXPECT_GE(b().now(), typed) << "returned before the byte arrived";
    EXPECT_EQ(b().call("t_DBGU_GetChar", {}), static_cast<std::uint32_t>('z'));
}

TEST_F(ConsoleTest, GetCharWithNothingTypedDoesNotReturn)
{
    // The wait has no time limit of its own. The exception comes from the 30 ms given to the call.
    EXPECT_THROW(b().call("t_DBGU_GetChar", {}, ms(30)), std::runtime_error);
}

}  // namespace
}  // namespace kv32::test
