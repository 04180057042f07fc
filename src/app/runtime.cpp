// Pool sizes follow the machine: waiting work needs few threads, blocking work more.
#include "app/runtime.hpp"

#include <algorithm>
#include <thread>

namespace qv {

static unsigned cores() { return std::max(2u, std::thread::hardware_concurrency()); }

Runtime::Runtime() : Runtime(cores(), std::clamp(cores() * 2, 4u, 32u)) {}

Runtime::Runtime(unsigned async_threads, unsigned blocking_threads)
    : m_async(async_threads), m_blocking(blocking_threads) {}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
    m_async.stop();
    m_blocking.stop();
    m_async.join();
    m_blocking.join();
}

} // namespace qv
