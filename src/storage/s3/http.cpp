// One signed S3 request through the shared HTTP client: the path and query set exactly as signed.
#include "storage/s3/http.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <cstring>

namespace qv::storage::s3 {

static bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string Answer::header(std::string_view name) const {
    for (auto it = headers.rbegin(); it != headers.rend(); ++it)
        if (same_name(it->first, name))
            return it->second;
    return {};
}

std::optional<std::uint64_t> range_start(std::string_view header) {
    if (!header.starts_with("bytes "))
        return std::nullopt;
    header.remove_prefix(6);
    auto dash = header.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    return parse_u64(header.substr(0, dash));
}

static bool has_dot_piece(std::string_view key) {
    while (true) {
        auto slash = key.find('/');
        auto piece = key.substr(0, slash);
        if (piece == "." || piece == "..")
            return true;
        if (slash == std::string_view::npos)
            return false;
        key.remove_prefix(slash + 1);
    }
}

// NOTE: libcurl keeps the path with lower-case hex escapes (%2b); the signature is over the
// canonical upper-case form, which S3 and compatible servers rebuild from the decoded path.
Result<Answer> send(const Resolved& site, const RequestShape& shape, const LayerFailure& where,
                    std::span<const std::byte> payload, const BodySink* sink, const BodySource* source) {
    auto prepared = prepare_request(site.target, shape, site.credentials, amz_date(std::chrono::system_clock::now()));
    // NOTE: libcurl resolves "." and ".." pieces when it sends; such a key would reach another object.
    if (has_dot_piece(shape.key))
        return fail(layer_error(LayerFailure(where).saying("a key with \".\" or \"..\" names cannot be sent")));
    curl::Url url = *site.endpoint;
    curl_url_set(url.handle(), CURLUPART_PATH, prepared.path.c_str(), 0);
    url.set_encoded_query(prepared.query);

    curl::Request request;
    request.method = shape.method;
    request.headers.push_back("Host: " + site.target.host);
    request.headers.push_back("Expect:");
    for (const auto& header : prepared.headers)
        request.headers.push_back(header.name + ": " + header.value);
    if (source) {
        request.read_body = source->read;
        request.body_size = source->size;
    } else if (shape.method == "PUT" || shape.method == "POST") {
        request.body = payload.empty() ? std::string_view(shape.body)
                                       : std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size());
    }

    Answer answer;
    std::uint64_t seen = 0; // body bytes received so far
    if (sink) {
        request.sink = [&](long status, std::span<const std::byte> bytes) -> Result<curl::Flow> {
            std::uint64_t skip = status == 200 ? sink->range_first : 0;
            std::uint64_t before = seen;
            seen += bytes.size();
            if (before < skip)
                bytes = bytes.subspan(static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), skip - before)));
            if (sink->stream) {
                answer.filled += bytes.size();
                return bytes.empty() || sink->stream(bytes) ? curl::Flow::More : curl::Flow::Stop;
            }
            std::size_t take = std::min(bytes.size(), sink->window.size() - answer.filled);
            std::memcpy(sink->window.data() + answer.filled, bytes.data(), take);
            answer.filled += take;
            return answer.filled == sink->window.size() ? curl::Flow::Stop : curl::Flow::More;
        };
    }
    if (sink) {
        // NOTE: checked before the body is taken: bytes from elsewhere in the object never reach a
        // stream, which hands them on at once.
        request.before_body = [&](long status, const curl::Response& head) -> Result<void> {
            if (status == 206 && range_start(head.header("content-range").value_or("")) != sink->range_first)
                return fail("the server answered another range than the one asked for");
            return {};
        };
    }
    auto response = TRY(site.client->send(url, request, where));
    answer.status = response.status;
    answer.headers = std::move(response.headers);
    answer.body = std::move(response.body);
    return answer;
}

} // namespace qv::storage::s3
