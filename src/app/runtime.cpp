// Pool sizes follow the machine: waiting work needs few threads, blocking work more.
#include "app/runtime.hpp"

#include <algorithm>
#include <thread>

namespace qv {

static unsigned cores() { return std::max(2u, std::thread::hardware_concurrency()); }

// NOTE: the interactive pool is small: its jobs are short, and a few threads keep a hung mount from
// holding every one of them.
Runtime::Runtime() : Runtime(cores(), std::clamp(cores() * 2, 4u, 32u), std::clamp(cores(), 4u, 8u)) {}

Runtime::Runtime(unsigned async_threads, unsigned blocking_threads, unsigned interactive_threads)
    : m_async(async_threads), m_blocking(blocking_threads), m_interactive(interactive_threads) {}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
    m_async.stop();
    m_blocking.stop();
    m_interactive.stop();
    m_async.join();
    m_blocking.join();
    m_interactive.join();
}

} // namespace qv
