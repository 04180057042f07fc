// The libcurl wrapper shared by the remote back-ends.
#include "storage/curl.hpp"

#include "base/cancel.hpp"
#include "base/text.hpp"
#include "platform/posix.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace qv::storage::curl {

namespace {

// Both Url::endpoint and Handle::make call this, so either may be the first use of libcurl. The
// once_flag makes threads that arrive together wait for a single global setup.
void init_curl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Error config_error(std::string_view service, std::string message) {
    return layer_error(LayerFailure("build", LayerKind::ConfigInvalid)
                           .with("service", std::string(service))
                           .saying(std::move(message)));
}

// The size test comes first because std::equal is given no end for b and would read past a shorter
// one. The casts matter since std::tolower is undefined for negative char values.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

// What the callbacks of one request share.
struct Exchange {
    // Lets on_body ask for the status while the transfer is still running.
    CURL* curl = nullptr;
    const Request* request = nullptr;
    Response* response = nullptr;
    // A view, so the bytes must stay alive until the transfer ends. Empty when the body comes from
    // read_body instead.
    std::optional<std::string_view> memory_body;
    // Offset of the next byte to hand out; on_read never moves it past the end of memory_body.
    std::size_t memory_sent = 0;
    std::optional<Error> error; // why a callback stopped the transfer
    // Set when the sink asked for an early end, so that send can tell a wanted stop from a failed
    // transfer.
    bool stopped = false;
    std::uint64_t received = 0; // body bytes of the final answer so far
};

// Line ends are stripped only at the back, blanks at both ends: " text/plain\r\n" becomes
// "text/plain".
std::string trim(std::string_view text) {
    while (!text.empty() &&
           (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    return std::string(text);
}

// libcurl passes one header line per call, without a terminating null, and its item size is always
// 1, so `size` is the byte count. Returning anything else would abort the transfer, which is why
// ignored lines return `size` too.
std::size_t on_header(char* data, std::size_t, std::size_t size, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    std::string_view line(data, size);
    // NOTE: a 100 Continue or an authentication round comes before the final answer: keep only the last.
    if (line.starts_with("HTTP/")) {
        exchange.response->headers.clear();
        // before_body runs only while this is 0, so bytes of an earlier answer must not count
        // towards the final one.
        exchange.received = 0;
        return size;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return size;
    exchange.response->headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    return size;
}

// A 2xx body goes to the sink if there is one; everything else is collected in the response, so
// http_error can quote a server's refusal even for a request with a sink. Returning 0 for a piece
// that holds bytes makes libcurl fail with a write error, which perform reports as an abort; the
// reason waits in `exchange`.
std::size_t on_body(char* data, std::size_t, std::size_t size, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    long status = 0;
    curl_easy_getinfo(exchange.curl, CURLINFO_RESPONSE_CODE, &status);
    auto bytes = std::as_bytes(std::span(data, size));
    bool success = status >= 200 && status < 300;
    // `received` grows only further down, so the hook sees the status and headers before the sink
    // gets its first byte, and can still refuse the answer.
    if (success && exchange.received == 0 && exchange.request->before_body) {
        auto looked = exchange.request->before_body(status, *exchange.response);
        if (!looked) {
            exchange.error = looked.error();
            return 0;
        }
    }
    // Counted before the sink runs, so the length comparison after a stop includes this piece.
    exchange.received += size;
    if (success && exchange.request->sink) {
        auto flow = exchange.request->sink(status, bytes);
        if (!flow) {
            exchange.error = flow.error();
            return 0;
        }
        if (*flow == Flow::Stop) {
            exchange.stopped = true;
            // NOTE: a stop on the last byte of the answer (a window that a 206 filled exactly) lets
            // the transfer end normally, so the connection stays open for the next request.
            curl_off_t length = -1;
            curl_easy_getinfo(exchange.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            // With a length of 100 and pieces of 60 and 40, a stop in the second piece gives 100
            // == 100 and ends normally; a stop in the first returns 0 and cuts the transfer off.
            // An unknown length is -1 and also cuts it off.
            return length >= 0 && exchange.received == static_cast<std::uint64_t>(length) ? size : 0;
        }
        return size;
    }
    auto& body = exchange.response->body;
    // Tested before the append, so the body never exceeds the cap but may fill it exactly. With a
    // cap of 1000, 900 bytes held and 200 arriving make 1100, and the request fails.
    if (body.size() + size > exchange.request->body_cap) {
        exchange.error = Error("the answer is larger than the limit of " +
                               std::to_string(exchange.request->body_cap) + " bytes");
        return 0;
    }
    body.append(data, size);
    return size;
}

// Returning 0 tells libcurl that the body is complete. The memory body reaches that once
// memory_sent equals its size, because `rest` is then empty.
std::size_t on_read(char* buffer, std::size_t, std::size_t size, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    if (exchange.memory_body) {
        auto rest = exchange.memory_body->substr(exchange.memory_sent);
        auto n = std::min(size, rest.size());
        std::memcpy(buffer, rest.data(), n);
        exchange.memory_sent += n;
        return n;
    }
    auto filled = exchange.request->read_body(std::as_writable_bytes(std::span(buffer, size)));
    if (!filled) {
        exchange.error = filled.error();
        // A failed reader must not return 0, which would pass for a normal end of the body.
        return CURL_READFUNC_ABORT;
    }
    return *filled;
}

// Chooses libcurl's transfer mode from the method and the kind of body. A body in memory supplies
// its own size; otherwise body_size is used, and may be missing.
void set_body(CURL* c, const Request& request, Exchange& exchange) {
    bool has_body = request.body || request.read_body;
    std::optional<std::uint64_t> size =
        request.body ? std::optional<std::uint64_t>(request.body->size()) : request.body_size;
    exchange.memory_body = request.body;
    // Bodies read as they go out come in large pieces: fewer turns through the reader per file.
    if (request.read_body)
        curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, 1L << 20);
    if (request.method == "PUT") {
        curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(c, CURLOPT_READFUNCTION, on_read);
        curl_easy_setopt(c, CURLOPT_READDATA, &exchange);
        // -1 means the size is unknown; libcurl then sends no Content-Length and uses chunked
        // encoding on HTTP/1.1.
        curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, size ? static_cast<curl_off_t>(*size) : curl_off_t(-1));
        return;
    }
    // Without NOBODY libcurl would wait for the body that a HEAD answer announces but never sends.
    // A body given with HEAD is ignored.
    if (request.method == "HEAD") {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
        return;
    }
    // The POST mode serves other methods with a body as well. No POSTFIELDS is set, so libcurl
    // pulls the bytes through on_read.
    if (has_body) {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_READFUNCTION, on_read);
        curl_easy_setopt(c, CURLOPT_READDATA, &exchange);
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                         size ? static_cast<curl_off_t>(*size) : curl_off_t(-1));
    }
    // CUSTOMREQUEST replaces only the verb and leaves the transfer mode chosen above. A GET with a
    // body needs it too, since the POST mode would otherwise send "POST".
    if (request.method != "GET" && request.method != "POST")
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    else if (request.method == "GET" && has_body)
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "GET");
}

// NOTE: libcurl calls this while it waits on a server too (about once a second when nothing
// moves), so a cancel ends even a request to a server that stopped answering; a request cut off
// mid-body never completes, so an upload stopped here is never put in place.
int on_progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // Anything but 0 ends the transfer with CURLE_ABORTED_BY_CALLBACK, which stopped_by_cancel
    // recognises.
    return cancel_requested() ? 1 : 0;
}

// The last position in an HTTP range is inclusive: offset 100 with length 50 gives "100-149", and
// without a length "100-" reads to the end. A given length must be at least 1.
std::string range_text(const Request::Range& range) {
    std::string text = std::to_string(range.offset) + "-";
    if (range.length)
        text += std::to_string(range.offset + *range.length - 1);
    return text;
}

} // namespace

bool is_loopback_host(std::string_view host) {
    if (host == "localhost")
        return true;
    // libcurl returns an IPv6 host in its brackets, which inet_pton does not accept: "[::1]"
    // becomes "::1".
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    // NOTE: only what parses as an address counts: "127.1.1.1.1" or "127.example.org" is a name, and
    // a hosts file or a search domain may send a name anywhere.
    std::string text(host);
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return inet_pton(AF_INET6, text.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// Judges the address really being connected to, where is_loopback_host judges text. Null and
// families other than IPv4 and IPv6 count as not loopback. The bytes are copied into the proper
// type because the generic sockaddr may not be read through a cast pointer.
bool is_loopback_address(const sockaddr* address) {
    if (address == nullptr)
        return false;
    if (address->sa_family == AF_INET) {
        sockaddr_in v4{};
        std::memcpy(&v4, address, sizeof v4);
        return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
    }
    if (address->sa_family == AF_INET6) {
        sockaddr_in6 v6{};
        std::memcpy(&v6, address, sizeof v6);
        return IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr);
    }
    return false;
}

namespace {

// A plain-text request may connect only to this computer, whatever a resolver or a proxy setting
// makes of its host: any other address is refused before a byte (or a password) goes out.
curl_socket_t open_loopback_socket(void*, curlsocktype, curl_sockaddr* address) {
    if (!is_loopback_address(&address->addr))
        return CURL_SOCKET_BAD;
    auto socket = posix::socket(address->family, address->socktype, address->protocol);
    if (!socket)
        return CURL_SOCKET_BAD;
    // libcurl owns the descriptor from here and closes it with the connection, so the wrapper must
    // let go of it.
    return socket->release();
}

// A scheme that cannot be read counts as plain text, so in doubt the request gets the loopback
// restriction.
bool is_plain_text(const Url& url) {
    char* scheme = nullptr;
    if (curl_url_get(url.handle(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || scheme == nullptr)
        return true;
    bool plain = std::string_view(scheme) != "https" && std::string_view(scheme) != "ftps";
    // The comparison above views this memory, so it is freed only afterwards.
    curl_free(scheme);
    return plain;
}

} // namespace

// A failing body reader gives the same code through CURL_READFUNC_ABORT, so the code alone does
// not prove a cancel.
bool stopped_by_cancel(CURLcode code) {
    return code == CURLE_ABORTED_BY_CALLBACK && cancel_requested();
}

// --- Url ---

Result<Url> Url::endpoint(std::string_view text, std::string_view service, Schemes schemes) {
    init_curl();
    Url url(curl_url());
    if (!url.m_url)
        return std::unexpected(config_error(service, "out of memory"));
    std::string owned(text);
    if (curl_url_set(url.handle(), CURLUPART_URL, owned.c_str(), 0) != CURLUE_OK)
        return std::unexpected(config_error(service, "the endpoint is not a valid URL"));
    if (!url.part(CURLUPART_USER, 0).empty() || !url.part(CURLUPART_PASSWORD, 0).empty())
        return std::unexpected(config_error(service, "the endpoint must not hold a user name or password; "
                                                     "give them as the connection's user and password"));
    if (!url.part(CURLUPART_QUERY, 0).empty() || !url.part(CURLUPART_FRAGMENT, 0).empty())
        return std::unexpected(config_error(service, "the endpoint must not hold a query or a fragment"));
    auto scheme = url.part(CURLUPART_SCHEME, 0);
    bool allowed = scheme == schemes.secure ||
                   (!schemes.loopback_only.empty() && scheme == schemes.loopback_only && url.is_loopback());
    if (!allowed)
        return std::unexpected(config_error(
            service, "the endpoint must use " + std::string(schemes.secure) +
                         (schemes.loopback_only.empty()
                              ? std::string()
                              : " (" + std::string(schemes.loopback_only) + " only to this computer)")));
    return url;
}

// Each Url owns a handle of its own, so join can change the path of its copy without touching the
// original.
Url::Url(const Url& other) : m_url(curl_url_dup(other.handle())) {}

Url& Url::operator=(const Url& other) {
    if (this != &other)
        m_url.reset(curl_url_dup(other.handle()));
    return *this;
}

// A missing part and a failed lookup both give an empty text, which is what the callers test for.
// The value is libcurl's memory and is released with curl_free after copying.
std::string Url::part(CURLUPart which, unsigned flags) const {
    char* value = nullptr;
    if (curl_url_get(m_url.get(), which, &value, flags) != CURLUE_OK || value == nullptr)
        return {};
    std::string text(value);
    curl_free(value);
    return text;
}

// `path` must be unencoded. The base is decoded first because the whole path is encoded again:
// "/a%20b" joined with "c d" becomes "/a%20b/c%20d", whereas encoding the base as it stands would
// turn "%20" into "%2520".
Url Url::join(std::string_view path) const {
    std::string joined = std::string(without_trailing_slashes(decoded_path())) + "/" +
                         std::string(without_leading_slashes(path));
    Url url(*this);
    curl_url_set(url.handle(), CURLUPART_PATH, joined.c_str(), CURLU_URLENCODE);
    return url;
}

// The query is stored as given, so the caller must have encoded it. Null removes the query
// altogether.
void Url::set_encoded_query(std::string_view query) {
    std::string owned(query);
    curl_url_set(m_url.get(), CURLUPART_QUERY, owned.empty() ? nullptr : owned.c_str(), 0);
}

std::string Url::text() const {
    return part(CURLUPART_URL, 0);
}
std::string Url::host() const {
    return part(CURLUPART_HOST, 0);
}
std::string Url::encoded_path() const {
    return part(CURLUPART_PATH, 0);
}
std::string Url::decoded_path() const {
    return part(CURLUPART_PATH, CURLU_URLDECODE);
}
bool Url::is_loopback() const {
    return is_loopback_host(host());
}

// --- Handle ---

Handle::Handle(CURL* curl, const Options& options)
    : m_curl(curl), m_options(options), m_detail(std::make_unique<char[]>(CURL_ERROR_SIZE)) {
    // libcurl keeps the address of the error buffer, so it lives on the heap, where it stays put
    // when the Handle is moved into and out of the client's idle list.
    apply_common();
}

Result<Handle> Handle::make(const Options& options) {
    init_curl();
    CURL* curl = curl_easy_init();
    if (curl == nullptr)
        return fail("could not start a network request");
    return Handle(curl, options);
}

// Settings that hold for each request. They must be applied again after every curl_easy_reset,
// which clears them all, the error buffer and the cancel callback included.
void Handle::apply_common() {
    CURL* c = m_curl.get();
    m_detail[0] = '\0';
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, m_detail.get());
    // Keeps libcurl from using signals for its timeouts, which would be unsafe in a program with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https,ftp,ftps");
    // A redirect comes back as a plain 3xx answer. Following it could lead to a host that
    // Url::endpoint never checked.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(m_options.connect_timeout.count() * 1000));
    // A transfer slower than this many bytes per second for low_speed_time seconds ends as a
    // timeout. No limit on the total time is set here, so a long transfer that keeps moving goes
    // on.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, m_options.low_speed_limit);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(m_options.low_speed_time.count()));
    curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    // libcurl calls on_progress only when this is switched off; without it a cancel would go
    // unnoticed.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    std::string ca = m_options.ca_file;
    // The option wins over the environment variable, which the library does not read by itself. If
    // both are empty, libcurl's default certificates stay in use.
    if (ca.empty()) {
        const char* env = std::getenv("CURL_CA_BUNDLE");
        if (env != nullptr)
            ca = env;
    }
    if (!ca.empty())
        curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str()); // libcurl copies the text
}

// Open connections survive curl_easy_reset; only the options go, among them pointers to the
// finished request's data.
void Handle::reset() {
    curl_easy_reset(m_curl.get());
    apply_common();
}

// Success means only that the transfer ran: an HTTP 404 also succeeds, so callers check the
// status. With `aborted_by_callback` given, an abort by a callback succeeds too and sets the flag;
// the caller must start it as false and find the reason itself.
Result<void> Handle::perform(const LayerFailure& where, bool* aborted_by_callback) {
    m_detail[0] = '\0';
    CURLcode code = curl_easy_perform(m_curl.get());
    if (code == CURLE_OK)
        return {};
    // Checked before the callback case, so a cancel is reported as a cancel and never as an
    // ordinary abort.
    if (stopped_by_cancel(code))
        return std::unexpected(Error::cancelled());
    if (aborted_by_callback != nullptr &&
        (code == CURLE_WRITE_ERROR || code == CURLE_ABORTED_BY_CALLBACK || code == CURLE_READ_ERROR)) {
        *aborted_by_callback = true;
        return {};
    }
    LayerFailure failure = where;
    failure.message = curl_easy_strerror(code);
    if (m_detail[0] != '\0')
        failure.source = trim(m_detail.get());
    return std::unexpected(transport_error(std::move(failure), code == CURLE_OPERATION_TIMEDOUT));
}

// --- HTTP ---

std::optional<std::string_view> Response::header(std::string_view name) const {
    // Searched from the back, so the last of several equal names wins. The view points into this
    // response and lasts only as long as its headers do.
    for (auto it = headers.rbegin(); it != headers.rend(); ++it)
        if (equal_ignoring_case(it->first, name))
            return std::string_view(it->second);
    return std::nullopt;
}

// Server errors and 429 are marked temporary, every other status permanent.
Error http_error(const Response& response, LayerFailure where) {
    where.kind = layer_kind_for_http(response.status);
    where.status =
        response.status >= 500 || response.status == 429 ? LayerStatus::Temporary : LayerStatus::Permanent;
    std::string_view body(response.body);
    // Keeps the first line, at most 200 bytes. Without a line break find returns npos, the largest
    // value, so 200 wins. Status 503 with "busy\ntry later" gives "status 503: busy".
    body = body.substr(0, std::min<std::size_t>(body.find('\n'), 200));
    where.message = "status " + std::to_string(response.status);
    std::string first = trim(body);
    if (!first.empty())
        where.message += ": " + first;
    return layer_error(where);
}

HttpClient::HttpClient(Options options, std::optional<Credentials> credentials)
    : m_options(std::move(options)), m_credentials(std::move(credentials)) {}

// Reuses the handle returned last, and with it any connection it still holds. The inner block ends
// the lock before a new handle is made, so other threads need not wait for that.
Result<Handle> HttpClient::take() {
    {
        std::lock_guard lock(m_mutex);
        if (!m_idle.empty()) {
            Handle handle = std::move(m_idle.back());
            m_idle.pop_back();
            return handle;
        }
    }
    return Handle::make(m_options);
}

void HttpClient::give_back(Handle handle) {
    // Must come before the handle is shared: its options still point at locals of send, such as
    // the exchange and the header list.
    handle.reset();
    std::lock_guard lock(m_mutex);
    m_idle.push_back(std::move(handle));
}

// The callbacks fill `response` through `exchange` while perform runs. libcurl keeps pointers to
// the exchange, the header list and the Url's handle, so all three must outlive that call. An
// answer with an error status is still returned as a Response.
Result<Response> HttpClient::send(const Url& url, const Request& request, const LayerFailure& where) {
    Handle handle = TRY(take());
    CURL* c = handle.get();
    Response response;
    Exchange exchange;
    exchange.curl = c;
    exchange.request = &request;
    exchange.response = &response;
    curl_easy_setopt(c, CURLOPT_CURLU, url.handle());
    if (is_plain_text(url)) {
        // NOTE: a proxy from the environment would carry the request, password and all, off this computer.
        curl_easy_setopt(c, CURLOPT_PROXY, "");
        curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, open_loopback_socket);
    }
    Slist headers;
    for (const auto& header : request.headers) {
        curl_slist* grown = curl_slist_append(headers.get(), header.c_str());
        // A failed append leaves the old list untouched, and `headers` still owns and frees it.
        if (grown == nullptr)
            return fail("out of memory");
        (void)headers.release();
        // From the second header on, `grown` is the same head that `headers` held. Without the
        // release before it, reset would free the list it is about to keep.
        headers.reset(grown);
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    if (m_credentials) {
        // Basic sends the user and password with the first request, without waiting for a 401.
        curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(c, CURLOPT_USERNAME, m_credentials->user.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, m_credentials->password.c_str());
    }
    std::string range;
    if (request.range) {
        range = range_text(*request.range);
        curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());
    }
    set_body(c, request, exchange);
    if (request.sink)
        curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 256L << 10);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &exchange);

    bool aborted = false;
    auto done = handle.perform(where, &aborted);
    // Read even after an abort, because an answer that the sink stopped is still returned with its
    // status.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    if (!done)
        return std::unexpected(done.error()); // the handle is dropped with its connection
    // Looked at before `aborted`, which says only that some callback ended the transfer. The new
    // error takes its text from layer_error and keeps the system error code of the callback's own
    // error.
    if (exchange.error) {
        LayerFailure failure = where;
        failure.message = exchange.error->message();
        return std::unexpected(Error(layer_error(failure).message(), exchange.error->os_code()));
    }
    // Without this, an abort that left no reason would be returned as a complete answer.
    if (aborted && !exchange.stopped) {
        LayerFailure failure = where;
        failure.message = "the transfer was stopped";
        return std::unexpected(layer_error(failure));
    }
    response.stopped = exchange.stopped;
    long connects = 0;
    // Counts the connections newly opened for this transfer, 0 when an open one was reused. It has
    // to be read before give_back moves the handle away.
    curl_easy_getinfo(c, CURLINFO_NUM_CONNECTS, &connects);
    response.connections = connects;
    // NOTE: a transfer cut short leaves the connection mid-answer; libcurl closes it, the handle stays.
    give_back(std::move(handle));
    return response;
}

} // namespace qv::storage::curl
