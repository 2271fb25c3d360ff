/*
 * Opens or fills a regular file and then serves reads and writes by offset through a descriptor
 * that the object alone owns. The two factory functions look at the path with stat first, open it,
 * and check the descriptor again with fstat before an object is built, so each failure up to there
 * closes what was opened. Reads and writes loop over partial transfers and turn failures into
 * exceptions through one message builder. The size recorded at opening is the yardstick for
 * noticing later that the file was cut short.
 */
#include "board/backing_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kv32 {

namespace {

std::runtime_error error(const std::string& what, const std::string& path, const std::string& why)
{
    return std::runtime_error(what + " " + path + ": " + why);
}

// The directory a new file at `path` would go into.
std::string directoryOf(const std::string& path)
{
    // Examples: "f.bin" gives ".", "/f.bin" gives "/", "a/f.bin" gives "a". The root needs its own
    // case because cutting at slash 0 would leave an empty string.
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// What stat() says of `path`: its status, or the errno when there is none.
struct Found {
    bool exists;
    // Meaningful only when `exists` is true; otherwise it stays zeroed.
    struct stat st;
    int error;
};

Found find(const std::string& path)
{
    Found f{};
    f.exists = ::stat(path.c_str(), &f.st) == 0;
    // errno is taken at once, before another call can change it.
    f.error = f.exists ? 0 : errno;
    return f;
}

std::string sizeMismatch(std::uint64_t holds, const std::string& device, std::uint64_t size)
{
    return "holds " + std::to_string(holds) + " bytes, " + device + " " + std::to_string(size);
}

}  // namespace

BackingFile::BackingFile(std::string what, std::string path, int fd, std::uint64_t size)
    : what_(std::move(what)), path_(std::move(path)), fd_(fd), size_(size)
{
}

// The source is left with descriptor -1, so its destructor does not close the file that now
// belongs to this object.
BackingFile::BackingFile(BackingFile&& other) noexcept
    : what_(std::move(other.what_)), path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), size_(other.size_)
{
}

BackingFile& BackingFile::operator=(BackingFile&& other) noexcept
{
    // Without this test a self-assignment would close the very descriptor it is meant to keep.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        what_ = std::move(other.what_);
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
    }
    return *this;
}

BackingFile::~BackingFile()
{
    if (fd_ >= 0) ::close(fd_);
}

BackingFile BackingFile::open(const std::string& what, const std::string& path)
{
    Found f = find(path);
    if (!f.exists) throw error(what, path, std::strerror(f.error));
    if (!S_ISREG(f.st.st_mode)) throw error(what, path, "not a regular file");
    // O_NONBLOCK: should the path have become a FIFO since, the open does not wait.
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw error(what, path, std::strerror(errno));
    // The path may have come to name something else between the stat and the open, so type and
    // size are taken from the descriptor itself.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw error(what, path, "not a regular file");
    }
    return BackingFile(what, path, fd, static_cast<std::uint64_t>(st.st_size));
}

std::optional<std::string> BackingFile::refusal(const std::string& what, const std::string& path, std::uint64_t size,
                                                const std::string& device)
{
    Found f = find(path);
    if (f.exists) {
        if (!S_ISREG(f.st.st_mode)) return what + " " + path + ": not a regular file";
        auto holds = static_cast<std::uint64_t>(f.st.st_size);
        // An empty file passes, since create() fills it.
        if (holds != 0 && holds != size) return what + " " + path + ": " + sizeMismatch(holds, device, size);
        if (::access(path.c_str(), R_OK | W_OK) != 0) return what + " " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    // Only a missing file can be created; other errors, such as a path component that is no
    // directory, are final.
    if (f.error != ENOENT) return what + " " + path + ": " + std::strerror(f.error);
    // Adding an entry to a directory takes both write and search permission.
    if (::access(directoryOf(path).c_str(), W_OK | X_OK) != 0)
        return what + " " + path + ": cannot create: " + std::strerror(errno);
    return std::nullopt;
}

BackingFile BackingFile::create(const std::string& what, const std::string& path, std::uint64_t size, std::uint8_t fill,
                                const std::string& device)
{
    Found f = find(path);
    if (f.exists && !S_ISREG(f.st.st_mode)) throw error(what, path, "not a regular file");
    if (!f.exists && f.error != ENOENT) throw error(what, path, std::strerror(f.error));
    const bool made = !f.exists;
    // With O_EXCL the open fails if a file has appeared since the look above, so `made` is true
    // only for a file this call created, and the clean-up below never unlinks someone else's.
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | (made ? O_CREAT | O_EXCL : 0), 0644);
    if (fd < 0) throw error(what, path, std::string(made ? "cannot create: " : "") + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw error(what, path, "not a regular file");
    }
    auto holds = static_cast<std::uint64_t>(st.st_size);
    if (holds != 0 && holds != size) {
        ::close(fd);
        throw error(what, path, sizeMismatch(holds, device, size));
    }
    if (holds == 0) {
        // New (or empty): every byte `fill`, as the device comes.
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min<std::uint64_t>(size, 1 << 20)), fill);
        // Goes in pieces of at most 1 MiB: a size of 2.5 MiB takes writes of 1, 1 and 0.5 MiB. A
        // short write only advances `done` by what was taken.
        for (std::uint64_t done = 0; done < size;) {
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), size - done));
            ssize_t w = ::write(fd, bytes.data(), n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                // Saved before the clean-up calls, which may overwrite errno. A write of 0 bytes
                // sets no errno and is reported as a full disk.
                int e = w < 0 ? errno : ENOSPC;
                // What the filling made goes again.
                if (made) ::unlink(path.c_str());
                else (void)!::ftruncate(fd, 0);
                ::close(fd);
                throw error(what, path, std::string("cannot create: ") + std::strerror(e));
            }
            done += static_cast<std::uint64_t>(w);
        }
    }
    return BackingFile(what, path, fd, size);
}

void BackingFile::fail(const std::string& why) const { throw error(what_, path_, why); }

void BackingFile::failShrunk(std::uint64_t now) const
{
    fail("the file shrank to " + std::to_string(now) + " of its " + std::to_string(size_) + " bytes during the run");
}

void BackingFile::checkSize() const
{
    struct stat st {};
    if (::fstat(fd_, &st) != 0) fail(std::string("cannot check its size: ") + std::strerror(errno));
    // Only shrinking counts; a file that has grown passes.
    if (static_cast<std::uint64_t>(st.st_size) < size_) failShrunk(static_cast<std::uint64_t>(st.st_size));
}

void BackingFile::read(std::uint64_t offset, void* out, std::size_t n) const
{
    auto* p = static_cast<std::uint8_t*>(out);
    for (std::size_t done = 0; done < n;) {
        // pread takes its own offset, so no file position is shared between calls.
        ssize_t r = ::pread(fd_, p + done, n - done, static_cast<off_t>(offset + done));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) fail(std::string("read failed: ") + std::strerror(errno));
        if (r == 0) {
            checkSize();  // the end of the file came early: it was cut short
            // Reached when the file still has its full size but the request runs past it: with 512
            // bytes, reading 16 at 504 gets 8, then 0, and reports the end at 512.
            fail("read failed: the file ends at " + std::to_string(offset + done));
        }
        done += static_cast<std::size_t>(r);
    }
}

void BackingFile::write(std::uint64_t offset, const void* in, std::size_t n)
{
    // A write to a file cut short would extend it again, with a hole where
    // the device's contents were.
    checkSize();
    const auto* p = static_cast<const std::uint8_t*>(in);
    for (std::size_t done = 0; done < n;) {
        ssize_t w = ::pwrite(fd_, p + done, n - done, static_cast<off_t>(offset + done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) fail(std::string("write failed: ") + std::strerror(w < 0 ? errno : ENOSPC));
        done += static_cast<std::size_t>(w);
    }
}

}  // namespace kv32
