// What an FTP connection gives its storage: the server with TLS asked for on the given port.
#include "storage/ftps/ftps.hpp"

#include <gtest/gtest.h>

namespace qv::storage {
namespace {

// Checks how a connection record and its secret become storage settings, and that a bad host is
// caught when the storage is built. This helper fills in the four fields the tests vary and leaves
// the rest of the record at its defaults.
Reach ftp(std::string host, std::uint16_t port, std::string user, std::string root) {
    Reach record;
    record.host = std::move(host);
    record.port = port;
    record.user = std::move(user);
    record.root = std::move(root);
    return record;
}

TEST(FtpSettings, TakeTheServerLoginAndRootOfTheConnection) {
    // Port 0 means none was given and becomes 21; any other port is kept, and the scheme is ftps
    // on each of them. The root is handed on as written, absolute or relative.
    const struct {
        Reach connection;
        std::string secret;
        FtpSettings expected;
    } cases[] = {
        {ftp("files.example", 0, "me", "/srv/ftp"), "pw", {"ftps://files.example:21", "me", "pw", "/srv/ftp", ""}},
        {ftp("files.example", 990, "me", ""), "pw", {"ftps://files.example:990", "me", "pw", "", ""}},
        {ftp("127.0.0.1", 2121, "", "data"), "", {"ftps://127.0.0.1:2121", "", "", "data", ""}},
    };
    for (const auto& c : cases) {
        auto got = ftp_settings(c.connection, c.secret);
        EXPECT_EQ(got.endpoint, c.expected.endpoint);
        EXPECT_EQ(got.user, c.expected.user);
        EXPECT_EQ(got.password, c.expected.password);
        EXPECT_EQ(got.root, c.expected.root);
        EXPECT_EQ(got.ca_file, "");
        // Building the storage contacts no server, so an unreachable one still builds.
        EXPECT_TRUE(FtpStorage::open(got)) << got.endpoint;
    }
}

TEST(FtpSettings, AHostThatIsNoServerNameIsRefusedWhenTheStorageIsBuilt) {
    // ftp_settings reports no error of its own: the host with a space passes through it, and open
    // is the step that refuses.
    auto storage = FtpStorage::open(ftp_settings(ftp("two words", 21, "me", ""), "pw"));
    ASSERT_FALSE(storage);
    EXPECT_EQ(storage.error().message(),
              "ConfigInvalid (permanent) at build, context: { service: ftps } => the endpoint is not a valid URL");
}

} // namespace
} // namespace qv::storage
