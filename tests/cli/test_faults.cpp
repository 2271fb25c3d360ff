// Faults as a user meets them on the command line: each stops the run with
// exit status 1 and its message on standard error; a warning goes to standard
// error and the run goes on. The failure scenarios' image takes its scenario
// from the first key typed on the console.
#include <gtest/gtest.h>

#include <string>

#include "../common/crafted_elf.hpp"
#include "../common/temp_files.hpp"
#include "emu_process.hpp"

namespace kv32::test {
namespace {

using FaultCase = CommandLineCase;  // the image in the arguments

class CommandLineFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(CommandLineFault, EndsWithItsStatusAndMessage) { expectOutcome(GetParam()); }

std::string scenario(char key, const std::string& more = "") { return "--time 0.1 --input " + std::string(1, key) + more + " " + imageFile("test-scenario-sram"); }

std::vector<FaultCase> faultCases()
{
    // A program that only branches to itself and never stops the watchdog,
    // which runs from reset with its longest period, 16 s.
    std::string idle = CraftedElf::sramImage().write(tempPath("kv32-idle-forever.elf"));
    return {
        {"UndefinedRegister", scenario('4'), 1, "kv32-emu: fault: read of 4 bytes at 0xFFFFFC7C"},
        {"UnmappedMemory", scenario('5'), 1, "kv32-emu: fault: write of 4 bytes at 0x50000000"},
        {"ExceptionLoop", scenario('9'), 1, "kv32-emu: the undefined-instruction exception loops in its vector"},
        {"Halt", scenario('1'), 1,
         " (svc #0x42) has no handler: the core stopped in the software-interrupt vector at 0x00000008 in swiVector"},
        {"Breakpoint", scenario('b'), 1,
         "kv32-emu: fault: the core raised the breakpoint exception (bkpt #0x17), which is not modelled (at PC 0x"},
        {"LenientRegister", scenario('4', " --lenient"), 0, "kv32-emu: ignored read of 4 bytes at 0xFFFFFC7C"},
        {"LenientUnmappedMemory", scenario('5', " --lenient"), 1,
         "kv32-emu: fault: write of 4 bytes at 0x50000000: nothing is mapped there (at PC 0x"},
        {"ClearedIrqVector", scenario('a'), 1, "kv32-emu: the core stopped in the IRQ exception at 0x0000001C"},
        {"StackInTheData", scenario('7'), 1, "kv32-emu: fault: the supervisor-mode stack pointer"},
        {"StackWatchOff", scenario('7', " --no-stack-watch"), 0, ""},
        {"DivisionByZero", scenario('6'), 0, "warning: integer division by zero: the compiler runtime's __aeabi_idiv0 was entered"},
        {"WatchdogExpiry", "--time 20 " + idle, 1, "kv32-emu: the watchdog expired and reset the chip"},
        {"NoFault", scenario('0'), 0, ""},
    };
}

INSTANTIATE_TEST_SUITE_P(CommandLine, CommandLineFault, ::testing::ValuesIn(faultCases()),
                         [](const ::testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace kv32::test
