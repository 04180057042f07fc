// One signed S3 request over libcurl: the URL built with libcurl's URL API, TLS verified, no
// redirects, bounded in time and in size.
#include "storage/s3_http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace qv::storage::s3 {

// Sends one signed S3 request and gathers its answer. send signs the request, sets up a fresh curl
// handle and runs it to the end; meanwhile curl calls on_header, on_body and on_read, which share
// one Exchange on send's stack. A body goes either into the caller's window or into answer.body,
// capped at this size. The callbacks note why they stopped, so that send can tell a wanted stop
// from a failure. An HTTP error status still comes back as an Answer, for the caller to judge.
static constexpr std::size_t kBodyCap = 64ull << 20;

// Names compare exactly, so ask in lower case, which is how on_header stores them. The first match
// wins, and a missing header looks the same as an empty one.
std::string Answer::header(std::string_view name) const {
    for (const auto& h : headers)
        if (h.name == name)
            return h.value;
    return {};
}

namespace {

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Lives for one transfer. It owns the answer, but the sink, the handle and the upload bytes belong
// to send or its caller and must outlast it.
struct Exchange {
    Answer answer;
    const BodySink* sink = nullptr;
    CURL* curl = nullptr;
    std::uint64_t seen = 0; // body bytes received
    bool window_full = false;
    bool too_large = false;
    std::span<const std::byte> upload;
    std::size_t sent = 0;
};

std::size_t on_header(char* data, std::size_t, std::size_t size, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    std::string_view line(data, size);
    auto colon = line.find(':');
    // The blank line that ends the headers and a plain status line have no colon. They are passed
    // over, and returning the full size keeps curl going.
    if (colon == std::string_view::npos)
        return size;
    std::string name(line.substr(0, colon));
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
        value.remove_suffix(1);
    exchange.answer.headers.push_back({std::move(name), std::string(value)});
    return size;
}

std::size_t on_body(char* data, std::size_t, std::size_t size, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    std::string_view chunk(data, size);
    exchange.seen += size;
    // The status decides where the body goes, so it is fetched with the first chunk, when the
    // headers are already in.
    if (exchange.answer.status == 0)
        curl_easy_getinfo(exchange.curl, CURLINFO_RESPONSE_CODE, &exchange.answer.status);
    // Error documents always go to the text body; only a success fills the caller's window.
    if (!exchange.sink || exchange.answer.status >= 300) {
        // Returning less than size makes curl stop with CURLE_WRITE_ERROR; too_large tells send
        // the reason.
        if (exchange.answer.body.size() + size > kBodyCap) {
            exchange.too_large = true;
            return 0;
        }
        exchange.answer.body.append(chunk);
        return size;
    }
    std::uint64_t before = exchange.seen - size;
    // A 200 means the server sent the whole object instead of the range, so the bytes before
    // range_first are dropped here. With range_first 100 and chunks of 60, the first chunk goes
    // entirely, and the second loses 40 bytes and keeps 20.
    std::uint64_t skip = exchange.answer.status == 200 ? exchange.sink->range_first : 0;
    if (before < skip) {
        std::uint64_t drop = std::min<std::uint64_t>(size, skip - before);
        chunk.remove_prefix(static_cast<std::size_t>(drop));
    }
    auto window = exchange.sink->window;
    std::size_t room = window.size() - exchange.answer.filled;
    std::size_t take = std::min(room, chunk.size());
    std::memcpy(window.data() + exchange.answer.filled, chunk.data(), take);
    exchange.answer.filled += take;
    if (exchange.answer.filled == window.size()) {
        // NOTE: the rest is not wanted; stopping here is how a read past the window ends.
        exchange.window_full = true;
        // A chunk that ends exactly with the window is accepted. If more follows, room is 0 and
        // that call stops the transfer.
        return take == size ? size : 0;
    }
    return size;
}

std::size_t on_read(char* buffer, std::size_t, std::size_t size, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    // Once everything is sent this is 0, which tells curl that the upload has ended.
    std::size_t take = std::min(size, exchange.upload.size() - exchange.sent);
    std::memcpy(buffer, exchange.upload.data() + exchange.sent, take);
    exchange.sent += take;
    return take;
}

void init_curl() {
    static std::once_flag once;
    // Several threads may send their first request at once; call_once lets one do the setup while
    // the others wait for it.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

Result<Answer> send(const Resolved& site, const RequestShape& shape, std::span<const std::byte> payload,
                    const BodySink* sink) {
    init_curl();
    auto prepared = prepare_request(site.target, shape, site.credentials, amz_date(std::chrono::system_clock::now()));

    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    curl_url_set(url.get(), CURLUPART_SCHEME, site.endpoint.scheme.c_str(), 0);
    curl_url_set(url.get(), CURLUPART_HOST, site.endpoint.host.c_str(), 0);
    if (!site.endpoint.port.empty())
        curl_url_set(url.get(), CURLUPART_PORT, site.endpoint.port.c_str(), 0);
    // NOTE: "." and ".." are parts of a key like any other name; curl must not resolve them away
    // and write the object somewhere else.
    curl_url_set(url.get(), CURLUPART_PATH, prepared.path.c_str(), CURLU_PATH_AS_IS);
    if (!prepared.query.empty())
        curl_url_set(url.get(), CURLUPART_QUERY, prepared.query.c_str(), 0);

    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
        return fail("could not start a request");
    CURL* c = curl.get();
    Exchange exchange;
    exchange.sink = sink;
    exchange.curl = c;
    // Nothing is copied, so payload or shape.body must stay unchanged until send returns.
    exchange.upload = payload.empty() ? std::as_bytes(std::span(shape.body)) : payload;

    std::unique_ptr<curl_slist, ListDeleter> headers;
    // release() empties the pointer before reset() takes the extended list. With get() instead,
    // reset() would free the very list that was just added to.
    auto add = [&](const std::string& line) { headers.reset(curl_slist_append(headers.release(), line.c_str())); };
    // sign_request covers the host header, so its text is set here and not left to curl.
    add("host: " + site.target.host);
    for (const auto& header : prepared.headers)
        add(header.name + ": " + header.value);
    // A name with nothing after the colon removes curl's own header. Otherwise curl may ask for a
    // 100 Continue on uploads and hold the body back while it waits.
    add("expect:");

    char detail[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_CURLU, url.get());
    curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https,http");
    // A redirect would lead to a host or path that the signature does not cover, so a 3xx comes
    // back as the answer itself.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    // Gives up when less than 1 byte a second moves for 60 seconds. There is no limit on the total
    // time, so a large transfer may run as long as it keeps moving.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &exchange);
    if (shape.method == "HEAD") {
        // Without this, curl would wait for the body whose length a HEAD answer announces but
        // which never comes.
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (shape.method == "PUT" || shape.method == "POST") {
        // UPLOAD makes curl take the body from on_read and would name the method PUT;
        // CUSTOMREQUEST then puts in the real name, so POST shares this path.
        curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, shape.method.c_str());
        curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(exchange.upload.size()));
        curl_easy_setopt(c, CURLOPT_READFUNCTION, on_read);
        curl_easy_setopt(c, CURLOPT_READDATA, &exchange);
    } else if (shape.method != "GET") {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, shape.method.c_str());
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    CURLcode code = curl_easy_perform(c);
    // Asked for again because an answer without a body never reaches on_body.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &exchange.answer.status);
    // Tested before the curl code, which for this stop is just a write error and would hide the
    // reason.
    if (exchange.too_large)
        return fail("the answer is larger than " + std::to_string(kBodyCap) + " bytes");
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && exchange.window_full))
        return fail(detail[0] ? std::string(detail) : std::string(curl_easy_strerror(code)));
    return std::move(exchange.answer);
}

} // namespace qv::storage::s3
