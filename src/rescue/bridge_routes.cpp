// The bridge's route table and handlers: each decodes its input, checks the token, calls one store
// operation and answers one JSON object with its keys in ascending order.
// NOTE: GCC 12 inlines Asio's frame allocation of the awaited handlers and then takes the frame's own
// operator delete for a mismatch (a false -Wmismatched-new-delete); the flag is off for this file alone.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "rescue/bridge_routes.hpp"

#include "base/on_pool.hpp"
#include "rescue/bridge_file.hpp"
#include "rescue/filing.hpp"
#include "rescue/operations.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <type_traits>

namespace qv {

namespace {

namespace asio = boost::asio;

struct RouteEntry {
    std::string_view path;
    std::string_view method;
    Route route;
};

// Each path stands here once, with its one method; find_route relies on that when it stops at the
// first entry with the path.
constexpr std::array<RouteEntry, 7> kRoutes{{
    {"/health", "GET", Route::Health},
    {"/inventory", "POST", Route::Inventory},
    {"/queue", "GET", Route::Queue},
    {"/downloaded", "POST", Route::Downloaded},
    {"/deletable", "GET", Route::Deletable},
    {"/failed", "POST", Route::Failed},
    {"/deleted", "POST", Route::Deleted},
}};

// The ceiling on a client's `limit` for both /queue and /deletable: 1000 becomes 250. The two
// limits below apply only when the query names none.
constexpr std::uint64_t kMaxRecords = 250;
constexpr std::uint64_t kQueueLimit = 25;
constexpr std::uint64_t kDeletableLimit = 100;
constexpr std::uint64_t kMaxWaitMs = 60'000;
// The pause between two looks at the queue, so new work may be noticed about this much late.
constexpr auto kPollStep = std::chrono::milliseconds(200);

// The answer keeps only a view of its content type, so that text must outlive it; kJsonType is a
// constant and does.
BridgeAnswer json_answer(unsigned status, const boost::json::value& value) {
    return {status, json::write_sorted(value), kJsonType};
}

BridgeAnswer error_answer(unsigned status, std::string_view error) {
    return json_answer(status, boost::json::object{{"error", error}});
}

BridgeAnswer bad_token() {
    return error_answer(401, "bad token");
}
BridgeAnswer unknown_key() {
    return error_answer(404, "unknown media key");
}

boost::json::value state_value(const std::optional<ItemState>& state) {
    if (!state)
        return nullptr;
    // The enumerator's value is the index, so the words must stay in the order of ItemState.
    return boost::json::string(json::EnumWords<ItemState>::words[static_cast<std::size_t>(*state)]);
}

// Needs no token, unlike the other routes, and so gives out nothing but counts and fixed values.
BridgeAnswer handle_health(const BridgeState& state) {
    auto counts = health_counts(*state.store);
    return json_answer(200, boost::json::object{{"app", "quorvel"},
                                                {"items", counts.total},
                                                {"ok", true},
                                                {"queued", counts.queued},
                                                {"ready_to_download", counts.ready}});
}

BridgeAnswer handle_inventory(const BridgeState& state, const InventoryBody& body) {
    auto counts = merge_inventory(*state.store, body.items);
    return json_answer(200, boost::json::object{{"added", counts.added}, {"updated", counts.updated}});
}

// Joins items that item_value_text has already turned into JSON text, so the object is put
// together by hand and bypasses write_sorted. No items give {"items":[]}.
BridgeAnswer items_answer(const std::vector<Item>& items) {
    std::string body = "{\"items\":[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i)
            body += ',';
        body += item_value_text(items[i]);
    }
    body += "]}";
    return {200, std::move(body), kJsonType};
}

// Waits for queued work on the runtime's timer, holding no thread and no lock between two looks.
asio::awaitable<BridgeAnswer> handle_queue(BridgeState state, QueueQuery query) {
    auto limit = query.limit ? std::min(*query.limit, kMaxRecords) : kQueueLimit;
    auto wait = std::chrono::milliseconds(query.wait_ms ? std::min(*query.wait_ms, kMaxWaitMs) : 0);
    // Fixed once before the loop, on the steady clock, so neither the number of looks nor a change
    // of the system time stretches the wait.
    auto deadline = std::chrono::steady_clock::now() + wait;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (true) {
        auto items = queued_items(*state.store, limit);
        // The look comes before the deadline test, so a wait of 0 still gets one look, and a wait
        // that runs out answers with an empty list. The last pause is not shortened: with
        // wait_ms=300 the looks fall at about 0, 200 and 400 ms.
        if (!items.empty() || std::chrono::steady_clock::now() >= deadline)
            co_return items_answer(items);
        timer.expires_after(kPollStep);
        co_await timer.async_wait(asio::use_awaitable);
    }
}

asio::awaitable<BridgeAnswer> handle_downloaded(BridgeState state, BridgePools pools, DownloadedBody body) {
    // The media check reads whole files.
    auto check = [store = state.store, body = std::move(body)] {
        // The lambda owns the body and a share of the store, so both stay alive while the check
        // runs on the other pool.
        return mark_downloaded(*store, body.media_key, body.local_path, body.bytes);
    };
    auto item = co_await on_pool(*pools.blocking, std::move(check));
    // None means only that no item has this key; a failed media check still answers 200, with the
    // failure in state and verdict.
    if (!item)
        co_return unknown_key();
    // Whatever the verdict: the worker itself picks what is ready, and ends at once while another runs.
    start_filing_worker(state.store, *pools.async, *pools.blocking);
    co_return json_answer(200, boost::json::object{{"detail", item->detail},
                                                   {"state", state_value(item->state)},
                                                   {"verdict", item->verdict}});
}

BridgeAnswer handle_failed(const BridgeState& state, const FailureBody& body) {
    // Only a queued item counts the attempt, and the third one turns it failed. A report on an
    // item in another state changes nothing and answers with the item as it stands.
    auto item = mark_failed(*state.store, body.media_key, body.error);
    if (!item)
        return unknown_key();
    return json_answer(
        200, boost::json::object{{"attempts", item->attempts}, {"state", state_value(item->state)}});
}

BridgeAnswer handle_deleted(const BridgeState& state, const KeysBody& body) {
    // Counts the items that were verified and approved and are now marked deleted. Other keys are
    // passed over without an error: of three keys with one unknown and one unapproved, the answer
    // says 1.
    return json_answer(200, boost::json::object{{"marked", mark_deleted(*state.store, body.media_keys)}});
}

// Shares its query type with /queue but reads only `limit`; a wait_ms is decoded and then has no
// effect.
asio::awaitable<BridgeAnswer> handle_deletable(BridgeState state, BridgePools pools, QueueQuery query) {
    auto limit = query.limit ? std::min(*query.limit, kMaxRecords) : kDeletableLimit;
    // Looks at the filed copies on disk.
    auto look = [store = state.store, limit] { return deletable_items(*store, limit); };
    auto items = co_await on_pool(*pools.blocking, std::move(look));
    boost::json::array keys;
    for (const auto& item : items)
        keys.emplace_back(item.media_key);
    co_return json_answer(200, boost::json::object{{"media_keys", std::move(keys)}});
}

// The decoded input of a request whose token is right; else the whole answer: the decoding's
// refusal first, so a request that does not decode is refused whatever its token says.
template <class T>
std::expected<T, BridgeAnswer> admit(Decoded<T> decoded, const RouteRequest& request,
                                     std::string_view token) {
    if (!decoded)
        return std::unexpected(rejection_answer(decoded.error()));
    // Reached only with well-formed input, and before any handler runs, so a wrong token never
    // touches the store.
    if (!bridge_token_ok(request.token, token))
        return std::unexpected(bad_token());
    return std::move(*decoded);
}

// A route whose store operation answers at once.
template <class T>
BridgeAnswer answer_now(const std::string& body, const RouteRequest& request, const BridgeState& state,
                        BridgeAnswer (*handle)(const BridgeState&, const T&)) {
    // T comes from the handler's second parameter, so naming the handler also picks the body type
    // to decode: handle_failed makes it FailureBody.
    auto decoded = admit(decode_body<T>(body), request, state.token);
    if (!decoded)
        return decoded.error();
    return handle(state, *decoded);
}

} // namespace

// Must agree with answer_route, which decodes the query or the body by the same grouping of
// routes.
RouteInput route_input(Route route) {
    switch (route) {
    case Route::Health:
        return RouteInput::None;
    case Route::Queue:
    case Route::Deletable:
        return RouteInput::Query;
    case Route::Inventory:
    case Route::Downloaded:
    case Route::Failed:
    case Route::Deleted:
        return RouteInput::JsonBody;
    }
    return RouteInput::None;
}

std::expected<Route, unsigned> find_route(std::string_view method, std::string_view path) {
    auto entry =
        std::find_if(kRoutes.begin(), kRoutes.end(), [&](const RouteEntry& e) { return e.path == path; });
    // Compared whole, without trimming: "/queue/" is a 404. The path is settled before the method,
    // so POST to "/queue" is a 405.
    if (entry == kRoutes.end())
        return std::unexpected(404u);
    if (entry->method != method)
        return std::unexpected(405u);
    return entry->route;
}

BridgeAnswer rejection_answer(const Rejection& rejection) {
    return {rejection.status, rejection.text, kPlainTextType};
}

bool bridge_token_ok(const std::optional<std::string>& given, std::string_view token) {
    if (!given)
        return false;
    // Checked on the header alone, before the comparison: a control character other than tab, 0x7f
    // or a byte above it refuses the header whatever the bridge's token holds.
    bool printable = std::all_of(given->begin(), given->end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 0x20 && byte <= 0x7e);
    });
    return printable && token_matches(token, *given);
}

// A coroutine that suspends, so its parameters are taken by value: they live in its frame, where a
// reference could outlast the caller's object.
asio::awaitable<BridgeAnswer> answer_route(Route route, BridgeState state, BridgePools pools,
                                           RouteRequest request, std::string body) {
    switch (route) {
    case Route::Health:
        co_return handle_health(state);
    case Route::Queue:
    case Route::Deletable: {
        // One decoding for both query routes. The decoder gets a view into `request`, which this
        // frame keeps alive.
        auto query = admit(decode_queue_query(request.query), request, state.token);
        if (!query)
            co_return query.error();
        if (route == Route::Queue)
            co_return co_await handle_queue(std::move(state), *query);
        co_return co_await handle_deletable(std::move(state), pools, *query);
    }
    case Route::Inventory:
        co_return answer_now(body, request, state, handle_inventory);
    case Route::Downloaded: {
        // Does by hand what answer_now does for the other bodies, because this handler is awaited
        // while the media check runs, and answer_now calls only plain functions.
        auto decoded = admit(decode_body<DownloadedBody>(body), request, state.token);
        if (!decoded)
            co_return decoded.error();
        co_return co_await handle_downloaded(std::move(state), pools, std::move(*decoded));
    }
    case Route::Failed:
        co_return answer_now(body, request, state, handle_failed);
    case Route::Deleted:
        co_return answer_now(body, request, state, handle_deleted);
    }
    // Reached only by a Route value outside the enumerators; it gets an empty body with no content
    // type.
    co_return BridgeAnswer{404, {}, {}};
}

} // namespace qv
