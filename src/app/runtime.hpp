// The thread pools every background task runs on.
#pragma once

#include "base/on_pool.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <type_traits>
#include <utility>

namespace qv {

class Runtime {
public:
    Runtime();
    Runtime(unsigned async_threads, unsigned blocking_threads, unsigned interactive_threads = 2);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Asynchronous commands and background tasks that mostly wait.
    boost::asio::thread_pool& async() { return m_async; }
    // File-system walks and local file work, so a hung mount never holds an async worker.
    boost::asio::thread_pool& blocking() { return m_blocking; }
    // Disk work a person waits for (listings, preview reads, item commands), apart from the walks,
    // searches, deletes and transfers on the blocking pool, so it never queues behind them.
    boost::asio::thread_pool& interactive() { return m_interactive; }

    // Runs `work` on the blocking pool; the awaiting coroutine resumes on its own executor. `work`
    // is a named local lambda, as `on_pool` asks:
    //   auto work = [path = std::move(path)] { ... };
    //   co_return co_await app.runtime().on_blocking(std::move(work));
    template <class F>
    auto on_blocking(F work) -> boost::asio::awaitable<std::invoke_result_t<F&>> {
        return qv::on_pool(m_blocking, std::move(work));
    }
    // The same on the interactive pool.
    template <class F>
    auto on_interactive(F work) -> boost::asio::awaitable<std::invoke_result_t<F&>> {
        return qv::on_pool(m_interactive, std::move(work));
    }

    void stop();

private:
    boost::asio::thread_pool m_async;
    boost::asio::thread_pool m_blocking;
    boost::asio::thread_pool m_interactive;
};

} // namespace qv
