// Helper threads for one burst of work.
#include "base/helper_threads.hpp"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace qv {

// NOTE: beyond this, more threads stat the same folder no faster; they only take cores from the
// window and the page.
static constexpr unsigned kMostHelpers = 8;

unsigned helper_thread_count() {
    return std::clamp(std::thread::hardware_concurrency(), 1u, kMostHelpers);
}

void on_helper_threads(unsigned count, const std::function<void(unsigned)>& work) {
    std::vector<std::jthread> helpers;
    helpers.reserve(count > 0 ? count - 1 : 0);
    for (unsigned i = 1; i < count; ++i) {
        try {
            helpers.emplace_back([&work, i] { work(i); });
        } catch (const std::system_error&) {
            break;
        }
    }
    work(0);
}

} // namespace qv
