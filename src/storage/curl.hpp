// libcurl behind one wrapper for every remote back-end: checked endpoints, URLs built by libcurl's
// URL API, TLS always verified, no redirects, time and size limits on every request.
#pragma once

#include "base/error.hpp"
#include "storage/layer_error.hpp"

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sockaddr;

namespace qv::storage::curl {

// Applied to every handle. A transfer slower than `low_speed_limit` bytes per second for
// `low_speed_time` fails, so a server that stops answering cannot hold a thread.
struct Options {
    std::chrono::seconds connect_timeout{15};
    std::chrono::seconds low_speed_time{30};
    long low_speed_limit = 1;
    // The only trust anchors when set; otherwise $CURL_CA_BUNDLE when set, else the system store.
    std::string ca_file;
};

// Which schemes an endpoint may use: `secure` anywhere, `loopback_only` (plain text) only to this
// computer, so a password never crosses a network in the clear.
struct Schemes {
    std::string_view secure;
    std::string_view loopback_only;
};
inline constexpr Schemes kHttpSchemes{"https", "http"};

class Url {
  public:
    // A connection's endpoint: refused with a ConfigInvalid text (naming `service`, never echoing
    // the endpoint, which may hold a password) when it does not parse, holds a user name or
    // password, a query or a fragment, or uses a scheme `schemes` does not allow for its host.
    static Result<Url> endpoint(std::string_view text, std::string_view service,
                                Schemes schemes = kHttpSchemes);

    Url(const Url& other);
    Url& operator=(const Url& other);
    Url(Url&&) noexcept = default;
    Url& operator=(Url&&) noexcept = default;

    // This URL with `path` ('/'-separated, not encoded) below its own path. Every byte outside the
    // unreserved set but '/' is percent-encoded; "" answers the own path with a trailing '/'.
    Url join(std::string_view path) const;
    // Sets the query exactly as given: the caller encodes it (signatures need one fixed form).
    void set_encoded_query(std::string_view query);

    std::string text() const;
    std::string host() const;
    // The path as sent, percent-encoded, and the same decoded.
    std::string encoded_path() const;
    std::string decoded_path() const;
    bool is_loopback() const;
    CURLU* handle() const { return m_url.get(); }

  private:
    struct Free {
        void operator()(CURLU* url) const { curl_url_cleanup(url); }
    };
    explicit Url(CURLU* url) : m_url(url) {}
    std::string part(CURLUPart which, unsigned flags) const;

    std::unique_ptr<CURLU, Free> m_url;
};

// True for a literal address in 127.0.0.0/8, for ::1 (bracketed or not) and for "localhost": never for
// a name that a resolver could send elsewhere, such as "127.1.1.1.1".
bool is_loopback_host(std::string_view host);
// Whether a socket address is one of this computer's loopback addresses.
bool is_loopback_address(const sockaddr* address);

// Whether a request ended that way because the job it ran for was cancelled: every handle watches
// the cancel flag of the thread's job (see base/cancel.hpp) and stops its transfer when it is set.
bool stopped_by_cancel(CURLcode code);

// An easy handle with the common options applied: verification on, no redirects, time limits.
class Handle {
  public:
    static Result<Handle> make(const Options& options);
    CURL* get() const { return m_curl.get(); }
    // Clears what the last request set and applies the common options again; the connection stays.
    void reset();
    // Runs the transfer. A cancel of the thread's job fails it with `Error::cancelled()`; a failure
    // of the transport is a `transport_error` at `where` with libcurl's text; `aborted_by_callback`
    // tells that a callback stopped the transfer on purpose.
    Result<void> perform(const LayerFailure& where, bool* aborted_by_callback = nullptr);

  private:
    struct Cleanup {
        void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
    };
    Handle(CURL* curl, const Options& options);
    void apply_common();

    std::unique_ptr<CURL, Cleanup> m_curl;
    Options m_options;
    std::unique_ptr<char[]> m_detail; // libcurl's error buffer, at a fixed address for the handle
};

// A user name and password for HTTP Basic; given to libcurl as options, never put in a URL or text.
struct Credentials {
    std::string user;
    std::string password;
};

// Whether a body sink wants more of the body.
enum class Flow { More, Stop };

struct Response;

struct Request {
    std::string method = "GET";
    std::vector<std::string> headers; // "Name: value"
    // The request body, from memory or from a reader that fills a buffer and answers how much it
    // filled (0 at the end). PUT sends Content-Length when `body_size` is known.
    std::optional<std::string_view> body;
    std::function<Result<std::size_t>(std::span<std::byte>)> read_body;
    std::optional<std::uint64_t> body_size;
    // Bytes [offset, offset + length) of the answer; to the end when `length` is not given.
    struct Range {
        std::uint64_t offset = 0;
        std::optional<std::uint64_t> length;
    };
    std::optional<Range> range;
    // Receives a successful (2xx) answer's body in order, with the status (206 or 200 tells
    // whether a range was honoured); without a sink it is kept in `Response::body`. Answering
    // `Flow::Stop` ends the transfer without an error.
    std::function<Result<Flow>(long status, std::span<const std::byte>)> sink;
    // Looks at a successful answer's status and headers before the sink takes any of its body; a
    // failure ends the request with it, so no byte of an unwanted answer reaches the sink.
    std::function<Result<void>(long status, const Response& head)> before_body;
    // A body kept in memory longer than this fails the request: no answer fills the memory.
    std::uint64_t body_cap = 16 << 20;
};

struct Response {
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers; // of the final answer, in order
    std::string body;                                         // unless a sink took it
    bool stopped = false;                                     // a sink answered `Flow::Stop`
    long connections = 0; // connections the request had to open: 0 when it went on an idle one
    // The last header of that name, compared without regard to case.
    std::optional<std::string_view> header(std::string_view name) const;
};

// The error for an answer with a failing status: the status's kind, "status <code>" and the first
// line of the body as the message.
Error http_error(const Response& response, LayerFailure where);

// One per back-end: keeps idle handles so requests reuse connections; a handle whose transport
// failed is dropped, never reused. Safe to use from several threads.
class HttpClient {
  public:
    HttpClient(Options options, std::optional<Credentials> credentials);
    // Any HTTP status is an answer; only a transport failure, a callback's error or a body over
    // the cap fail. `where` names the operation and context in error texts.
    Result<Response> send(const Url& url, const Request& request, const LayerFailure& where);

  private:
    Result<Handle> take();
    void give_back(Handle handle);

    Options m_options;
    std::optional<Credentials> m_credentials;
    std::mutex m_mutex;
    std::vector<Handle> m_idle;
};

} // namespace qv::storage::curl
