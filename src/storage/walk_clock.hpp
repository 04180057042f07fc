// The monotonic clock each listing starts first and reads `walk_ms` from when its rows are complete.
#pragma once

#include <chrono>
#include <cstdint>

namespace qv::storage {

class WalkClock {
  public:
    // Whole milliseconds since the clock was made, truncated.
    std::uint64_t elapsed_ms() const {
        auto elapsed = std::chrono::steady_clock::now() - m_start;
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    }

  private:
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

} // namespace qv::storage
