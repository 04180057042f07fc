// The bridge's HTTP server on Boost.Beast: ports, binding, and each connection's requests from
// header to answer, with the refusals that come before any route.
#include "rescue/bridge.hpp"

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
#include <atomic>
#include <chrono>

namespace qv {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

constexpr std::array<std::uint16_t, 3> kUsualPorts{8787, 8788, 8789};
// NOTE: 30 long polls and more must fit; beyond the cap a connection is closed at once.
constexpr unsigned kMaxConnections = 128;
// Longer than a long poll (60 s and one 200 ms step), so a client that polls again on the same
// connection is never cut off between two polls.
constexpr auto kReadLimit = std::chrono::seconds(90);
constexpr auto kWriteLimit = std::chrono::seconds(30);
// How long a connection closed with its request body unread keeps swallowing that body, so the
// client reads the answer instead of a reset.
constexpr auto kDrainLimit = std::chrono::seconds(5);
constexpr std::size_t kDrainBytes = 8 * kBodyLimit;

struct Server {
    BridgeState state;
    BridgePools pools;
    std::uint16_t port = 0;
    std::atomic<unsigned> connections{0};
};

class ConnectionSlot {
  public:
    explicit ConnectionSlot(Server& server) : m_server(server) {}
    ~ConnectionSlot() { --m_server.connections; }
    ConnectionSlot(const ConnectionSlot&) = delete;
    ConnectionSlot& operator=(const ConnectionSlot&) = delete;

  private:
    Server& m_server;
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
    stream.expires_after(kReadLimit);
    auto [error, used] = co_await http::async_read(stream, buffer, whole, kAwait);
    if (error == http::error::body_limit)
        co_return std::unexpected(body_too_large());
    if (error)
        co_return std::unexpected(Rejection{400, "Failed to buffer the request body: " + error.message()});
    co_return std::move(whole.get().body());
}

asio::awaitable<Response> answer_request(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                         http::request_parser<http::empty_body>& head, Server& server) {
    const auto& request = head.get();
    auto version = request.version();
    // A body left unread leaves the connection useless for another request.
    bool keep_alive = request.keep_alive() && head.is_done();
    if (!host_allowed(request, server.port))
        co_return make_response(empty_answer(403), version, keep_alive);
    auto target = split_target(request.target());
    auto route = find_route(request.method_string(), target.path);
    if (!route)
        co_return make_response(empty_answer(route.error()), version, keep_alive);

    RouteRequest input{first_field(request, "x-qv-token"), std::move(target.query)};
    std::string body;
    if (route_input(*route) == RouteInput::JsonBody) {
        bool wanted_keep_alive = request.keep_alive();
        auto read = co_await read_json_body(stream, buffer, head);
        if (!read)
            co_return make_response(rejection_answer(read.error()), version, false);
        body = std::move(*read);
        keep_alive = wanted_keep_alive;
    }
    auto answer =
        co_await answer_route(*route, server.state, server.pools, std::move(input), std::move(body));
    co_return make_response(answer, version, keep_alive);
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

asio::awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<Server> server) {
    ConnectionSlot slot(*server);
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    while (true) {
        http::request_parser<http::empty_body> head;
        head.body_limit(boost::none);
        stream.expires_after(kReadLimit);
        auto [error, used] = co_await http::async_read_header(stream, buffer, head, kAwait);
        if (error) {
            if (!is_malformed_request(error))
                co_return;
            auto refusal = make_response(empty_answer(400), 11, false);
            stream.expires_after(kWriteLimit);
            co_await http::async_write(stream, refusal, kAwait);
            break;
        }
        auto response = co_await answer_request(stream, buffer, head, *server);
        stream.expires_after(kWriteLimit);
        auto [write_error, written] = co_await http::async_write(stream, response, kAwait);
        if (write_error)
            co_return;
        if (!response.keep_alive())
            break;
    }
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
        if (server->connections.fetch_add(1) >= kMaxConnections) {
            --server->connections;
            continue; // the socket closes here
        }
        auto executor = socket.get_executor();
        asio::co_spawn(executor, serve_connection(std::move(socket), server), asio::detached);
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
