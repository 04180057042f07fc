// One signed S3 request through the shared HTTP client, and its answer.
#pragma once

#include "storage/s3/settings.hpp"
#include "storage/stream.hpp"

#include <span>

namespace qv::storage::s3 {

struct Answer {
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;        // unless a window took it
    std::size_t filled = 0;  // bytes put into the caller's window

    // The last header of that name, in any letter case; "" when there is none.
    std::string header(std::string_view name) const;
};

// A successful answer's body goes into the caller's window instead of `body`: a 206 from its first
// byte, a 200 (a server that ignored the range and sent the whole object) after `range_first` bytes.
// With `stream` set, the same bytes go there instead, for as long as it answers true.
struct BodySink {
    std::span<std::byte> window;
    std::uint64_t range_first = 0;
    TakeBytes stream;
};

// A request body read as it goes out, of a length known beforehand.
struct BodySource {
    StreamedUpload::Body read;
    std::uint64_t size = 0;
};

// The first byte of a "bytes <first>-<last>/<length>" Content-Range; none when it is not that form.
std::optional<std::uint64_t> range_start(std::string_view header);

// The request, signed now; the body of a part may come from `payload` instead of the shape. Any
// HTTP status is an answer; `where` names the operation and path in the texts of other failures,
// among them a key that would not reach the server as it is written.
Result<Answer> send(const Resolved& site, const RequestShape& shape, const LayerFailure& where,
                    std::span<const std::byte> payload = {}, const BodySink* sink = nullptr,
                    const BodySource* source = nullptr);

} // namespace qv::storage::s3
