// libcurl behind one function: https only, peer and host verified, bounded in size and stall time.
#include "update/fetch.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <optional>

namespace qv::update {

namespace {

// Downloads one https address and hands the body to a sink piece by piece, or collects it as text.
// fetch sets up a curl handle and a Transfer on its stack; libcurl passes the Transfer back to
// on_write, which announces the start, enforces the size limit and feeds the sink. An error met
// there is kept in the Transfer, because libcurl itself only learns that the write stopped.
struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using Curl = std::unique_ptr<CURL, CurlDeleter>;

struct Transfer {
    const FetchOptions* options = nullptr;
    const FetchSink* sink = nullptr;
    CURL* curl = nullptr;
    std::uint64_t received = 0;
    bool started = false;
    std::optional<Error> error; // why the write callback stopped the transfer
};

Error too_large(const FetchOptions& options) {
    return Error(options.what + " is larger than the limit of " + std::to_string(options.max_bytes) +
                 " bytes");
}

void start(Transfer& transfer) {
    // Called for each piece and once more after the transfer, but the sink hears of the start only
    // once.
    if (transfer.started)
        return;
    transfer.started = true;
    curl_off_t expected = -1;
    curl_easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
    // libcurl gives -1 for an unknown length, which the sink sees as 0.
    if (transfer.sink->started)
        transfer.sink->started(expected > 0 ? static_cast<std::uint64_t>(expected) : 0);
}

std::size_t on_write(char* data, std::size_t, std::size_t size, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    start(transfer);
    // Checked before the sink gets the piece: with a limit of 100 and 90 received, a piece of 20
    // is refused whole. The sink keeps the earlier 90, so a failed fetch may leave a partial body
    // behind.
    if (transfer.received + size > transfer.options->max_bytes) {
        transfer.error = too_large(*transfer.options);
        // Returning a count other than the size given makes libcurl end the transfer.
        return 0;
    }
    transfer.received += size;
    auto written = transfer.sink->chunk(std::as_bytes(std::span(data, size)));
    if (!written) {
        transfer.error = written.error();
        return 0;
    }
    return size;
}

void init_curl() {
    static std::once_flag once;
    // Global setup must run once before handles are made, even when several threads fetch at the
    // same time.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

Result<void> fetch(const std::string& url, const FetchOptions& options, const FetchSink& sink) {
    init_curl();
    Curl curl(curl_easy_init());
    if (!curl)
        return fail(url + ": could not start a download");
    Transfer transfer;
    transfer.options = &options;
    transfer.sink = &sink;
    transfer.curl = curl.get();
    char detail[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    // Redirects are followed, so they need their own limit to https.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.ca_file.empty())
        curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
    // Makes a status of 400 or above a failure; otherwise the server's error page would reach the
    // sink as the body.
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    // Lets libcurl refuse early when the server announces its length; on_write counts the bytes
    // for the rest.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    // A download may be long, but not stalled: under one byte a second for a minute ends it.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);

    CURLcode code = curl_easy_perform(c);
    // Looked at before the code, which would only report a failed write and hide the real reason.
    if (transfer.error)
        return fail(*transfer.error);
    if (code == CURLE_FILESIZE_EXCEEDED)
        return fail(too_large(options));
    if (code != CURLE_OK)
        return fail(url + ": " + (detail[0] ? std::string(detail) : std::string(curl_easy_strerror(code))));
    start(transfer); // an empty body still starts
    return {};
}

// The whole body is held in memory, up to max_bytes, and a failure returns the error without the
// part already read.
Result<std::string> fetch_text(const std::string& url, const FetchOptions& options) {
    std::string body;
    FetchSink sink{.started = {}, .chunk = [&](std::span<const std::byte> bytes) -> Result<void> {
                       body.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                       return {};
                   }};
    TRY(fetch(url, options, sink));
    return body;
}

} // namespace qv::update
