// Runs the kv32-emu command line as a user does and collects what it prints.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <ostream>
#include <string>

#include "../common/temp_files.hpp"

namespace kv32::test {

struct EmuOutcome {
    int status;
    std::string out;
    std::string err;
};

inline EmuOutcome runEmuProcess(const std::string& args)
{
    // Each run gets a file of its own for stderr.
    std::string errFile = tempPath("emu-stderr-XXXXXX");
    int fd = mkstemp(errFile.data());
    if (fd < 0) return {-1, "", "mkstemp failed"};
    close(fd);
    std::string cmd = std::string(KV32_EMU) + " " + args + " 2>" + errFile;
    EmuOutcome o;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return {-1, "", "popen failed"};
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) o.out.append(buf.data(), n);
    int st = pclose(p);
    o.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    if (FILE* e = std::fopen(errFile.c_str(), "r")) {
        while ((n = std::fread(buf.data(), 1, buf.size(), e)) > 0) o.err.append(buf.data(), n);
        std::fclose(e);
    }
    std::remove(errFile.c_str());
    return o;
}

// A command line, the exit status it must end with and a text its standard
// error must hold; the cases of a table are named by `name`.
struct CommandLineCase {
    const char* name;
    std::string args;
    int status;
    std::string message;
};

inline void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.name; }

inline void expectOutcome(const CommandLineCase& c, const std::string& moreArgs = "")
{
    EmuOutcome o = runEmuProcess(c.args + moreArgs);
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << "no \"" << c.message << "\" in\n" << o.err;
}

inline std::string imageFile(const std::string& name) { return std::string(KV32_IMAGE_DIR) + "/" + name + ".elf"; }

}  // namespace kv32::test
