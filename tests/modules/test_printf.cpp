// printf and vfprintf on the host: what reaches fputs on which stream, the
// results, the cut at 99 characters and the stop on a directive that crosses
// the buffer. The fputs below stands for the debug port driver; it leaves
// the endless loop of the stop by throwing.

#include <gtest/gtest.h>

#include <string>

#include <utility/stdio.h>

namespace {

struct Halted {};

struct Port {
    std::string out;        // standard output
    std::string err;        // standard error
    int calls = 0;
} port;

}  // namespace

extern "C" int kv32_fputs(const char* s, FILE* stream)
{
    port.calls++;
    std::string text(s);
    if (stream == KV32_STDOUT) {
        port.out += text;
    }
    else if (stream == KV32_STDERR) {
        port.err += text;
        if (text == "stdio: increase MAX_STRING_SIZE\n\r") throw Halted{};
    }
    else {
        return -1;
    }
    return static_cast<int>(text.size());
}

namespace {

// Formats from a run-time string, as the firmware's callers never do, so
// that unsupported directives reach the module unchecked by the compiler.
int printfRuntime(const std::string& format, unsigned int a = 0, unsigned int b = 0)
{
    return kv32_printf(format.c_str(), a, b);
}

int fprintfTo(FILE* stream, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    int result = kv32_vfprintf(stream, format, ap);
    va_end(ap);
    return result;
}

class Printf : public ::testing::Test {
protected:
    void SetUp() override { port = Port{}; }
};

TEST_F(Printf, WritesTheTextToStandardOutputAndReturnsItsLength)
{
    EXPECT_EQ(kv32_printf("-I- %s %02u:%02u\n\r", "at", 7u, 5u), 14);
    EXPECT_EQ(port.out, "-I- at 07:05\n\r");
    EXPECT_EQ(port.err, "");
}

TEST_F(Printf, EmptyFormatPrintsNothingAndReturnsZero)
{
    EXPECT_EQ(printfRuntime(""), 0);
    EXPECT_EQ(port.out, "");
}

TEST_F(Printf, CharacterZeroEndsWhatThePortShows)
{
    EXPECT_EQ(kv32_printf("ab%ccd", 0), 2);
    EXPECT_EQ(port.out, "ab");
}

TEST_F(Printf, PlainTextIsCutTo99WithoutAMessage)
{
    EXPECT_EQ(printfRuntime(std::string(130, 'k')), 99);
    EXPECT_EQ(port.out, std::string(99, 'k'));
    EXPECT_EQ(port.err, "");
}

TEST_F(Printf, AFieldClippedToTheBufferIsPrintedAsItsFirst99)
{
    EXPECT_EQ(printfRuntime(std::string(97, 'w') + "%5d", 7), 99);
    EXPECT_EQ(port.out, std::string(97, 'w') + "  ");
    EXPECT_EQ(port.err, "");
}

TEST_F(Printf, ADirectiveCrossingTheBufferStopsWithTheMessageOnStandardError)
{
    std::string format = std::string(95, 'm') + "%s";
    EXPECT_THROW(kv32_printf(format.c_str(), "0123456789"), Halted);
    EXPECT_EQ(port.out, "") << "the text itself is not printed";
    EXPECT_EQ(port.err, "stdio: increase MAX_STRING_SIZE\n\r");
}

TEST_F(Printf, TheHundredthCharacterIsCutAndTheHundredAndFirstStops)
{
    // 98 characters and two digits: 100 produced, printed as the first 99.
    EXPECT_EQ(printfRuntime(std::string(98, 'n') + "%d", 42), 99);
    EXPECT_EQ(port.out, std::string(98, 'n') + "4");
    EXPECT_EQ(port.err, "");
    // One character more: 101 produced, the stop.
    port = Port{};
    EXPECT_THROW(printfRuntime(std::string(99, 'n') + "%d", 42), Halted);
    EXPECT_EQ(port.out, "");
    EXPECT_EQ(port.err, "stdio: increase MAX_STRING_SIZE\n\r");
}

TEST_F(Printf, UnsupportedDirectivePrintsNothingAndReturnsMinusOne)
{
    EXPECT_EQ(printfRuntime("text before %-d", 1), -1);
    EXPECT_EQ(printfRuntime("%"), -1);
    EXPECT_EQ(port.calls, 0);
}

TEST_F(Printf, VfprintfWritesToTheStreamGivenAndReturnsWhatFputsReturns)
{
    EXPECT_EQ(fprintfTo(KV32_STDERR, "-E- %x\n\r", 0xBEEFu), 10);
    EXPECT_EQ(port.err, "-E- beef\n\r");
    EXPECT_EQ(port.out, "");
    EXPECT_EQ(fprintfTo(reinterpret_cast<FILE*>(2), "refused"), -1);
    EXPECT_EQ(port.out + port.err, "-E- beef\n\r");
}

}  // namespace
