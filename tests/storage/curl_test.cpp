// The libcurl wrapper: URL building, refused endpoints, the error text form, and real requests to an
// HTTPS server with a test CA (verification, size cap, early stop, failures).
#include "storage/curl.hpp"
#include "storage/layer_error.hpp"

#include "update/process.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace qv::storage {
namespace {

namespace fs = std::filesystem;
using curl::Url;

TEST(CurlUrl, JoinEncodesEachSegmentAndKeepsTheBase) {
    struct Case {
        const char* base;
        const char* path;
        const char* expected;
        const char* decoded; // the path a server hands back in its answers, once decoded
    } cases[] = {
        {"http://127.0.0.1:18081/dav/", "a b/c#d/100%/\xc3\xbc.txt",
         "http://127.0.0.1:18081/dav/a%20b/c%23d/100%25/%c3%bc.txt", "/dav/a b/c#d/100%/\xc3\xbc.txt"},
        {"http://127.0.0.1:18081/dav", "x?y&z=1", "http://127.0.0.1:18081/dav/x%3fy%26z%3d1", "/dav/x?y&z=1"},
        {"http://127.0.0.1:18081/my%20dav/", "f", "http://127.0.0.1:18081/my%20dav/f", "/my dav/f"},
        {"http://127.0.0.1:18081", "//lead/trail/", "http://127.0.0.1:18081/lead/trail/", "/lead/trail/"},
        {"https://example.com/root", "", "https://example.com/root/", "/root/"},
        {"https://example.com", "", "https://example.com/", "/"},
    };
    for (const auto& c : cases) {
        auto base = Url::endpoint(c.base, "webdav");
        ASSERT_TRUE(base) << c.base << ": " << base.error().message();
        Url joined = base->join(c.path);
        EXPECT_EQ(joined.text(), c.expected) << c.base << " + " << c.path;
        EXPECT_EQ(joined.decoded_path(), c.decoded) << c.base << " + " << c.path;
    }
}

TEST(CurlUrl, EndpointsAreCheckedBeforeUse) {
    struct Case {
        const char* endpoint;
        bool accepted;
        const char* fragment; // of the refusal text
    } cases[] = {
        {"https://dav.example.com/remote.php", true, ""},
        {"http://127.0.0.1:18082/", true, ""},
        {"http://127.9.8.7/", true, ""},
        {"http://localhost:8080", true, ""},
        {"http://[::1]:8080/", true, ""},
        {"http://dav.example.com/", false, "must use https (http only to this computer)"},
        {"http://127.example.com/", false, "must use https"},
        // Names that look like addresses: a hosts file or a search domain may send them anywhere.
        {"http://127.1.1.1.1:18999/", false, "must use https"},
        {"http://127.0.0.1.nip.example/", false, "must use https"},
        {"http://127.0.0.256/", false, "must use https"},
        {"http://[::ffff:10.0.0.1]/", false, "must use https"},
        {"http://[::2]/", false, "must use https"},
        {"http://127.255.255.254:1/", true, ""},
        {"ftp://127.0.0.1/", false, "must use https"},
        {"file:///etc/passwd", false, "must use https"},
        {"https://alice:s3cret@dav.example.com/", false, "must not hold a user name or password"},
        {"https://alice@dav.example.com/", false, "must not hold a user name or password"},
        {"https://dav.example.com/?a=1", false, "must not hold a query or a fragment"},
        {"https://dav.example.com/#top", false, "must not hold a query or a fragment"},
        {"not a url at all", false, "not a valid URL"},
        {"", false, "not a valid URL"},
    };
    for (const auto& c : cases) {
        auto url = Url::endpoint(c.endpoint, "webdav");
        EXPECT_EQ(url.has_value(), c.accepted) << c.endpoint;
        if (url || c.accepted)
            continue;
        const auto& text = url.error().message();
        EXPECT_TRUE(text.starts_with("ConfigInvalid (permanent) at build, context: { service: webdav } => "))
            << text;
        EXPECT_NE(text.find(c.fragment), std::string::npos) << text;
        EXPECT_EQ(text.find("s3cret"), std::string::npos) << "a password never reaches a text: " << text;
    }
}

TEST(CurlUrl, OtherSchemesForOtherBackEnds) {
    curl::Schemes ftp{"ftps", "ftp"};
    EXPECT_TRUE(Url::endpoint("ftps://files.example.com/", "ftp", ftp));
    EXPECT_TRUE(Url::endpoint("ftp://127.0.0.1:12121/", "ftp", ftp));
    EXPECT_FALSE(Url::endpoint("ftp://files.example.com/", "ftp", ftp));
    EXPECT_FALSE(Url::endpoint("https://files.example.com/", "ftp", ftp));
}

TEST(LayerError, TextFormAndOsCodes) {
    struct Case {
        LayerFailure failure;
        const char* text;
        bool not_found;
        int os_code;
    } cases[] = {
        {LayerFailure("stat", LayerKind::NotFound)
             .with("service", "webdav")
             .with("path", "a b/c")
             .saying("status 404"),
         "NotFound (permanent) at stat, context: { service: webdav, path: a b/c } => status 404", true,
         ENOENT},
        {LayerFailure("rename", LayerKind::AlreadyExists), "AlreadyExists (permanent) at rename", false,
         EEXIST},
        {LayerFailure("list", LayerKind::PermissionDenied).saying("status 403").caused_by("forbidden"),
         "PermissionDenied (permanent) at list => status 403, source: forbidden", false, EACCES},
        {LayerFailure("write", LayerKind::RateLimited, LayerStatus::Temporary).with("service", "s3"),
         "RateLimited (temporary) at write, context: { service: s3 }", false, 0},
    };
    for (const auto& c : cases) {
        Error error = layer_error(c.failure);
        EXPECT_EQ(error.message(), c.text);
        EXPECT_EQ(error.is_not_found(), c.not_found) << c.text;
        EXPECT_EQ(error.os_code(), c.os_code) << c.text;
        EXPECT_FALSE(is_transport_failure(error)) << c.text;
    }
    Error lost =
        transport_error(LayerFailure("read", LayerKind::NotFound).saying("Timeout was reached"), true);
    EXPECT_EQ(lost.message(), "Unexpected (temporary) at read => Timeout was reached");
    EXPECT_TRUE(is_transport_failure(lost));
    EXPECT_FALSE(lost.is_not_found());
}

TEST(LayerError, HttpStatusesMapToKinds) {
    struct Case {
        long status;
        LayerKind kind;
    } cases[] = {{404, LayerKind::NotFound},          {410, LayerKind::NotFound},
                 {401, LayerKind::PermissionDenied},  {403, LayerKind::PermissionDenied},
                 {412, LayerKind::ConditionNotMatch}, {416, LayerKind::RangeNotSatisfied},
                 {429, LayerKind::RateLimited},       {500, LayerKind::Unexpected}};
    for (const auto& c : cases)
        EXPECT_EQ(layer_kind_for_http(c.status), c.kind) << c.status;
}

// A test CA, a certificate for 127.0.0.1 signed by it, and an HTTPS server over one folder.
class HttpsServer {
  public:
    static HttpsServer& get() {
        static HttpsServer server;
        return server;
    }
    ~HttpsServer() {
        if (m_child.pid > 0) {
            ::kill(m_child.pid, SIGTERM);
            test::wait_for(m_child.pid);
        }
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }
    std::string ca_file() const { return (m_dir / "ca.pem").string(); }
    Url url() const { return *Url::endpoint("https://127.0.0.1:" + std::to_string(m_port) + "/", "webdav"); }
    void put(const std::string& name, const std::string& bytes) const {
        std::ofstream(m_dir / "www" / name, std::ios::binary) << bytes;
    }

  private:
    HttpsServer() {
        std::string pattern = (fs::temp_directory_path() / "qv-curl-XXXXXX").string();
        m_dir = ::mkdtemp(pattern.data());
        fs::create_directories(m_dir / "www");
        auto at = [&](const char* name) { return (m_dir / name).string(); };
        run({"openssl",
             "req",
             "-x509",
             "-newkey",
             "ec",
             "-pkeyopt",
             "ec_paramgen_curve:prime256v1",
             "-nodes",
             "-keyout",
             at("ca.key"),
             "-out",
             at("ca.pem"),
             "-days",
             "2",
             "-subj",
             "/CN=Quorvel test CA",
             "-addext",
             "basicConstraints=critical,CA:TRUE",
             "-addext",
             "keyUsage=critical,keyCertSign,cRLSign"});
        run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", at("server.key"), "-out", at("server.csr"), "-subj", "/CN=127.0.0.1"});
        std::ofstream(at("server.ext")) << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                                           "extendedKeyUsage=serverAuth\n";
        run({"openssl", "x509", "-req", "-in", at("server.csr"), "-CA", at("ca.pem"), "-CAkey", at("ca.key"),
             "-CAcreateserial", "-out", at("server.pem"), "-days", "2", "-extfile", at("server.ext")});
        m_child = test::spawn({"/usr/bin/python3", QV_SERVERS_DIR "/https_server.py", at("www"),
                               at("server.pem"), at("server.key")},
                              test::Output::Capture, test::Input::Pipe);
        m_port = std::stoi(test::read_line(m_child.out.get()));
    }
    static void run(std::vector<std::string> args) {
        if (test::run(args) != 0)
            throw std::runtime_error(args[0] + " " + args[1] + " failed");
    }

    fs::path m_dir;
    test::Child m_child;
    int m_port = 0;
};

LayerFailure at_read(std::string path) {
    return LayerFailure("read").with("service", "webdav").with("path", std::move(path));
}

curl::Options trusting_test_ca() {
    curl::Options options;
    options.ca_file = HttpsServer::get().ca_file();
    return options;
}

TEST(CurlHttp, VerifiesTheServerAgainstTheGivenCa) {
    auto& server = HttpsServer::get();
    server.put("hello.txt", "hello, world\n");
    curl::Options untrusted;
    untrusted.ca_file = "/nonexistent/ca.pem";
    curl::HttpClient stranger(untrusted, curl::Credentials{"alice", "s3cret"});
    auto refused = stranger.send(server.url().join("hello.txt"), {}, at_read("hello.txt"));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(
        refused.error().message().starts_with("Unexpected (temporary) at read, context: { service: webdav, "
                                              "path: hello.txt } => "))
        << refused.error().message();
    EXPECT_EQ(refused.error().message().find("s3cret"), std::string::npos);

    curl::HttpClient client(trusting_test_ca(), std::nullopt);
    auto answer = client.send(server.url().join("hello.txt"), {}, at_read("hello.txt"));
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "hello, world\n");
    EXPECT_EQ(answer->header("content-length"), "13");
}

TEST(CurlHttp, CapsTheBodyKeptInMemory) {
    auto& server = HttpsServer::get();
    server.put("big.bin", std::string(100000, 'x'));
    curl::HttpClient client(trusting_test_ca(), std::nullopt);
    curl::Request request;
    request.body_cap = 4096;
    auto answer = client.send(server.url().join("big.bin"), request, at_read("big.bin"));
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().message().find("larger than the limit of 4096 bytes"), std::string::npos)
        << answer.error().message();
    EXPECT_FALSE(is_transport_failure(answer.error()));
}

TEST(CurlHttp, ASinkTakesTheBodyAndMayStopEarly) {
    auto& server = HttpsServer::get();
    std::string bytes(1 << 20, 'y');
    server.put("stream.bin", bytes);
    curl::HttpClient client(trusting_test_ca(), std::nullopt);
    std::size_t seen = 0;
    curl::Request request;
    request.sink = [&](long status, std::span<const std::byte> chunk) -> Result<curl::Flow> {
        EXPECT_EQ(status, 200);
        seen += chunk.size();
        return seen >= 1000 ? curl::Flow::Stop : curl::Flow::More;
    };
    auto answer = client.send(server.url().join("stream.bin"), request, at_read("stream.bin"));
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_TRUE(answer->stopped);
    EXPECT_LT(seen, bytes.size());
    EXPECT_TRUE(answer->body.empty());

    // The client still works after a stopped transfer.
    server.put("after.txt", "ok");
    auto next = client.send(server.url().join("after.txt"), {}, at_read("after.txt"));
    ASSERT_TRUE(next) << next.error().message();
    EXPECT_EQ(next->body, "ok");
}

TEST(CurlHttp, AFailingStatusIsAnAnswerTurnedIntoALayerError) {
    curl::HttpClient client(trusting_test_ca(), std::nullopt);
    auto answer =
        client.send(HttpsServer::get().url().join("missing file.txt"), {}, at_read("missing file.txt"));
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(answer->status, 404);
    Error error = curl::http_error(*answer, at_read("missing file.txt"));
    EXPECT_TRUE(error.message().starts_with(
        "NotFound (permanent) at read, context: { service: webdav, path: missing file.txt } => status 404"))
        << error.message();
    EXPECT_TRUE(error.is_not_found());
}

// A port that accepts connections (the kernel completes them) but never answers.
class SilentPort {
  public:
    SilentPort() {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_fd, 8);
        socklen_t size = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
    }
    ~SilentPort() { ::close(m_fd); }
    int port() const { return m_port; }

  private:
    int m_fd = -1;
    int m_port = 0;
};

TEST(CurlHttp, ASilentServerFailsWithinTheLowSpeedTime) {
    SilentPort silent;
    curl::Options options;
    options.low_speed_time = std::chrono::seconds(1);
    curl::HttpClient client(options, std::nullopt);
    auto url = *Url::endpoint("http://127.0.0.1:" + std::to_string(silent.port()) + "/", "webdav");
    auto started = std::chrono::steady_clock::now();
    auto answer = client.send(url.join("x"), {}, at_read("x"));
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(answer);
    EXPECT_TRUE(is_transport_failure(answer.error())) << answer.error().message();
    EXPECT_LT(took, std::chrono::seconds(10));
}

TEST(CurlHttp, ARefusedConnectionIsATransportFailure) {
    int port = 0;
    {
        SilentPort closed; // bound, then closed again: nothing listens there afterwards
        port = closed.port();
    }
    curl::HttpClient client({}, std::nullopt);
    auto url = *Url::endpoint("http://127.0.0.1:" + std::to_string(port) + "/", "webdav");
    auto answer = client.send(url.join("x"), {}, at_read("x"));
    ASSERT_FALSE(answer);
    EXPECT_TRUE(is_transport_failure(answer.error())) << answer.error().message();
    EXPECT_TRUE(answer.error().message().starts_with("Unexpected (temporary) at read"))
        << answer.error().message();
}

TEST(CurlUrl, OnlyLoopbackSocketAddressesCountAsThisComputer) {
    struct Case {
        int family;
        const char* address;
        bool loopback;
    } cases[] = {
        {AF_INET, "127.0.0.1", true},         {AF_INET, "127.200.3.4", true}, {AF_INET, "10.9.9.9", false},
        {AF_INET, "0.0.0.0", false},          {AF_INET6, "::1", true},        {AF_INET6, "::", false},
        {AF_INET6, "::ffff:10.0.0.1", false}, {AF_INET6, "fe80::1", false},
    };
    for (const auto& c : cases) {
        sockaddr_storage storage{};
        if (c.family == AF_INET) {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
            v4->sin_family = AF_INET;
            ASSERT_EQ(inet_pton(AF_INET, c.address, &v4->sin_addr), 1);
        } else {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
            v6->sin6_family = AF_INET6;
            ASSERT_EQ(inet_pton(AF_INET6, c.address, &v6->sin6_addr), 1);
        }
        EXPECT_EQ(curl::is_loopback_address(reinterpret_cast<sockaddr*>(&storage)), c.loopback) << c.address;
    }
}

// A listening socket at an address of this machine, on a port the kernel picks.
struct Listener {
    explicit Listener(const char* address) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        inet_pton(AF_INET, address, &at.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 4) != 0)
            throw std::runtime_error(std::string("cannot listen at ") + address);
        socklen_t size = sizeof at;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size);
        port = ntohs(at.sin_port);
    }
    ~Listener() { ::close(fd); }
    int fd = -1;
    int port = 0;
};

// Answers the first request that reaches either listener with 200 and tells which one took it and
// what it was sent.
struct FirstRequest {
    int listener = -1; // 0: the first, 1: the second, -1: none within the time given
    std::string request;
};
FirstRequest serve_first(const Listener& first, const Listener& second, std::chrono::milliseconds wait) {
    pollfd fds[] = {{first.fd, POLLIN, 0}, {second.fd, POLLIN, 0}};
    FirstRequest seen;
    if (::poll(fds, 2, static_cast<int>(wait.count())) <= 0)
        return seen;
    seen.listener = (fds[0].revents & POLLIN) ? 0 : 1;
    int connection = ::accept(seen.listener == 0 ? first.fd : second.fd, nullptr, nullptr);
    char buffer[4096];
    while (seen.request.find("\r\n\r\n") == std::string::npos) {
        auto n = ::read(connection, buffer, sizeof buffer);
        if (n <= 0)
            break;
        seen.request.append(buffer, static_cast<std::size_t>(n));
    }
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    (void)!::write(connection, answer.data(), answer.size());
    ::close(connection);
    return seen;
}

// Needs an address of this machine that is not a loopback one: tests/storage/with_outside_address.sh
// gives it a private network namespace with one and names it in QV_OUTSIDE_ADDRESS.
TEST(CurlOutside, PlainHttpToThisComputerIgnoresAProxyElsewhere) {
    const char* outside = std::getenv("QV_OUTSIDE_ADDRESS");
    ASSERT_NE(outside, nullptr) << "run through with_outside_address.sh";
    Listener proxy(outside);
    Listener server("127.0.0.1");
    std::string proxy_url = "http://" + std::string(outside) + ":" + std::to_string(proxy.port);
    ::setenv("http_proxy", proxy_url.c_str(), 1);
    ::setenv("HTTP_PROXY", proxy_url.c_str(), 1);
    ::setenv("ALL_PROXY", proxy_url.c_str(), 1);

    FirstRequest seen;
    std::thread answering([&] { seen = serve_first(proxy, server, std::chrono::seconds(10)); });
    curl::HttpClient client({}, curl::Credentials{"bob", "pw2-ABC"});
    auto url = *Url::endpoint("http://127.0.0.1:" + std::to_string(server.port) + "/", "webdav");
    auto answer = client.send(url.join("x"), {}, at_read("x"));
    answering.join();
    ::unsetenv("http_proxy");
    ::unsetenv("HTTP_PROXY");
    ::unsetenv("ALL_PROXY");

    EXPECT_EQ(seen.listener, 1) << "the request with its password went to "
                                << (seen.listener == 0 ? "the proxy" : "nobody") << ":\n"
                                << seen.request;
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(answer->body, "ok");
}

} // namespace
} // namespace qv::storage
