// What the browser extension sends the bridge, and the plain-text refusals of anything else.
#pragma once

#include "base/strict_json.hpp"
#include "rescue/item.hpp"

#include <boost/describe/class.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct InventoryBody {
    std::vector<Item> items;
};
BOOST_DESCRIBE_STRUCT(InventoryBody, (), (items))

struct DownloadedBody {
    std::string media_key;
    std::string local_path;
    std::uint64_t bytes = 0;
};
BOOST_DESCRIBE_STRUCT(DownloadedBody, (), (media_key, local_path, bytes))

struct FailureBody {
    std::string media_key;
    std::string error;
};
BOOST_DESCRIBE_STRUCT(FailureBody, (), (media_key, error))

struct KeysBody {
    std::vector<std::string> media_keys;
};
BOOST_DESCRIBE_STRUCT(KeysBody, (), (media_keys))

struct QueueQuery {
    std::optional<std::uint64_t> limit;
    std::optional<std::uint64_t> wait_ms;
};

// The largest request body the bridge buffers.
inline constexpr std::uint64_t kBodyLimit = 2'097'152;

// A request that did not decode: the whole answer, sent as "text/plain; charset=utf-8".
struct Rejection {
    unsigned status = 400;
    std::string text;
};

template <class T> using Decoded = std::expected<T, Rejection>;

// Whether a Content-Type value names JSON: "application/json" or "application/<anything>+json",
// parameters allowed.
bool is_json_content_type(std::string_view value);
// The 415 refusal when the request carries no JSON content type (`value` none when it has no header).
std::optional<Rejection> refuse_content_type(std::optional<std::string_view> value);
// The 413 refusal of a body past the limit.
Rejection body_too_large();

namespace detail {
Rejection json_rejection(const json::ReadError& error);
}

// The body as one record, or the 400 or 422 refusal naming where it went wrong.
template <class T> Decoded<T> decode_body(std::string_view body) {
    auto record = json::read<T>(body);
    if (!record)
        return std::unexpected(detail::json_rejection(record.error()));
    return std::move(*record);
}

// The query string after "?" (none when the URL has no "?") as a form: "+" for a space, percent
// escapes, unknown keys ignored, a key given twice refused.
Decoded<QueueQuery> decode_queue_query(std::optional<std::string_view> query);

} // namespace qv

namespace qv::json {

template <> struct RecordInfo<InventoryBody> {
    static constexpr std::string_view name = "InventoryBody";
    static constexpr std::array<std::string_view, 1> required{"items"};
};
template <> struct RecordInfo<DownloadedBody> {
    static constexpr std::string_view name = "DownloadedBody";
    static constexpr std::array<std::string_view, 2> required{"media_key", "local_path"};
};
template <> struct RecordInfo<FailureBody> {
    static constexpr std::string_view name = "FailureBody";
    static constexpr std::array<std::string_view, 1> required{"media_key"};
};
template <> struct RecordInfo<KeysBody> {
    static constexpr std::string_view name = "KeysBody";
    static constexpr std::array<std::string_view, 1> required{"media_keys"};
};

} // namespace qv::json
