// Waiting in a coroutine for work that reports back through a callback, holding no thread.
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>
#include <memory>

namespace qv {

// `start` receives a completion to call exactly once, from any thread; the coroutine resumes on its
// own executor with the value. NOTE: deliberately not a coroutine itself (GCC 12 destroys the
// captures of a coroutine's lambda arguments twice).
template <class T, class Start>
boost::asio::awaitable<T> await_completion(Start start) {
    auto initiate = [start = std::move(start)](auto handler) mutable {
        using Handler = decltype(handler);
        auto shared = std::make_shared<Handler>(std::move(handler));
        start(std::function<void(T)>([shared](T value) {
            auto executor = boost::asio::get_associated_executor(*shared);
            boost::asio::post(executor, [shared, value = std::move(value)]() mutable { std::move (*shared)(std::move(value)); });
        }));
    };
    return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(T)>(std::move(initiate),
                                                                                    boost::asio::use_awaitable);
}

} // namespace qv
