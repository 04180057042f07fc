// The seven requests of the browser extension: which one a method and path name, the token check,
// and the answer each gets from the rescue store.
#pragma once

#include "rescue/bridge_bodies.hpp"
#include "rescue/state.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// What every request handler gets: the token the bridge was started with and the store.
struct BridgeState {
    std::string token;
    std::shared_ptr<Store> store;
};

// Where the handlers' slower work runs: file checks on the blocking pool, the filing worker on both.
struct BridgePools {
    boost::asio::thread_pool* async = nullptr;
    boost::asio::thread_pool* blocking = nullptr;
};

enum class Route : std::uint8_t { Health, Inventory, Queue, Downloaded, Deletable, Failed, Deleted };
enum class RouteInput : std::uint8_t { None, Query, JsonBody };

RouteInput route_input(Route route);
// The route of a method and an exact path; 404 for a path outside the table, 405 for a method the
// path does not take.
std::expected<Route, unsigned> find_route(std::string_view method, std::string_view path);

// One answer: a status with a body of the given content type ("" for an empty body and no type).
struct BridgeAnswer {
    unsigned status = 200;
    std::string body;
    std::string_view content_type;
};

inline constexpr std::string_view kJsonType = "application/json";
inline constexpr std::string_view kPlainTextType = "text/plain; charset=utf-8";

BridgeAnswer rejection_answer(const Rejection& rejection);

// What a routed request carries besides its body: the first "x-qv-token" header and the query.
struct RouteRequest {
    std::optional<std::string> token;
    std::optional<std::string> query;
};

// Whether the token header holds the bridge's token: printable ASCII and tabs only, then the same
// bytes, compared in time that does not depend on where they differ.
bool bridge_token_ok(const std::optional<std::string>& given, std::string_view token);

// Decodes the query or body the route takes, checks the token and runs the route's one store
// operation. `body` is the whole request body, already within its limit.
boost::asio::awaitable<BridgeAnswer> answer_route(Route route, BridgeState state, BridgePools pools,
                                                  RouteRequest request, std::string body);

} // namespace qv
