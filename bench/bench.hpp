// What every benchmark shares: best-of timing, running a peer tool, printing a ratio.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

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

} // namespace bench
