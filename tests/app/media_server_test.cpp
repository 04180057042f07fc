// The viewer's loopback media server, spoken to over real sockets: ranges, refusals, the cap.
#include "platform/media_server.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

namespace qv {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// Status 0 means that nothing was parsed, which matches no status expected in these tests.
struct Reply {
    int status = 0;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;

    // A missing header reads as an empty string, so a test can expect "" for a header that must be
    // absent.
    std::string header(const std::string& name) const {
        auto found = headers.find(name);
        return found == headers.end() ? "" : found->second;
    }
};

// Every answer in `text`, in order; a HEAD answer has no body whatever its length says.
std::vector<Reply> parse_replies(std::string_view text, bool head = false) {
    std::vector<Reply> replies;
    while (!text.empty()) {
        auto end = text.find("\r\n\r\n");
        // A head without its closing blank line is dropped, so a cut-off answer shows up as a
        // wrong number of replies.
        if (end == std::string_view::npos)
            break;
        Reply reply;
        std::string_view lines = text.substr(0, end);
        // `lines` stays valid because both views look at the caller's buffer; only the start of
        // `text` moves. The 4 skips the blank line.
        text.remove_prefix(end + 4);
        auto line_end = lines.find("\r\n");
        std::string_view status_line = lines.substr(0, line_end);
        // "HTTP/1.1 " takes 9 characters, so the three digits of the status start at index 9.
        reply.status = std::stoi(std::string(status_line.substr(9, 3)));
        // `line_end` is where the line just handled ends. The last header has no line break after
        // it, since the head was cut before the blank line; the search then gives npos, `substr`
        // takes the rest and the loop ends.
        while (line_end != std::string_view::npos) {
            lines.remove_prefix(line_end + 2);
            line_end = lines.find("\r\n");
            std::string_view line = lines.substr(0, line_end);
            auto colon = line.find(':');
            std::string name(line.substr(0, colon));
            // Header names are case-insensitive, so one spelling is stored for lookup. The cast to
            // unsigned char is needed because `tolower` is undefined for negative values.
            for (auto& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::string_view value = line.substr(colon + 1);
            while (value.starts_with(' '))
                value.remove_prefix(1);
            reply.headers[name] = std::string(value);
        }
        // Without a Content-Length the body counts as empty, and whatever follows would be read as
        // the next answer.
        std::size_t length =
            reply.headers.contains("content-length") ? std::stoull(reply.headers["content-length"]) : 0;
        // The length of a HEAD answer describes a body that isn't sent. Consuming it would swallow
        // the start of the next answer.
        if (!head) {
            // A body shorter than announced is kept as it is, and the length is clamped below
            // because removing more than the view holds is undefined.
            reply.body = std::string(text.substr(0, length));
            text.remove_prefix(std::min(length, text.size()));
        }
        replies.push_back(std::move(reply));
    }
    return replies;
}

// Gives each test a running server, one registered 300-byte sound and the path under which it is
// served. Tests talk to it with blocking sockets from the test thread, while the server works on
// its own pools.
class MediaServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes running side by side out of each other's directory.
        m_dir = std::filesystem::temp_directory_path() / ("qv-media-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_dir);
        m_sound = (m_dir / "tone.wav").string();
        m_content.resize(300);
        // The byte at offset i is the letter i % 26, so expected ranges can be worked out by hand:
        // offsets 0 to 2 and 26 to 28 both read "abc".
        for (std::size_t i = 0; i < m_content.size(); ++i)
            m_content[i] = static_cast<char>('a' + i % 26);
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before anything asks for it.
        std::ofstream(m_sound, std::ios::binary) << m_content;
        m_allowed.add(m_sound);
        // The server goes on consulting this set after it has started: the streaming test adds a
        // file later and expects it to be served.
        auto server =
            assets::MediaServer::start({m_network.get_executor(), m_disk.get_executor()}, m_allowed);
        ASSERT_TRUE(server) << server.error().message();
        m_server = *server;
        std::smatch match;
        const std::string& origin = m_server->origin();
        // The port isn't fixed by the test, so it is taken from the origin. The full match also
        // pins the address to the loopback interface.
        ASSERT_TRUE(std::regex_match(origin, match, std::regex(R"(http://127\.0\.0\.1:(\d+))"))) << origin;
        m_port = static_cast<std::uint16_t>(std::stoi(match[1]));
        auto address = m_server->address_of(m_sound);
        ASSERT_TRUE(address) << address.error().message();
        // What remains after the origin is the request path with its leading slash, ready for a
        // request line.
        m_target = address->substr(origin.size());
    }

    void TearDown() override {
        // The order matters: the server stops first, then the pools are stopped and joined, and
        // the directory goes last, when no worker can still be reading from it.
        m_server->stop();
        m_server.reset();
        m_network.stop();
        m_disk.stop();
        m_network.join();
        m_disk.join();
        std::filesystem::remove_all(m_dir);
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(m_port); }

    tcp::socket connect() {
        // The context is never run. Blocking operations need it only to create the socket.
        tcp::socket socket(m_io);
        socket.connect({net::ip::address_v4::loopback(), m_port});
        return socket;
    }

    // Sends `raw` on a new connection and reads until the server closes it.
    std::string exchange(const std::string& raw) {
        // Returns only once the server closes, so `raw` must ask for that or be a request after
        // which the server closes anyway. A kept connection would leave the read waiting.
        auto socket = connect();
        net::write(socket, net::buffer(raw));
        return read_to_end(socket);
    }

    static std::string read_to_end(tcp::socket& socket) {
        std::string out;
        std::array<char, 65536> buffer;
        boost::system::error_code error;
        for (;;) {
            auto read = socket.read_some(net::buffer(buffer), error);
            // Appended before the error is looked at, so nothing read is lost. End of stream is
            // reported as an error too and is the normal way out.
            out.append(buffer.data(), read);
            if (error)
                return out;
        }
    }

    // One request that closes its connection, for `target` with the extra header lines given.
    Reply request(const std::string& method, const std::string& target, const std::string& extra = "") {
        // "Connection: close" is what lets `exchange` return. `extra` must consist of whole header
        // lines, each with its own line break, or it would run into that header.
        auto replies = parse_replies(exchange(method + " " + target + " HTTP/1.1\r\nHost: " + host() +
                                              "\r\n" + extra + "Connection: close\r\n\r\n"),
                                     method == "HEAD");
        EXPECT_EQ(replies.size(), 1u) << method << " " << target << " " << extra;
        // An empty reply has status 0, so the caller's checks fail normally; `front` on an empty
        // vector would be undefined.
        return replies.empty() ? Reply{} : replies.front();
    }

    net::io_context m_io;
    // Members are destroyed in reverse order, so the pools and the registered set, declared before
    // the server pointer, outlive it.
    net::thread_pool m_network{2};
    net::thread_pool m_disk{2};
    assets::Allowed m_allowed;
    std::shared_ptr<assets::MediaServer> m_server;
    std::filesystem::path m_dir;
    std::string m_sound, m_content, m_target;
    std::uint16_t m_port = 0;
};

TEST_F(MediaServerTest, AnswersByteRangesOfARegisteredFile) {
    struct Case {
        std::string method, range;
        int status;
        std::string content_range;
        std::size_t first, length;
    };
    // An end past the file is cut to the last byte: 290-9999 becomes 290-299, which is 10 bytes.
    // "-5" means the last five, 295 to 299. A start equal to the size, 300, lies outside and gives
    // 416 with the size alone.
    const Case cases[] = {
        {"GET", "", 200, "", 0, 300},
        {"GET", "bytes=0-", 206, "bytes 0-299/300", 0, 300},
        {"GET", "bytes=10-19", 206, "bytes 10-19/300", 10, 10},
        {"GET", "bytes=290-9999", 206, "bytes 290-299/300", 290, 10},
        {"GET", "bytes=-5", 206, "bytes 295-299/300", 295, 5},
        {"GET", "bytes=300-", 416, "bytes */300", 0, 0},
        {"HEAD", "", 200, "", 0, 300},
        {"HEAD", "bytes=100-", 206, "bytes 100-299/300", 100, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.range);
        // An empty `range` sends no Range header at all, which is what makes the answer 200 and
        // not 206.
        Reply reply = request(c.method, m_target, c.range.empty() ? "" : "Range: " + c.range + "\r\n");
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.header("content-range"), c.content_range);
        // There is no slice of the file to compare in this case.
        if (c.status == 416)
            continue;
        EXPECT_EQ(reply.header("accept-ranges"), "bytes");
        EXPECT_EQ(reply.header("content-type"), "audio/wav");
        EXPECT_EQ(reply.header("content-length"), std::to_string(c.length));
        // A HEAD answer announces the same length as GET would but must bring no bytes.
        EXPECT_EQ(reply.body, c.method == "HEAD" ? "" : m_content.substr(c.first, c.length));
    }
}

TEST_F(MediaServerTest, RefusesForeignHostsMethodsAndNames) {
    auto other = m_dir / "other.wav";
    std::ofstream(other) << "not opened in the viewer";
    // A name handed out for a file the viewer never registered still serves nothing.
    auto unregistered = m_server->address_of(other.string());
    ASSERT_TRUE(unregistered);
    std::string unregistered_target = unregistered->substr(m_server->origin().size());

    struct Case {
        std::string request;
        int status;
    };
    const std::string tail = "Connection: close\r\n\r\n";
    // The names must match whole, so one extra letter, a query or a real file path gives 404. The
    // Host header must be exactly the loopback address with its port: another name for it, a
    // missing port, no header in HTTP/1.0 or a second differing one each give 403.
    const Case cases[] = {
        {"GET /0123456789abcdef0123456789abcdef HTTP/1.1\r\nHost: " + host() + "\r\n" + tail, 404},
        {"GET " + m_target + "x HTTP/1.1\r\nHost: " + host() + "\r\n" + tail, 404},
        {"GET " + m_target + "?a=b HTTP/1.1\r\nHost: " + host() + "\r\n" + tail, 404},
        {"GET " + m_sound + " HTTP/1.1\r\nHost: " + host() + "\r\n" + tail, 404},
        {"GET /../../etc/passwd HTTP/1.1\r\nHost: " + host() + "\r\n" + tail, 404},
        {"GET " + unregistered_target + " HTTP/1.1\r\nHost: " + host() + "\r\n" + tail, 403},
        {"GET " + m_target + " HTTP/1.1\r\nHost: localhost:" + std::to_string(m_port) + "\r\n" + tail, 403},
        {"GET " + m_target + " HTTP/1.1\r\nHost: attacker.example\r\n" + tail, 403},
        {"GET " + m_target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + tail, 403},
        {"GET " + m_target + " HTTP/1.0\r\n" + tail, 403},
        {"GET " + m_target + " HTTP/1.1\r\nHost: " + host() + "\r\nHost: attacker.example\r\n" + tail, 403},
        {"POST " + m_target + " HTTP/1.1\r\nHost: " + host() + "\r\n" + tail, 405},
        {"DELETE " + m_target + " HTTP/1.1\r\nHost: " + host() + "\r\n" + tail, 405},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        auto replies = parse_replies(exchange(c.request));
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].status, c.status);
        // Whatever the status, the body must hold neither the unregistered file's text nor the
        // first 26 letters of the registered one.
        EXPECT_EQ(replies[0].body.find("not opened in the viewer"), std::string::npos);
        EXPECT_EQ(replies[0].body.find(m_content.substr(0, 26)), std::string::npos);
        if (c.status == 405) {
            EXPECT_EQ(replies[0].header("allow"), "GET, HEAD");
        }
    }
}

TEST_F(MediaServerTest, OneNamePerFileUnguessableAndWithoutThePath) {
    auto again = m_server->address_of(m_sound);
    ASSERT_TRUE(again);
    // Asking again for the same file gives the same address, so one already handed out stays
    // usable.
    EXPECT_EQ(m_server->origin() + m_target, *again);
    // The name is 32 hex digits, 128 bits, and the whole-string match leaves no room for any part
    // of the file's path.
    EXPECT_TRUE(std::regex_match(m_target, std::regex("/[0-9a-f]{32}"))) << m_target;
    // No file exists under this path, yet it gets an address, and a different one.
    auto second = m_server->address_of(m_sound + "2");
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *again);
}

TEST_F(MediaServerTest, KeepsAConnectionForTheNextRequest) {
    // The player asks range after range; both answers come back on one connection.
    auto socket = connect();
    // No "Connection: close" here: HTTP/1.1 keeps the connection by default, and closing after the
    // first answer would lose the second.
    std::string first = "GET " + m_target + " HTTP/1.1\r\nHost: " + host() + "\r\nRange: bytes=0-2\r\n\r\n";
    std::string second = "GET " + m_target + " HTTP/1.1\r\nHost: " + host() + "\r\nRange: bytes=26-28\r\n" +
                         "Connection: close\r\n\r\n";
    // Both requests go out in one write, so the second may already have been read along with the
    // first and must not be discarded.
    net::write(socket, net::buffer(first + second));
    auto replies = parse_replies(read_to_end(socket));
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].body, "abc");
    EXPECT_EQ(replies[1].body, "abc");
    EXPECT_EQ(replies[1].header("content-range"), "bytes 26-28/300");
}

TEST_F(MediaServerTest, StreamsFilesLargerThanOneRangePiece) {
    auto big = (m_dir / "long.ogg").string();
    // Three full pieces and 123 bytes more, so the last piece is a short one.
    std::string content(3 * assets::kMaxPiece + 123, '\0');
    // `i * 7` alone repeats every 256 bytes, so the block number is added: offset 0 holds 0 and
    // offset 4096 holds 1. A block that is repeated or out of place then changes the content.
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 7 + i / 4096) & 255);
    std::ofstream(big, std::ios::binary) << content;
    m_allowed.add(big);
    auto address = m_server->address_of(big);
    ASSERT_TRUE(address);
    std::string target = address->substr(m_server->origin().size());

    Reply whole = request("GET", target);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.header("content-type"), "audio/ogg");
    // Compared inside EXPECT_TRUE so that a failure prints the size and not the whole content.
    EXPECT_TRUE(whole.body == content) << whole.body.size();

    // An open range is answered a piece at a time, each saying where it lies.
    std::uint64_t at = assets::kMaxPiece + 5;
    Reply piece = request("GET", target, "Range: bytes=" + std::to_string(at) + "-\r\n");
    EXPECT_EQ(piece.status, 206);
    EXPECT_EQ(piece.header("content-range"), "bytes " + std::to_string(at) + "-" +
                                                 std::to_string(at + assets::kMaxPiece - 1) + "/" +
                                                 std::to_string(content.size()));
    EXPECT_TRUE(piece.body == content.substr(at, assets::kMaxPiece));
}

TEST_F(MediaServerTest, TakesNoMoreConnectionsThanItsCap) {
    // Keeps the sockets open, since a destroyed one would give its place back.
    std::vector<tcp::socket> held;
    for (std::size_t i = 0; i < assets::kMaxMediaConnections; ++i)
        held.push_back(connect());
    // Each held connection is counted once it is accepted; one request proves the last one was.
    std::string probe = "HEAD " + m_target + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
    net::write(held.back(), net::buffer(probe));
    std::array<char, 512> buffer;
    EXPECT_GT(held.back().read_some(net::buffer(buffer)), 0u);

    // Connecting can succeed even at the cap, because the system completes the handshake before
    // the server takes the connection. The refusal therefore shows as a close without any answer.
    auto refused = connect();
    boost::system::error_code error;
    // The error is collected and ignored: the server may already have closed, and then this write
    // fails without that being a failure of the test.
    net::write(refused, net::buffer(probe), error);
    std::string answer = read_to_end(refused);
    EXPECT_EQ(answer, "");

    // A freed place is taken again.
    held.front().close();
    held.erase(held.begin());
    std::string served;
    // The server learns of the closed connection some time later, so the request is repeated for
    // up to 100 rounds of 20 milliseconds, about two seconds of waiting.
    for (int attempt = 0; attempt < 100 && served.empty(); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        served =
            exchange("HEAD " + m_target + " HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n\r\n");
    }
    EXPECT_TRUE(served.starts_with("HTTP/1.1 200")) << served;
}

TEST(MediaServer, StopsTakingConnections) {
    // A single thread takes both roles here, as no file is served.
    net::thread_pool pool(1);
    assets::Allowed allowed;
    auto server = assets::MediaServer::start({pool.get_executor(), pool.get_executor()}, allowed);
    ASSERT_TRUE(server);
    auto port = static_cast<std::uint16_t>(std::stoi((*server)->origin().substr(17)));
    (*server)->stop();
    net::io_context io;
    boost::system::error_code error;
    // The listener may close a little after `stop` returns, so connecting is tried until it fails.
    // Each success clears `error`, so after the loop it is set only if the last attempt was
    // refused.
    for (int attempt = 0; attempt < 100; ++attempt) {
        tcp::socket socket(io);
        socket.connect({net::ip::address_v4::loopback(), port}, error);
        if (error)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(error) << "still listening";
    // Comes after the attempts, so that the pool's thread is still there to carry out the closing.
    pool.stop();
    pool.join();
}

} // namespace
} // namespace qv
