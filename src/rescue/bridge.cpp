// The bridge's HTTP server on Boost.Beast: ports, binding, and each connection's requests from
// header to answer, with the refusals that come before any route.
#include "rescue/bridge.hpp"

#include "rescue/bridge_connections.hpp"
#include "rescue/bridge_file.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <span>
#include <string_view>

namespace qv {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

constexpr std::array<std::uint16_t, 3> kUsualPorts{8787, 8788, 8789};
// NOTE: 30 long polls and more must fit. Beyond the cap the connection that has waited longest for
// its client gives way, so sockets other programs hold open never shut the extension out.
constexpr std::size_t kMaxConnections = 128;
// A client on this computer sends a request at once: a connection that sends nothing, or only part
// of a header, is holding a place that a real client may need.
constexpr auto kIdleLimit = std::chrono::seconds(5);
constexpr auto kHeaderLimit = std::chrono::seconds(5);
constexpr std::size_t kHeaderBytes = 8192;
constexpr auto kBodyTime = std::chrono::seconds(30);
constexpr auto kWriteLimit = std::chrono::seconds(30);
// How long a connection closed with its request body unread keeps swallowing that body, so the
// client reads the answer instead of a reset.
constexpr auto kDrainLimit = std::chrono::seconds(5);
constexpr std::size_t kDrainBytes = 8 * kBodyLimit;

struct Server {
    Server(BridgeState state, BridgePools pools, std::uint16_t port)
        : state(std::move(state)), pools(pools), port(port) {}
    BridgeState state;
    BridgePools pools;
    std::uint16_t port = 0;
    ConnectionTable connections{kMaxConnections};
};

// One accepted connection, shared with the table so that it can be ended from outside.
struct Connection {
    explicit Connection(tcp::socket socket) : stream(std::move(socket)) {}
    beast::tcp_stream stream;
};

// The connection's place in the table, given up when its serving ends however it ends.
class TableSeat {
  public:
    TableSeat(ConnectionTable& table, ConnectionTable::Id id) : m_table(table), m_id(id) {}
    ~TableSeat() { m_table.remove(m_id); }
    TableSeat(const TableSeat&) = delete;
    TableSeat& operator=(const TableSeat&) = delete;

  private:
    ConnectionTable& m_table;
    ConnectionTable::Id m_id;
};

std::string error_text(const boost::system::error_code& error) {
    if (error.category() == boost::system::system_category())
        return system_error_text(error.value());
    return error.message();
}

std::optional<std::string> first_field(const http::fields& fields, std::string_view name) {
    for (const auto& field : fields)
        if (beast::iequals(field.name_string(), name))
            return std::string(field.value());
    return std::nullopt;
}

// NOTE: any web page can reach a loopback port, also under a name of its own that resolves here;
// only a request addressed to this bridge by its loopback name is served.
bool host_allowed(const http::fields& fields, std::uint16_t port) {
    std::optional<std::string> host;
    for (const auto& field : fields) {
        if (!beast::iequals(field.name_string(), "host"))
            continue;
        if (host)
            return false;
        host = std::string(field.value());
    }
    if (!host)
        return false;
    auto suffix = ":" + std::to_string(port);
    return beast::iequals(*host, "127.0.0.1" + suffix) || beast::iequals(*host, "localhost" + suffix);
}

bool is_control(unsigned char byte) {
    return (byte < 0x20 && byte != '\t') || byte == 0x7f;
}

// NOTE: the HTTP parser refuses a header value holding a control byte with 400, before any route
// could answer that the token is wrong. Such bytes in the token header become 0xFF, a byte the
// parser takes and the token check refuses, so the client gets the token's own answer.
// `header` runs from the request line to the CRLF that ends the last field; lines end at CRLF only.
void mask_token_controls(std::span<char> header) {
    std::string_view text(header.data(), header.size());
    auto at = text.find("\r\n");
    bool in_token = false;
    while (at != std::string_view::npos && at + 2 < text.size()) {
        auto begin = at + 2;
        auto end = text.find("\r\n", begin);
        auto line = text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
        std::size_t value = 0;
        // A folded line, one that starts with white space, goes on with the field above it.
        if (!line.starts_with(' ') && !line.starts_with('\t')) {
            auto colon = line.find(':');
            in_token = colon != std::string_view::npos && beast::iequals(line.substr(0, colon), "x-qv-token");
            value = in_token ? colon + 1 : 0;
        }
        if (in_token)
            for (auto i = begin + value; i < begin + line.size(); ++i)
                if (is_control(static_cast<unsigned char>(header[i])))
                    header[i] = '\xff';
        at = end;
    }
}

struct Target {
    std::string path;
    std::optional<std::string> query;
};

Target split_target(std::string_view target) {
    auto mark = target.find('?');
    if (mark == std::string_view::npos)
        return {std::string(target), std::nullopt};
    return {std::string(target.substr(0, mark)), std::string(target.substr(mark + 1))};
}

using Response = http::response<http::string_body>;

Response make_response(const BridgeAnswer& answer, unsigned version, bool keep_alive) {
    Response response;
    response.version(version);
    response.result(answer.status);
    if (!answer.content_type.empty())
        response.set(http::field::content_type, answer.content_type);
    response.body() = answer.body;
    response.keep_alive(keep_alive);
    response.prepare_payload();
    return response;
}

BridgeAnswer empty_answer(unsigned status) {
    return {status, {}, {}};
}

bool expects_continue(const http::fields& fields) {
    auto expect = first_field(fields, "expect");
    return expect && beast::iequals(*expect, "100-continue");
}

// The whole body of a JSON route, after its content type and announced length passed.
asio::awaitable<Decoded<std::string>> read_json_body(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                                     http::request_parser<http::empty_body>& head) {
    if (auto refused = refuse_content_type(first_field(head.get(), "content-type")))
        co_return std::unexpected(*refused);
    // NOTE: the header was read with no body limit, so the announced length is checked here; a
    // chunked body meets the parser's limit below.
    if (head.content_length() && *head.content_length() > kBodyLimit)
        co_return std::unexpected(body_too_large());
    if (expects_continue(head.get())) {
        http::response<http::empty_body> go_on{http::status::continue_, head.get().version()};
        stream.expires_after(kWriteLimit);
        auto [error, written] = co_await http::async_write(stream, go_on, kAwait);
        if (error)
            co_return std::unexpected(
                Rejection{400, "Failed to buffer the request body: " + error.message()});
    }
    http::request_parser<http::string_body> whole(std::move(head));
    whole.body_limit(kBodyLimit);
    stream.expires_after(kBodyTime);
    auto [error, used] = co_await http::async_read(stream, buffer, whole, kAwait);
    if (error == http::error::body_limit)
        co_return std::unexpected(body_too_large());
    if (error)
        co_return std::unexpected(Rejection{400, "Failed to buffer the request body: " + error.message()});
    co_return std::move(whole.get().body());
}

// The answer to a request whose header has arrived; none when the connection gave way to a newer
// one while its body was coming in.
asio::awaitable<std::optional<Response>> answer_request(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                                        http::request_parser<http::empty_body>& head,
                                                        Server& server, ConnectionTable::Id id) {
    const auto& request = head.get();
    auto version = request.version();
    // A body left unread leaves the connection useless for another request.
    bool keep_alive = request.keep_alive() && head.is_done();
    if (!host_allowed(request, server.port))
        co_return make_response(empty_answer(403), version, false);
    auto target = split_target(request.target());
    auto route = find_route(request.method_string(), target.path);
    if (!route)
        co_return make_response(empty_answer(route.error()), version, false);

    RouteRequest input{first_field(request, "x-qv-token"), std::move(target.query)};
    std::string body;
    if (route_input(*route) == RouteInput::JsonBody) {
        bool wanted_keep_alive = request.keep_alive();
        // The client sends the body at its own pace: meanwhile the connection may give way.
        server.connections.waiting(id);
        auto read = co_await read_json_body(stream, buffer, head);
        if (!server.connections.serving(id))
            co_return std::nullopt;
        if (!read)
            co_return make_response(rejection_answer(read.error()), version, false);
        body = std::move(*read);
        keep_alive = wanted_keep_alive;
    }
    auto answer =
        co_await answer_route(*route, server.state, server.pools, std::move(input), std::move(body));
    // NOTE: a refused request ends its connection, so a client cannot keep a place by asking wrongly.
    co_return make_response(answer, version, keep_alive && answer.status < 400);
}

// Closes the sending side, then reads and drops what the client still sends for a while, so an
// answer sent before its request body was read reaches the client.
asio::awaitable<void> close_gracefully(beast::tcp_stream& stream) {
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream.expires_after(kDrainLimit);
    std::array<char, 16384> sink;
    std::size_t drained = 0;
    while (drained < kDrainBytes) {
        auto [error, read] = co_await stream.async_read_some(asio::buffer(sink), kAwait);
        if (error)
            break;
        drained += read;
    }
    stream.close();
}

bool is_malformed_request(const boost::system::error_code& error) {
    return error.category() == http::make_error_code(http::error::bad_target).category() &&
           error != http::error::end_of_stream && error != http::error::partial_message;
}

// Reads one request header into `head`: a few seconds for its first byte, a few more for the rest.
asio::awaitable<boost::system::error_code> read_request_header(beast::tcp_stream& stream,
                                                               beast::flat_buffer& buffer,
                                                               http::request_parser<http::empty_body>& head) {
    bool started = buffer.size() > 0;
    stream.expires_after(started ? kHeaderLimit : kIdleLimit);
    while (true) {
        auto data = buffer.data();
        std::span<char> bytes(static_cast<char*>(data.data()), data.size());
        auto end = std::string_view(bytes.data(), std::min(bytes.size(), kHeaderBytes)).find("\r\n\r\n");
        if (end != std::string_view::npos || bytes.size() >= kHeaderBytes) {
            if (end != std::string_view::npos)
                mask_token_controls(bytes.first(end + 2));
            boost::system::error_code error;
            buffer.consume(head.put(data, error));
            // NOTE: a header the parser still finds unfinished is one it cannot read.
            if (!error && !head.is_header_done())
                error = http::error::bad_line_ending;
            if (error == http::error::need_more)
                error = http::error::header_limit;
            co_return error;
        }
        auto [error, read] = co_await stream.async_read_some(buffer.prepare(kHeaderBytes), kAwait);
        if (error == asio::error::eof)
            co_return buffer.size() == 0 ? http::error::end_of_stream : http::error::partial_message;
        if (error)
            co_return error;
        buffer.commit(read);
        if (!started) {
            started = true;
            stream.expires_after(kHeaderLimit);
        }
    }
}

asio::awaitable<void> serve_connection(std::shared_ptr<Connection> connection, ConnectionTable::Id id,
                                       std::shared_ptr<Server> server) {
    TableSeat seat(server->connections, id);
    auto& stream = connection->stream;
    beast::flat_buffer buffer;
    while (true) {
        http::request_parser<http::empty_body> head;
        head.body_limit(boost::none);
        head.header_limit(kHeaderBytes);
        auto error = co_await read_request_header(stream, buffer, head);
        if (error) {
            if (!is_malformed_request(error))
                co_return;
            auto refusal = make_response(empty_answer(400), 11, false);
            stream.expires_after(kWriteLimit);
            co_await http::async_write(stream, refusal, kAwait);
            break;
        }
        if (!server->connections.serving(id))
            co_return;
        auto response = co_await answer_request(stream, buffer, head, *server, id);
        if (!response)
            co_return;
        stream.expires_after(kWriteLimit);
        auto [write_error, written] = co_await http::async_write(stream, *response, kAwait);
        if (write_error)
            co_return;
        if (!response->keep_alive())
            break;
        server->connections.waiting(id);
    }
    server->connections.waiting(id);
    co_await close_gracefully(stream);
}

// Accepts for the rest of the run; a failed accept (no file handles left, say) pauses and goes on.
asio::awaitable<void> serve_bridge(tcp::acceptor acceptor, std::shared_ptr<Server> server) {
    asio::steady_timer pause(acceptor.get_executor());
    while (true) {
        auto [error, socket] =
            co_await acceptor.async_accept(asio::make_strand(*server->pools.async), kAwait);
        if (error == asio::error::operation_aborted)
            co_return;
        if (error) {
            pause.expires_after(std::chrono::milliseconds(50));
            co_await pause.async_wait(kAwait);
            continue;
        }
        auto connection = std::make_shared<Connection>(std::move(socket));
        auto give_way = [connection] {
            asio::post(connection->stream.get_executor(), [connection] { connection->stream.close(); });
        };
        auto id = server->connections.admit(std::move(give_way));
        if (!id)
            continue; // every place is serving a request: the socket closes here
        auto executor = connection->stream.get_executor();
        asio::co_spawn(executor, serve_connection(std::move(connection), *id, server), asio::detached);
    }
}

} // namespace

std::vector<std::uint16_t> candidate_ports(std::optional<std::uint16_t> port) {
    std::vector<std::uint16_t> ports;
    if (port && *port != 0)
        ports.push_back(*port);
    for (auto usual : kUsualPorts)
        if (!port || usual != *port)
            ports.push_back(usual);
    ports.push_back(0);
    return ports;
}

bool auto_discoverable(std::uint16_t port) {
    return std::ranges::find(kUsualPorts, port) != kUsualPorts.end();
}

Result<std::uint16_t> bind_bridge(BridgeState state, BridgePools pools, std::uint16_t port) {
    auto cannot_listen = [port](const boost::system::error_code& error) {
        return fail("could not listen on 127.0.0.1:" + std::to_string(port) + ": " + error_text(error));
    };
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    // NOTE: the first socket of the pool sets up its event reactor, which throws when it cannot.
    try {
        tcp::acceptor acceptor(pools.async->get_executor());
        boost::system::error_code error;
        acceptor.open(endpoint.protocol(), error);
        // NOTE: address reuse lets a restart bind over connections still closing; it never shares a
        // port with a listener, and port sharing (SO_REUSEPORT) stays off.
        if (!error)
            acceptor.set_option(tcp::acceptor::reuse_address(true), error);
        if (!error)
            acceptor.bind(endpoint, error);
        if (!error)
            acceptor.listen(asio::socket_base::max_listen_connections, error);
        if (error)
            return cannot_listen(error);
        auto local = acceptor.local_endpoint(error);
        if (error)
            return fail(error_text(error));
        auto server = std::make_shared<Server>(std::move(state), pools, local.port());
        asio::co_spawn(acceptor.get_executor(), serve_bridge(std::move(acceptor), server), asio::detached);
        return local.port();
    } catch (const boost::system::system_error& thrown) {
        return cannot_listen(thrown.code());
    }
}

Result<std::uint16_t> start_bridge(const std::string& token, const std::shared_ptr<Store>& store,
                                   BridgePools pools, std::optional<std::uint16_t> port) {
    std::string failures;
    for (auto candidate : candidate_ports(port)) {
        auto bound = bind_bridge(BridgeState{token, store}, pools, candidate);
        if (bound)
            return bound;
        if (candidate == 0)
            return fail("no port was available (" + failures + "; then " + bound.error().message() + ")");
        failures +=
            (failures.empty() ? "" : "; ") + std::to_string(candidate) + ": " + bound.error().message();
    }
    return fail("no port was available (" + failures + ")");
}

void autostart_bridge(const BridgeServices& services, const std::string& token, std::uint16_t port) {
    std::lock_guard gate(services.bridge->start_gate());
    if (services.bridge->running())
        return;
    auto bound = start_bridge(token, services.store, services.pools,
                              port ? std::optional<std::uint16_t>(port) : std::nullopt);
    if (!bound)
        return;
    services.bridge->record(token, *bound);
}

Result<Bridge::Info> start_bridge_on_demand(const BridgeServices& services,
                                            const Result<std::filesystem::path>& data_dir,
                                            std::optional<std::uint16_t> port) {
    // NOTE: only starts take the gate, so nothing else waits on its file work.
    std::lock_guard gate(services.bridge->start_gate());
    if (services.bridge->running())
        return services.bridge->info();
    if (!data_dir)
        return fail(data_dir.error());
    if (!services.store->path()) {
        set_store_path(*services.store, *data_dir / kStoreFileName);
        load_store(*services.store);
    }
    auto token = TRY(ensure_bridge_token(*data_dir));
    auto bound = TRY(start_bridge(token, services.store, services.pools, port));
    services.bridge->record(token, bound);
    return services.bridge->info();
}

} // namespace qv
