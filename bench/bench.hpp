// What the benchmark programs share: the image folder, a host stopwatch and
// a plain table printer. Every program prints its tables on standard output
// and judges nothing.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace kv32::bench {

inline std::string imagePath(const std::string& name) { return std::string(KV32_IMAGE_DIR) + "/" + name + ".elf"; }

// Host seconds that `f` takes.
template <class F>
double hostSeconds(F&& f)
{
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The shortest of `runs` timings of `f` (the machines are shared: the
// shortest is the one least disturbed).
template <class F>
double bestOf(int runs, F&& f)
{
    double best = 0;
    for (int i = 0; i < runs; ++i) {
        double t = hostSeconds(f);
        if (i == 0 || t < best) best = t;
    }
    return best;
}

inline std::string fixed(double v, int decimals)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// A table with a title, a header row and right-aligned columns but for the
// first.
class Table {
public:
    Table(std::string title, std::vector<std::string> header) : title_(std::move(title)) { rows_.push_back(std::move(header)); }
    void add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
    void print() const
    {
        std::vector<std::size_t> width;
        for (const auto& r : rows_)
            for (std::size_t c = 0; c < r.size(); ++c) {
                if (width.size() <= c) width.push_back(0);
                width[c] = std::max(width[c], r[c].size());
            }
        std::printf("%s\n\n", title_.c_str());
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            const auto& r = rows_[i];
            for (std::size_t c = 0; c < r.size(); ++c) {
                int w = static_cast<int>(width[c]);
                if (c == 0) std::printf("%-*s", w, r[c].c_str());
                else std::printf("  %*s", w, r[c].c_str());
            }
            std::printf("\n");
            if (i == 0) {
                std::size_t total = 0;
                for (std::size_t w : width) total += w + 2;
                std::printf("%s\n", std::string(total - 2, '-').c_str());
            }
        }
        std::printf("\n");
        std::fflush(stdout);
    }

private:
    std::string title_;
    std::vector<std::vector<std::string>> rows_;
};

}  // namespace kv32::bench
