// Runs the kv32-emu command line as a user does and collects what it prints.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "../common/temp_files.hpp"

namespace kv32::test {

struct EmuOutcome {
    int status;  // -1: the process did not exit (a signal ended it)
    std::string out;
    std::string err;
    int signal = 0;  // the signal that ended it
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

// A kv32-emu run in the background, for a test that does something while it
// runs: standard output is read as it comes, standard error goes to a file.
// With `fileSizeLimit` no file can be written beyond that many bytes (a write
// there fails as on a full disk).
class EmuRun {
public:
    explicit EmuRun(const std::string& args, std::optional<std::uint64_t> fileSizeLimit = {})
    {
        errFile_ = tempPath("emu-stderr-XXXXXX");
        int fd = mkstemp(errFile_.data());
        int out[2];
        if (fd < 0 || pipe(out) != 0) return;
        std::string cmd = "exec " + std::string(KV32_EMU) + " " + args;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
            close(out[0]);
            close(out[1]);
            close(fd);
            if (fileSizeLimit) {
                rlimit limit{*fileSizeLimit, *fileSizeLimit};
                setrlimit(RLIMIT_FSIZE, &limit);
                std::signal(SIGXFSZ, SIG_IGN);  // the write fails instead
            }
            execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        close(fd);
        out_ = out[0];
    }
    ~EmuRun()
    {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
        std::remove(errFile_.c_str());
    }
    EmuRun(const EmuRun&) = delete;
    EmuRun& operator=(const EmuRun&) = delete;

    // Reads standard output until it holds `text`: false when it ended first.
    bool waitForOutput(const std::string& text)
    {
        while (outcome_.out.find(text) == std::string::npos)
            if (!readMore()) return false;
        return true;
    }
    // Reads what is left, waits for the end and tells how it ended.
    EmuOutcome finish()
    {
        while (readMore()) {
        }
        int st = 0;
        if (pid_ <= 0 || waitpid(pid_, &st, 0) != pid_) return {-1, outcome_.out, "the run could not be started"};
        ended_ = true;
        outcome_.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        outcome_.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
        if (FILE* e = std::fopen(errFile_.c_str(), "r")) {
            std::array<char, 4096> buf;
            std::size_t n;
            while ((n = std::fread(buf.data(), 1, buf.size(), e)) > 0) outcome_.err.append(buf.data(), n);
            std::fclose(e);
        }
        return outcome_;
    }

private:
    bool readMore()
    {
        if (out_ < 0) return false;
        std::array<char, 4096> buf;
        ssize_t n = read(out_, buf.data(), buf.size());
        if (n <= 0) return false;
        outcome_.out.append(buf.data(), static_cast<std::size_t>(n));
        return true;
    }

    std::string errFile_;
    pid_t pid_ = -1;
    int out_ = -1;
    bool ended_ = false;
    EmuOutcome outcome_{-1, "", ""};
};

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

// kv32-emu started in the background with `args`, its standard output and
// standard error both into one file, in the order the two were written (as
// on a terminal), so that a test can signal it while it runs. Killed if the
// test leaves it running.
class EmuChild {
public:
    EmuChild(const std::vector<std::string>& args, const std::string& outFile) : outFile_(outFile)
    {
        pid_ = ::fork();
        if (pid_ == 0) {
            int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int in = ::open("/dev/null", O_RDONLY);
            if (out < 0 || in < 0) std::_Exit(127);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(out, 2);
            std::vector<char*> argv{const_cast<char*>(KV32_EMU)};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(KV32_EMU, argv.data());
            std::_Exit(127);
        }
    }
    ~EmuChild()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    EmuChild(const EmuChild&) = delete;
    EmuChild& operator=(const EmuChild&) = delete;

    void signal(int sig) const { ::kill(pid_, sig); }
    // Waits for the end: the exit status, or -1 when a signal ended it; the
    // most memory it held at once, in KiB.
    int wait(long* maxResidentKiB = nullptr)
    {
        int st = 0;
        rusage use{};
        if (::wait4(pid_, &st, 0, &use) != pid_) return -2;
        pid_ = -1;
        if (maxResidentKiB) *maxResidentKiB = use.ru_maxrss;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    // Everything it has printed so far.
    std::string output() const
    {
        std::ifstream in(outFile_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::string outFile_;
    pid_t pid_ = -1;
};

inline std::string imageFile(const std::string& name) { return std::string(KV32_IMAGE_DIR) + "/" + name + ".elf"; }

}  // namespace kv32::test
