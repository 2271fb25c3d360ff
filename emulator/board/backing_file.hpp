// The file that holds a storage device's contents (a card image, a SPI flash
// or NAND flash file), read and written in place by offset with plain reads
// and writes, never mapped: a file that another program cuts short or that
// can no longer be written during a run ends it with an exception that names
// the file, where a mapping would end the process with a bus error.
//
// Only a regular file is taken: a FIFO, a device or a directory is refused
// before it is opened (opening a FIFO can block for ever, a device reads
// endlessly). Every message starts with what the file is and its path, as
// "SPI flash file f.bin: ...".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kv32 {

class BackingFile {
public:
    // The regular file at `path` as it is, opened to read and write; throws
    // std::runtime_error when it cannot be.
    static BackingFile open(const std::string& what, const std::string& path);
    // The regular file at `path`, which must hold `size` bytes, or, when it
    // is missing or empty, is filled with `size` bytes of `fill`. A filling
    // that fails (a full disk) leaves nothing behind: a file it made is
    // removed, an empty one is left empty. Throws std::runtime_error; a file
    // of another size is told as "holds N bytes, <device> <size>".
    static BackingFile create(const std::string& what, const std::string& path, std::uint64_t size, std::uint8_t fill,
                              const std::string& device = "the device");
    // Whether create() could take `path` for `size` bytes, without creating
    // or changing anything: the reason when it could not. (A missing file
    // whose directory takes new files is taken; the disk may still fill.)
    static std::optional<std::string> refusal(const std::string& what, const std::string& path, std::uint64_t size,
                                              const std::string& device = "the device");

    BackingFile(BackingFile&& other) noexcept;
    BackingFile& operator=(BackingFile&& other) noexcept;
    BackingFile(const BackingFile&) = delete;
    BackingFile& operator=(const BackingFile&) = delete;
    ~BackingFile();

    const std::string& path() const { return path_; }
    // The size the file had when it was opened: the device's contents.
    std::uint64_t size() const { return size_; }

    // `n` bytes at `offset`. Throws std::runtime_error naming the file when
    // they cannot be read or the file has become shorter than size().
    void read(std::uint64_t offset, void* out, std::size_t n) const;
    // Writes `n` bytes at `offset`; the same errors, and a write that fails
    // (a full disk, a file size limit).
    void write(std::uint64_t offset, const void* in, std::size_t n);
    // Throws when the file has become shorter than size().
    void checkSize() const;

private:
    BackingFile(std::string what, std::string path, int fd, std::uint64_t size);
    [[noreturn]] void fail(const std::string& why) const;
    [[noreturn]] void failShrunk(std::uint64_t now) const;

    std::string what_;
    std::string path_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

}  // namespace kv32
