// The remote commands through the dispatcher, as the page calls them, on FTP connections saved with
// their secrets, against the pyftpdlib and vsftpd servers of the FTP fixture.
#include "../app/test_shell.hpp"
#include "../fs/fixture.hpp"
#include "app/command_groups.hpp"
#include "command_outcome.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace qv {
namespace {

namespace json = boost::json;
namespace stdfs = std::filesystem;

// Runs remote commands by name through the command table and compares their answers as text,
// against each of two FTP servers on this machine. SetUp trusts both servers' authorities, saves a
// connection named box and makes a folder through it; TearDown deletes that folder the same way.
// path() and on_disk() name one item from two sides, as a command's address and as a place on the
// server's disk, so a test can prepare on one side and check on the other. The certificate
// variable, command table and saved connection must be in place before the first remote call.
struct Server {
    const char* name;
    int port;
    const char* user;
    const char* served; // below the fixture's state folder
};
void PrintTo(const Server& server, std::ostream* out) {
    *out << server.name;
}

const Server kServers[] = {
    {"pyftpdlib", 12121, "qvtest", "pyftpdlib/root"},
    {"vsftpd", 12122, "qvftps", "vsftpd/home"},
};

class FtpCommands : public testing::TestWithParam<Server> {
  protected:
    void SetUp() override {
        // The servers' certificates come from the fixture's own authorities, trusted through the one
        // variable the storage layer reads for it.
        auto bundle = temp / "authorities.pem";
        {
            // The inner scope closes the stream, so the whole bundle is on disk before its path
            // goes into the environment.
            std::ofstream out(bundle);
            for (const char* server : {"pyftpdlib", "vsftpd"})
                out << std::ifstream(stdfs::path(QV_FTP_STATE) / server / "ca" / "ca.pem").rdbuf();
        }
        ::setenv("CURL_CA_BUNDLE", bundle.c_str(), 1);
        h.shell.dir = temp / "config";
        register_all_commands(h.table);
        m_folder = test::case_folder("cmd-");
        save("box", GetParam().port, GetParam().user, "qv-test-pw");
        ASSERT_EQ(call("make_dir_remote", {{"parent", "qv://box/"}, {"name", m_folder}}), "ok null");
    }
    void TearDown() override {
        // Runs even when SetUp or the test failed, so the answer is not checked.
        call("delete_remote_permanent", {{"paths", json::array{"qv://box/" + m_folder}}});
    }

    void save(const std::string& id, int port, const std::string& user, const std::string& secret) {
        json::object record{{"id", id},     {"name", id},  {"kind", "ftp"}, {"host", "127.0.0.1"},
                            {"port", port}, {"user", user}};
        ASSERT_EQ(call("save_connection", {{"connection", record}, {"secret", secret}}), "ok \"" + id + "\"");
    }
    std::string call(const std::string& name, json::object args) {
        return test::outcome_text(h, name, std::move(args));
    }
    std::string path(const std::string& rest = "") const {
        return "qv://box/" + m_folder + (rest.empty() ? "" : "/" + rest);
    }
    stdfs::path on_disk(const std::string& rest = "") const {
        return stdfs::path(QV_FTP_STATE) / GetParam().served / m_folder / rest;
    }
    void put_on_disk(const std::string& rest, const std::string& bytes) const {
        test::put_open_to_all(on_disk(), rest, bytes);
    }

    test::TempDir temp;
    test::Harness h;
    std::string m_folder;
};

TEST_P(FtpCommands, ListsMeasuresAndPreviews) {
    ASSERT_EQ(call("make_dir_remote", {{"parent", path()}, {"name", "in #1"}}), "ok null");
    // The '#', space, '%' and non-ASCII letter would be changed or cut if a name were treated as
    // URL text anywhere on the way.
    put_on_disk("in #1/n\xc3\xa4me 100%.txt", "hello remote");
    put_on_disk("in #1/deeper/x.bin", std::string(300, 'x'));
    put_on_disk("top.txt", "0123456789");

    auto listed = call("list_dir", {{"path", path("in #1")}});
    ASSERT_TRUE(listed.starts_with("ok ")) << listed;
    auto listing = json::parse(listed.substr(3)).as_object();
    EXPECT_EQ(listing["path"], json::value(path("in #1") + "/"));
    EXPECT_EQ(listing["parent"], json::value(path() + "/"));
    // A row is name, size and extension: the folder gets a slash, size 0 and no extension, and
    // "hello remote" is 12 bytes.
    EXPECT_EQ(test::listing_rows(listed),
              (std::set<std::string>{"deeper/ 0 ", "n\xc3\xa4me 100%.txt 12 txt"}));

    test::expect_sizes_and_previews(
        [this](const std::string& name, json::object args) { return call(name, std::move(args)); }, path(),
        "n\xc3\xa4me 100%.txt", "fail NotFound (permanent) at ");
}

TEST_P(FtpCommands, MakesNestedFoldersAndDeletesFilesAndTrees) {
    ASSERT_EQ(call("make_dir_remote", {{"parent", path() + "//"}, {"name", "new"}}), "ok null");
    EXPECT_TRUE(stdfs::is_directory(on_disk("new")));
    // Making a folder that is already there counts as success.
    EXPECT_EQ(call("make_dir_remote", {{"parent", path()}, {"name", "new"}}), "ok null");

    put_on_disk("a.txt", "a");
    put_on_disk("tree/b/c.txt", "c");
    put_on_disk("z.txt", "z");
    // The paths are taken in order: a.txt and tree go, missing stops the run, and z.txt is not
    // reached.
    auto answer = call("delete_remote_permanent",
                       {{"paths", json::array{path("a.txt"), path("tree"), path("missing"), path("z.txt")}}});
    EXPECT_TRUE(answer.starts_with("fail NotFound (permanent) at ")) << answer;
    EXPECT_FALSE(stdfs::exists(on_disk("a.txt")));
    EXPECT_FALSE(stdfs::exists(on_disk("tree")));
    EXPECT_TRUE(stdfs::exists(on_disk("z.txt"))) << "paths after the failure are left alone";

    auto top = call("delete_remote_permanent", {{"paths", json::array{"qv://box/"}}});
    EXPECT_EQ(top, "fail qv://box/ is a whole drive");
}

TEST_P(FtpCommands, TestsConnections) {
    auto answer = call("test_connection", {{"id", "box"}});
    // The text between the two checked ends is left open, so the number of root entries may differ
    // between servers.
    EXPECT_TRUE(answer.starts_with("ok \"Connected. ")) << answer;
    EXPECT_TRUE(answer.ends_with(" entries at the root.\"")) << answer;

    // Saving does not test the login; the wrong password shows up at the first listing, and the
    // answer must not repeat it.
    save("bad", GetParam().port, GetParam().user, "wrong");
    auto refused = call("test_connection", {{"id", "bad"}});
    EXPECT_TRUE(refused.starts_with("fail PermissionDenied (permanent) at list")) << refused;
    EXPECT_EQ(refused.find("wrong"), std::string::npos);

    // The login is the one pyftpdlib accepts, so the refusal is about the missing TLS and not
    // about the password.
    save("plain", 12123, "qvtest", "qv-test-pw");
    auto plain = call("test_connection", {{"id", "plain"}});
    EXPECT_TRUE(
        plain.starts_with("fail Unexpected (permanent) at list, context: { service: ftps } => the server "
                          "does not offer TLS"))
        << plain;
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpCommands, testing::ValuesIn(kServers),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace qv
