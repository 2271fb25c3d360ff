#include "board/panel.hpp"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace kv32 {

namespace {

// A name for the picture's temporary file, beside `path` (a rename moves a
// file only within its file system) and hidden, so that a look for *.png
// does not find it half written.
std::string temporaryBeside(const std::string& path)
{
    static std::atomic<unsigned> count{0};
    std::size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return dir + "." + name + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(count++);
}

}  // namespace

void Panel::writePng(const std::string& path)
{
    std::vector<std::uint8_t> rgb = picture();
    auto failed = [&path](int error) {
        return std::runtime_error("cannot write the panel picture to " + path + (error ? ": " + std::string(std::strerror(error)) : ""));
    };
    // The picture is written whole to a temporary file first and then takes
    // its name: whoever opens `path`, at any moment, finds the last picture
    // complete or this one complete, never a part of one, even when the
    // emulator is killed in the middle of writing it.
    const std::string part = temporaryBeside(path);
    int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) throw failed(errno);
    std::FILE* f = ::fdopen(fd, "wb");
    if (!f) {
        int e = errno;
        ::close(fd);
        ::unlink(part.c_str());
        throw failed(e);
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        ::unlink(part.c_str());
        throw failed(0);
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (unsigned y = 0; y < kHeight; ++y) png_write_row(png, &rgb[std::size_t{y} * kWidth * 3]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    bool written = std::ferror(f) == 0;
    int e = errno;
    if (std::fclose(f) != 0 && written) {
        written = false;
        e = errno;
    }
    if (!written || ::rename(part.c_str(), path.c_str()) != 0) {
        if (written) e = errno;
        ::unlink(part.c_str());
        throw failed(e);
    }
}

}  // namespace kv32
