// What every benchmark shares: best-of timing, running a peer tool, printing a ratio.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

// Best of `runs`, in milliseconds.
template <class F> double best_ms(F run, int runs = 5) {
    double best = 1e18;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        run();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return best;
}

// Runs a peer tool through the shell; a failure ends the benchmark.
inline void shell_command(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

inline void report(const char* what, double ours, const char* peer, double theirs, double target) {
    std::printf("%-10s %9.1f ms   %-30s %9.1f ms   ratio %.2f (target <= %.1f)\n", what, ours, peer, theirs,
                ours / theirs, target);
}

// The first line of a small file, such as the facts a test server's script leaves in its folder.
inline std::string first_line(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

// A file of `mib` MiB of random bytes, the same bytes on every run.
inline void make_random_file(const std::filesystem::path& path, std::size_t mib) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::mt19937_64 engine(42);
    std::vector<std::uint64_t> block(1 << 17); // 1 MiB
    for (std::size_t i = 0; i < mib; ++i) {
        for (auto& word : block)
            word = engine();
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
}

} // namespace bench
