// Running a piece of blocking work on a thread pool from a coroutine.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <type_traits>
#include <utility>

namespace qv {

// Runs `work` on `pool`; the awaiting coroutine resumes on its own executor with the result.
// NOTE: GCC 12 destroys `work`'s captures twice (a double free) when this is a coroutine itself,
// and also when the caller writes the lambda as a temporary inside the co_await expression. So this
// is a plain function, and a `work` that captures anything with a destructor is a named local:
//   auto work = [path = std::move(path)] { ... };
//   co_return co_await on_pool(pool, std::move(work));
template <class F>
auto on_pool(boost::asio::thread_pool& pool, F work) -> boost::asio::awaitable<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    return boost::asio::co_spawn(
        pool.get_executor(), [w = std::move(work)]() mutable -> boost::asio::awaitable<R> { co_return w(); },
        boost::asio::use_awaitable);
}

} // namespace qv
