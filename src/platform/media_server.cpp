// Loopback HTTP for the viewer's media: one listener, a cap on connections, a random name per file.
#include "platform/media_server.hpp"

#include "platform/posix.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <vector>

namespace qv::assets {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

constexpr auto kAsTuple = net::as_tuple(net::use_awaitable);
// A request is one line and a few headers; the engine's are well under this.
constexpr std::uint32_t kHeaderLimit = 8 * 1024;
// NOTE: a paused player stops reading; its connection goes after this and the player asks again with
// a range when it resumes.
constexpr auto kIdle = std::chrono::seconds(30);
constexpr auto kWriteWait = std::chrono::seconds(60);
constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kTokenBytes = 16;

// Atomic, so a thread that loads it holds its own reference while another thread installs a
// different server.
std::atomic<std::shared_ptr<MediaServer>> g_installed;

} // namespace

struct MediaServer::State {
    // The parameter has been moved from by the time the acceptor is built, hence
    // `this->executors`. That member must stay declared before `acceptor`, as members are
    // initialised in declaration order.
    State(MediaExecutors executors, const Allowed& allowed)
        : executors(std::move(executors)), allowed(allowed),
          acceptor(net::make_strand(this->executors.network)) {}

    MediaExecutors executors;
    // Only a reference: the object must outlive each connection, and those can run on for a while
    // after stop().
    const Allowed& allowed;
    // Once accepting has begun it is used on its own strand only, which is why stop() posts the
    // close.
    tcp::acceptor acceptor;
    std::string origin;
    // The one Host a request may name: a page of another origin that resolved its own name to this
    // address still sends its own.
    std::string host;
    // Raised by the accept loop and lowered on the connections' strands, so it has to be atomic.
    std::atomic<std::size_t> connections = 0;
    std::atomic<bool> stopped = false;

    // Guards both maps, which mirror each other. Entries are never removed, so a path keeps its
    // address as long as the server lives.
    std::mutex mutex;
    std::map<std::string, std::string> token_by_path;
    std::map<std::string, std::string, std::less<>> path_by_token;

    std::optional<std::string> path_of_token(std::string_view token) {
        std::lock_guard lock(mutex);
        auto found = path_by_token.find(token);
        if (found == path_by_token.end())
            return std::nullopt;
        return found->second;
    }
};

namespace {

using State = MediaServer::State;

// Runs `work` on `executor`; the awaiting coroutine resumes on its own.
// NOTE: a plain function, and `work` captures nothing with a destructor: GCC 12 destroys the
// captures of a lambda handed into a coroutine twice.
template <class F>
auto run_on(const net::any_io_executor& executor, F work) -> net::awaitable<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    return net::co_spawn(
        executor, [w = std::move(work)]() mutable -> net::awaitable<R> { co_return w(); },
        net::use_awaitable);
}

Response refused(http::status status, std::string text) {
    return refusal(static_cast<int>(status), std::string(http::obsolete_reason(status)), std::move(text));
}

// The checks that need no disk: who asks, how, and for which name.
std::variant<Response, std::string> check_request(State& state,
                                                  const http::request<http::empty_body>& request) {
    if (request.count(http::field::host) != 1 || request[http::field::host] != state.host)
        return refused(http::status::forbidden, "Forbidden");
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
        Response response = refused(http::status::method_not_allowed, "Method not allowed");
        response.headers.push_back({"Allow", "GET, HEAD"});
        return response;
    }
    std::string_view target = request.target();
    if (!target.starts_with('/'))
        return refused(http::status::not_found, "Not found");
    // All that follows the slash is the token, so a query string makes it unknown: "/abc?x=1"
    // looks up "abc?x=1" and gives 404.
    auto path = state.path_of_token(target.substr(1));
    if (!path)
        return refused(http::status::not_found, "Not found");
    return std::move(*path);
}

// Sends the body of a file answer piece by piece; false when the file ended early or the peer went.
net::awaitable<bool> send_file(State& state, beast::tcp_stream& stream, const Response& answer) {
    // The buffer is reused for each piece: a range of 150000 bytes goes out as 65536, 65536 and
    // 18928.
    std::vector<std::byte> chunk(kChunk);
    std::uint64_t at = answer.body_range.first;
    std::uint64_t left = answer.body_range.length;
    // The answer keeps owning the descriptor and must stay alive until this coroutine ends;
    // serve_connection holds it in its frame.
    const int fd = answer.file.get();
    while (left > 0) {
        std::span<std::byte> piece(chunk.data(),
                                   static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk)));
        auto read = co_await run_on(state.executors.disk,
                                    [fd, piece, at] { return posix::read_full_at(fd, piece, at); });
        // NOTE: the length was promised in the header; a file that shrank can only end the connection.
        if (!read || *read < piece.size())
            co_return false;
        // Set again for each piece, so the limit is on one stalled write and not on the whole
        // file.
        stream.expires_after(kWriteWait);
        auto [error, written] =
            co_await net::async_write(stream, net::buffer(piece.data(), piece.size()), kAsTuple);
        if (error)
            co_return false;
        at += written;
        left -= written;
    }
    co_return true;
}

// Writes one answer; false when the connection must end.
net::awaitable<bool> send(State& state, beast::tcp_stream& stream,
                          const http::request<http::empty_body>& request, const Response& answer) {
    http::response<http::empty_body> header(static_cast<http::status>(answer.status), request.version());
    header.reason(answer.reason);
    header.set(http::field::content_type, answer.content_type);
    for (const auto& [name, value] : answer.headers)
        header.set(name, value);
    // Only for text answers: for a file, `text` is not the body and its size would be the wrong
    // length.
    if (!answer.file)
        header.set(http::field::content_length, std::to_string(answer.text.size()));
    // After stop() the answer tells the client that the connection will close, and the returned
    // value ends the loop in serve_connection.
    header.keep_alive(request.keep_alive() && !state.stopped);
    http::response_serializer<http::empty_body> serializer(header);
    stream.expires_after(kWriteWait);
    auto [error, written] = co_await http::async_write_header(stream, serializer, kAsTuple);
    if (error)
        co_return false;
    // HEAD gets the same header as GET, length included, but no body may follow it.
    if (request.method() == http::verb::head)
        co_return header.keep_alive();
    if (answer.file) {
        if (!co_await send_file(state, stream, answer))
            co_return false;
        co_return header.keep_alive();
    }
    stream.expires_after(kWriteWait);
    auto [text_error, text_written] = co_await net::async_write(stream, net::buffer(answer.text), kAsTuple);
    co_return !text_error && header.keep_alive();
}

// Gives back the place that accept_connections counted, however the coroutine ends, by return or
// by exception. It does not raise the count itself.
struct ConnectionSlot {
    explicit ConnectionSlot(std::shared_ptr<State> state) : state(std::move(state)) {}
    ~ConnectionSlot() { --state->connections; }
    std::shared_ptr<State> state;
};

net::awaitable<void> serve_connection(std::shared_ptr<State> state, tcp::socket socket) {
    ConnectionSlot slot(state);
    beast::tcp_stream stream(std::move(socket));
    // Kept across requests, since a read may already have taken in the start of the next one.
    beast::flat_buffer buffer;
    while (!state->stopped) {
        // A parser handles a single message, so each request needs a new one.
        http::request_parser<http::empty_body> parser;
        parser.header_limit(kHeaderLimit);
        // A request with a body is not one of ours.
        parser.body_limit(0);
        // Covers both waiting for the next request and reading it.
        stream.expires_after(kIdle);
        auto [error, read] = co_await http::async_read(stream, buffer, parser, kAsTuple);
        // A timeout, a closed connection, too large a header and a request with a body all end
        // here, without an answer.
        if (error)
            co_return;
        const auto& request = parser.get();
        auto checked = check_request(*state, request);
        Response answer;
        if (auto* path = std::get_if<std::string>(&checked)) {
            auto range = request.find(http::field::range);
            // Stays empty without a Range header, which respond can tell from a header with empty
            // text.
            std::optional<std::string> range_text;
            if (range != request.end())
                range_text = std::string(range->value());
            // Plain pointers keep the lambda's captures free of destructors, as run_on requires.
            // They stay valid because this coroutine is suspended, with its frame intact, until
            // the work is done.
            const Allowed* allowed = &state->allowed;
            const std::string* wanted = path;
            const std::optional<std::string>* wanted_range = &range_text;
            answer = co_await run_on(state->executors.disk, [allowed, wanted, wanted_range] {
                return respond(*allowed, *wanted, *wanted_range);
            });
        } else {
            answer = std::move(std::get<Response>(checked));
        }
        if (!co_await send(*state, stream, request, answer))
            co_return;
    }
}

net::awaitable<void> accept_connections(std::shared_ptr<State> state) {
    for (;;) {
        // Each socket gets a strand of its own: one connection's steps never overlap, while
        // different connections can run side by side.
        auto [error, socket] =
            co_await state->acceptor.async_accept(net::make_strand(state->executors.network), kAsTuple);
        // Tested before the error, because closing the acceptor makes the pending accept fail, and
        // that must end the loop rather than pause it.
        if (state->stopped || !state->acceptor.is_open())
            co_return;
        if (error) {
            // Out of descriptors, say: a moment's pause rather than a busy loop.
            net::steady_timer pause(state->acceptor.get_executor(), std::chrono::milliseconds(100));
            co_await pause.async_wait(kAsTuple);
            continue;
        }
        // Over the cap, a connection is accepted and closed at once instead of waiting in the
        // queue. Only this loop raises the count, so it cannot pass the cap between this test and
        // the increment.
        if (state->connections >= kMaxMediaConnections) {
            boost::system::error_code ignored;
            socket.close(ignored);
            continue;
        }
        ++state->connections;
        // Fetched beforehand, because arguments are evaluated in no fixed order and the socket may
        // be moved from first.
        auto executor = socket.get_executor();
        net::co_spawn(executor, serve_connection(state, std::move(socket)), net::detached);
    }
}

} // namespace

Result<std::shared_ptr<MediaServer>> MediaServer::start(MediaExecutors executors, const Allowed& allowed) {
    auto state = std::make_shared<State>(std::move(executors), allowed);
    boost::system::error_code error;
    // Port 0 lets the system choose a free port; the real number is read back once the socket is
    // bound.
    tcp::endpoint loopback(net::ip::address_v4::loopback(), 0);
    state->acceptor.open(loopback.protocol(), error);
    if (!error)
        state->acceptor.bind(loopback, error);
    if (!error)
        state->acceptor.listen(net::socket_base::max_listen_connections, error);
    if (error)
        return fail("Cannot serve media on 127.0.0.1: " + error.message());
    auto port = std::to_string(state->acceptor.local_endpoint().port());
    state->host = "127.0.0.1:" + port;
    state->origin = "http://" + state->host;
    // Started last: the coroutines read `host` without a lock, so it must be final by now.
    net::co_spawn(state->acceptor.get_executor(), accept_connections(state), net::detached);
    return std::shared_ptr<MediaServer>(new MediaServer(std::move(state)));
}

MediaServer::~MediaServer() {
    stop();
}

const std::string& MediaServer::origin() const {
    return m_state->origin;
}

// The lock is held from lookup to insertion, so two callers asking for the same new path get the
// same token. If no random token can be made, both maps stay as they were.
Result<std::string> MediaServer::address_of(const std::string& path) {
    std::lock_guard lock(m_state->mutex);
    auto known = m_state->token_by_path.find(path);
    if (known != m_state->token_by_path.end())
        return m_state->origin + "/" + known->second;
    auto token = TRY(posix::random_hex(kTokenBytes));
    m_state->token_by_path.emplace(path, token);
    m_state->path_by_token.emplace(token, path);
    return m_state->origin + "/" + token;
}

// May be called repeatedly, as the destructor does after an explicit stop; the exchange lets only
// the first call through. It returns before the acceptor is closed, and the posted lambda keeps
// the State alive until then. An answer being sent is not cut off.
void MediaServer::stop() {
    if (m_state->stopped.exchange(true))
        return;
    net::post(m_state->acceptor.get_executor(), [state = m_state] {
        boost::system::error_code ignored;
        state->acceptor.close(ignored);
    });
}

// The replaced server stops when its last reference goes, which may be one a caller of
// media_server() still holds.
void install_media_server(std::shared_ptr<MediaServer> server) {
    g_installed.store(std::move(server));
}

std::shared_ptr<MediaServer> media_server() {
    return g_installed.load();
}

} // namespace qv::assets
