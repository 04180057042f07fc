// The remote folder commands, the qv:// branches of the listing, size and preview commands and the
// connection test, through the dispatcher as the page calls them, on connections saved with their
// secrets to Apache and rclone WebDAV servers.
#include "../app/test_shell.hpp"
#include "../fs/fixture.hpp"
#include "app/command_groups.hpp"
#include "command_outcome.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace qv {
namespace {

namespace json = boost::json;
namespace stdfs = std::filesystem;

// Runs the remote commands end to end against two WebDAV servers, the same cases for each. Every
// such case saves a connection, makes a folder of its own through a command, plants files straight
// on the server's disk, and then compares the text outcome of commands called by name. Reading and
// writing the disk directly keeps the checks independent of the commands under test. Teardown
// deletes the folder through the same connection, so that connection must still work when a case
// ends. A separate test at the end covers a local path given to the remote delete.
struct Server {
    const char* name;
    const char* endpoint;
    const char* disk;
};
// GoogleTest finds this by argument-dependent lookup and prints the name for a failed case instead
// of the raw bytes of the struct.
void PrintTo(const Server& server, std::ostream* out) {
    *out << server.name;
}

const Server kServers[] = {
    {"apache", "http://127.0.0.1:18082/", "apache-root"},
    {"rclone", "http://127.0.0.1:18081/", "rclone-root"},
};

class RemoteCommands : public testing::TestWithParam<Server> {
  protected:
    // The order matters: the config folder is set before anything is saved into it, the commands
    // are registered before the first call, and the connection exists before a folder is made on
    // it.
    void SetUp() override {
        h.shell.dir = temp / "config";
        register_all_commands(h.table);
        m_folder = test::case_folder("cmd-");
        save("dav", "webdav", GetParam().endpoint, "dav pw");
        ASSERT_EQ(call("make_dir_remote", {{"parent", "qv://dav/"}, {"name", m_folder}}), "ok null");
    }
    void TearDown() override {
        call("delete_remote_permanent", {{"paths", json::array{"qv://dav/" + m_folder}}});
    }

    // The assertion leaves only this helper, not the calling test. The expected answer is the id
    // as a JSON string, so "dav" gives ok "dav" with the quotes.
    void save(const std::string& id, const std::string& kind, const std::string& endpoint,
              const std::string& secret, const std::string& user = "qv") {
        json::object record{{"id", id}, {"name", id}, {"kind", kind}, {"endpoint", endpoint}, {"user", user}};
        auto answer = call("save_connection", {{"connection", record}, {"secret", secret}});
        ASSERT_EQ(answer, "ok \"" + id + "\"");
    }
    std::string call(const std::string& name, json::object args) {
        return test::outcome_text(h, name, std::move(args));
    }
    std::string path(const std::string& rest = "") const {
        return "qv://dav/" + m_folder + (rest.empty() ? "" : "/" + rest);
    }
    // The same place as path() names, seen from the server's disk: path("new") and on_disk("new")
    // are one folder.
    stdfs::path on_disk(const std::string& rest = "") const {
        return stdfs::path(QV_WEBDAV_STATE) / GetParam().disk / m_folder / rest;
    }
    void put_on_disk(const std::string& rest, const std::string& bytes) const {
        test::put_open_to_all(on_disk(), rest, bytes);
    }

    // Declared before the harness and so destroyed after it, which keeps the config folder in
    // place while the harness goes away.
    test::TempDir temp;
    test::Harness h;
    std::string m_folder;
};

TEST_P(RemoteCommands, ListsMeasuresAndPreviews) {
    // The blank and the # in this name, like the percent sign and the non-ASCII letter below, have
    // to be escaped in a URL and come back unchanged in the listing.
    ASSERT_EQ(call("make_dir_remote", {{"parent", path()}, {"name", "in #1"}}), "ok null");
    put_on_disk("in #1/n\xc3\xa4me 100%.txt", "hello remote");
    put_on_disk("in #1/deeper/x.bin", std::string(300, 'x'));
    put_on_disk("top.txt", "0123456789");

    auto listed = call("list_dir", {{"path", path("in #1")}});
    ASSERT_TRUE(listed.starts_with("ok ")) << listed;
    // The first three characters are the "ok " in front of the JSON.
    auto listing = json::parse(listed.substr(3)).as_object();
    EXPECT_EQ(listing["path"], json::value(path("in #1") + "/"));
    EXPECT_EQ(listing["parent"], json::value(path() + "/"));
    // Each row is name, size and extension; a folder gets a slash, size 0 and an empty extension,
    // hence the blank at the end. "hello remote" is 12 bytes. A set makes the order irrelevant.
    EXPECT_EQ(test::listing_rows(listed),
              (std::set<std::string>{"deeper/ 0 ", "n\xc3\xa4me 100%.txt 12 txt"}));

    test::expect_sizes_and_previews(
        [this](const std::string& name, json::object args) { return call(name, std::move(args)); }, path(),
        "n\xc3\xa4me 100%.txt", "fail NotFound (permanent) at read");
}

TEST_P(RemoteCommands, MakesFoldersAndRefusesNamesThatAreNotOne) {
    ASSERT_EQ(call("make_dir_remote", {{"parent", path() + "//"}, {"name", "new"}}), "ok null");
    EXPECT_TRUE(stdfs::is_directory(on_disk("new")));
    EXPECT_EQ(call("make_dir_remote", {{"parent", path()}, {"name", "new"}}), "ok null")
        << "an existing folder is fine";
    // The parent names a connection that does not exist, yet the answer is about the name: names
    // are checked before the connection is looked up. The valid name below gets as far as the
    // lookup.
    for (const char* name : {"", "a/b", "a\\b", ".", ".."})
        EXPECT_EQ(call("make_dir_remote", {{"parent", "qv://nosuch/x"}, {"name", name}}),
                  "fail Invalid folder name")
            << name;
    EXPECT_EQ(call("make_dir_remote", {{"parent", "qv://nosuch/x"}, {"name", "ok"}}),
              "fail No connection named nosuch");
}

TEST_P(RemoteCommands, DeletesInOrderAndStopsAtTheFirstFailure) {
    put_on_disk("a.txt", "a");
    put_on_disk("tree/b/c.txt", "c");
    put_on_disk("z.txt", "z");
    auto answer = call("delete_remote_permanent",
                       {{"paths", json::array{path("a.txt"), path("tree"), path("missing"), path("z.txt")}}});
    EXPECT_TRUE(answer.starts_with("fail NotFound (permanent) at ")) << answer;
    EXPECT_FALSE(stdfs::exists(on_disk("a.txt")));
    EXPECT_FALSE(stdfs::exists(on_disk("tree")));
    EXPECT_TRUE(stdfs::exists(on_disk("z.txt"))) << "paths after the failure are left alone";
}

TEST_P(RemoteCommands, NeverDeletesAConnectionsTop) {
    put_on_disk("stays.txt", "s");
    // Four spellings of the same top. The deletable file comes first in each list and must
    // survive, so all paths have to be checked before the first delete.
    for (const char* top : {"qv://dav", "qv://dav/", "qv://dav/.", "qv://dav//./"}) {
        auto answer = call("delete_remote_permanent", {{"paths", json::array{path("stays.txt"), top}}});
        EXPECT_EQ(answer, std::string("fail ") + top + " is a whole drive");
    }
    EXPECT_TRUE(stdfs::exists(on_disk("stays.txt"))) << "nothing is deleted when any path is refused";
    // Resolved, x/../.. would climb out of the case folder to the connection's top; it is refused
    // as malformed instead.
    EXPECT_EQ(call("delete_remote_permanent", {{"paths", json::array{path("x/../..")}}}),
              "fail Malformed remote path");
}

TEST_P(RemoteCommands, TestsConnections) {
    auto answer = call("test_connection", {{"id", "dav"}});
    EXPECT_TRUE(answer.starts_with("ok \"Connected. ")) << answer;
    // The number in the middle is not compared, as it depends on what the root holds at that
    // moment.
    EXPECT_TRUE(answer.ends_with(" entries at the root.\"")) << answer;

    save("bad", "webdav", GetParam().endpoint, "wrong");
    auto refused = call("test_connection", {{"id", "bad"}});
    EXPECT_TRUE(refused.starts_with("fail PermissionDenied (permanent) at list")) << refused;
    // The stored secret must not show up in the error text.
    EXPECT_EQ(refused.find("wrong"), std::string::npos);

    // Plain http to another host is refused while the storage is built.
    save("plain", "webdav", "http://dav.example.com/", "pw");
    auto plain = call("test_connection", {{"id", "plain"}});
    EXPECT_TRUE(plain.starts_with("fail ConfigInvalid (permanent) at build")) << plain;

    // Kinds are matched by exact letter case: "SFTP" is unknown, while "sftp" below is accepted.
    for (const char* kind : {"S3", "mount-ish", "SFTP"}) {
        save("other", kind, GetParam().endpoint, "pw");
        EXPECT_EQ(call("test_connection", {{"id", "other"}}),
                  std::string("fail Unknown connection type: ") + kind);
    }
    // An SFTP connection opens an SSH session: without a host, that fails naming host and port.
    save("other", "sftp", GetParam().endpoint, "pw");
    // The host is empty in ":22: " although the record has an endpoint, so the endpoint does not
    // serve as the SFTP host.
    auto no_host = call("test_connection", {{"id", "other"}});
    EXPECT_TRUE(no_host.starts_with("fail :22: ")) << no_host;
    EXPECT_EQ(call("test_connection", {{"id", "nosuch"}}), "fail No connection named nosuch");
    EXPECT_EQ(call("list_dir", {{"path", "qv://"}}), "fail No connection named ");
}

TEST_P(RemoteCommands, SavingAConnectionAgainOpensItAnew) {
    // This listing opens the back-end with the right secret. Without it, the refusal below would
    // not show that a save replaces one already in use.
    ASSERT_TRUE(call("list_dir", {{"path", "qv://dav/"}}).starts_with("ok "));
    save("dav", "webdav", GetParam().endpoint, "changed");
    auto answer = call("list_dir", {{"path", "qv://dav/"}});
    EXPECT_TRUE(answer.starts_with("fail PermissionDenied")) << "the new secret is used: " << answer;
    // Teardown deletes the case folder through this connection, so the working secret has to be
    // back by then.
    save("dav", "webdav", GetParam().endpoint, "dav pw");
}

INSTANTIATE_TEST_SUITE_P(Servers, RemoteCommands, testing::ValuesIn(kServers),
                         [](const auto& info) { return std::string(info.param.name); });

// A local path among the paths: its failure names the path as given, before the system's text.
TEST(RemoteDeleteLocal, AMissingLocalFileIsNamedInTheFailure) {
    test::TempDir temp;
    test::Harness h;
    h.shell.dir = temp / "config";
    register_all_commands(h.table);
    std::string missing = temp / "gone.txt";
    EXPECT_EQ(test::outcome_text(h, "delete_remote_permanent", {{"paths", json::array{missing}}}),
              "fail " + missing + ": No such file or directory (os error 2)");
    std::string kept = temp / "kept.txt";
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // command runs.
    std::ofstream(kept) << "k";
    std::string deleted = temp / "deleted.txt";
    std::ofstream(deleted) << "d";
    EXPECT_EQ(test::outcome_text(h, "delete_remote_permanent", {{"paths", json::array{deleted}}}), "ok null");
    EXPECT_FALSE(stdfs::exists(deleted));
    EXPECT_TRUE(stdfs::exists(kept));
}

} // namespace
} // namespace qv
