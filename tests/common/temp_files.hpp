// Temporary files of a test process. Test processes run side by side (ctest
// -j, the suites of several checkouts on one machine), so no two may share a
// file name: each process keeps its files in a folder of its own under the
// temporary folder, made on first use and removed with all it holds when the
// process ends.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace kv32::test {

// The process's own temporary folder, ending in '/'.
inline const std::string& tempDir()
{
    static const struct Dir {
        std::string path;
        pid_t owner = ::getpid();
        Dir()
        {
            std::string pattern = ::testing::TempDir() + "kv32-tests-XXXXXX";
            if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder in " + ::testing::TempDir());
            path = pattern + "/";
        }
        ~Dir()
        {
            // A forked child that exits normally leaves the folder to its parent.
            if (::getpid() != owner) return;
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } dir;
    return dir.path;
}

// The path of `name` in the process's own temporary folder.
inline std::string tempPath(const std::string& name) { return tempDir() + name; }

}  // namespace kv32::test
