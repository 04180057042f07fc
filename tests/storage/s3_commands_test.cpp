// The listing, size, preview, folder and delete commands and the connection test on an S3
// connection saved with its secret, through the dispatcher as the page calls them, against s3rver.
#include "../app/test_shell.hpp"
#include "../fs/fixture.hpp"
#include "app/command_groups.hpp"
#include "command_outcome.hpp"
#include "storage/s3/s3.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <set>

namespace qv {
namespace {

namespace json = boost::json;

constexpr const char* kEndpoint = "http://127.0.0.1:14569/";

class S3Commands : public testing::Test {
  protected:
    void SetUp() override {
        h.shell.dir = temp / "config";
        register_all_commands(h.table);
        m_folder = test::case_folder("cmd-");
        save("box", "S3RVER");
        // The fields go by position: bucket, region, endpoint, access key ID, secret, root. Region
        // and root stay empty.
        auto made = storage::make_s3_storage({"testbucket", "", kEndpoint, "S3RVER", "S3RVER", ""});
        ASSERT_TRUE(made) << made.error().message();
        m_s3 = std::move(*made);
    }

    // The secret comes second and everything after it has a default, so a case spells out only
    // what it changes. The assertion leaves just this helper.
    void save(const std::string& id, const std::string& secret, const std::string& user = "S3RVER",
              const std::string& endpoint = kEndpoint, const std::string& kind = "s3") {
        json::object record{{"id", id},
                            {"name", id},
                            {"kind", kind},
                            {"user", user},
                            {"bucket", "testbucket"},
                            {"endpoint", endpoint}};
        ASSERT_EQ(call("save_connection", {{"connection", record}, {"secret", secret}}), "ok \"" + id + "\"");
    }
    // "ok <json>", "bytes <text>" or "fail <text>".
    std::string call(const std::string& name, json::object args) {
        // Found without the test:: prefix through argument-dependent lookup, because the harness
        // is a type of that namespace.
        return outcome_text(h, name, std::move(args));
    }
    std::string path(const std::string& rest = "") const {
        return "qv://box/" + m_folder + (rest.empty() ? "" : "/" + rest);
    }
    // A slash at the end of rest is kept, so key("new/") names a folder's marker object and
    // key("new") does not.
    Place key(const std::string& rest) const {
        return {.kind = PlaceKind::Remote, .file = {}, .inner = m_folder + "/" + rest, .connection = "box"};
    }
    // The object is written in three steps, and the commit finishes it, replacing one of the same
    // key. A failed step ends only this helper.
    void put(const std::string& rest, const std::string& bytes) {
        auto writer = m_s3->create(key(rest), 0644);
        ASSERT_TRUE(writer);
        ASSERT_TRUE((*writer)->write(std::as_bytes(std::span(bytes))));
        ASSERT_TRUE((*writer)->commit(Replace::Yes));
    }
    // Any error from the stat counts as absent, not just a missing key.
    bool exists(const std::string& rest) { return bool(m_s3->stat(key(rest), storage::Follow::No)); }

    test::TempDir temp;
    test::Harness h;
    std::string m_folder;
    std::unique_ptr<storage::Storage> m_s3;
};

TEST_F(S3Commands, ListsMeasuresAndPreviews) {
    put("in #1/n\xc3\xa4me 100%+.txt", "hello remote");
    put("in #1/deeper/x.bin", std::string(300, 'x'));
    // This folder exists only as a marker, while "deeper" has no marker and exists only through
    // the key below it. Both must be listed as folders.
    ASSERT_EQ(call("make_dir_remote", {{"parent", path("in #1")}, {"name", "marked"}}), "ok null");
    put("top.txt", "0123456789");

    auto listed = call("list_dir", {{"path", path("in #1")}});
    ASSERT_TRUE(listed.starts_with("ok ")) << listed;
    auto listing = json::parse(listed.substr(3)).as_object();
    EXPECT_EQ(listing["path"], json::value(path("in #1") + "/"));
    EXPECT_EQ(listing["parent"], json::value(path() + "/"));
    EXPECT_EQ(test::listing_rows(listed),
              (std::set<std::string>{"deeper/ 0 ", "marked/ 0 ", "n\xc3\xa4me 100%+.txt 12 txt"}));

    test::expect_sizes_and_previews(
        [this](const std::string& name, json::object args) { return call(name, std::move(args)); }, path(),
        "n\xc3\xa4me 100%+.txt", "fail NotFound (permanent) at ");
}

TEST_F(S3Commands, MakesFoldersAsMarkers) {
    ASSERT_EQ(call("make_dir_remote", {{"parent", path() + "//"}, {"name", "new"}}), "ok null");
    EXPECT_TRUE(exists("new/"));
    EXPECT_EQ(call("make_dir_remote", {{"parent", path()}, {"name", "new"}}), "ok null")
        << "an existing folder is fine";
    auto listed = call("list_dir", {{"path", path("new")}});
    // The marker object lies under the folder's own prefix but must not appear as an entry in it.
    EXPECT_EQ(json::parse(listed.substr(3)).at("entries").as_array().size(), 0u) << listed;
}

TEST_F(S3Commands, DeletesFilesAndWholeTreesButNeverTheTop) {
    put("a.txt", "a");
    for (int i = 0; i < 30; ++i)
        put("tree/b/" + std::to_string(i), "c");
    // Its key also starts with "tree", so deleting by that prefix without the slash would take
    // this object along.
    put("tree-sibling.txt", "s");
    put("z.txt", "z");
    ASSERT_EQ(call("delete_remote_permanent", {{"paths", json::array{path("a.txt"), path("tree")}}}),
              "ok null");
    EXPECT_FALSE(exists("a.txt"));
    EXPECT_FALSE(exists("tree"));
    EXPECT_TRUE(exists("tree-sibling.txt"));
    EXPECT_TRUE(exists("z.txt"));
    // Each list starts with a file that may be deleted; it must still be there afterwards, so the
    // top is refused before anything is removed.
    for (const char* top : {"qv://box", "qv://box/", "qv://box//./"}) {
        auto answer = call("delete_remote_permanent", {{"paths", json::array{path("z.txt"), top}}});
        EXPECT_EQ(answer, std::string("fail ") + top + " is a whole drive");
    }
    EXPECT_TRUE(exists("z.txt"));
}

TEST_F(S3Commands, TestsConnections) {
    // Makes sure the root has something to count.
    put("one.txt", "1");
    auto answer = call("test_connection", {{"id", "box"}});
    EXPECT_TRUE(answer.starts_with("ok \"Connected. ")) << answer;
    EXPECT_TRUE(answer.ends_with(" entries at the root.\"")) << answer;

    save("plain", "pw", "S3RVER", "http://s3.example.com/");
    auto plain = call("test_connection", {{"id", "plain"}});
    EXPECT_EQ(plain,
              "fail ConfigInvalid (permanent) at build, context: { service: s3 } => the endpoint must use "
              "https (http only to this computer)");
    // A secret without a user is no credential. Since the connection names an endpoint, the
    // message suggests only the access key ID, not the environment or the credentials file.
    save("nouser", "secret", "");
    auto nouser = call("test_connection", {{"id", "nouser"}});
    EXPECT_EQ(nouser,
              "fail ConfigInvalid (permanent) at build, context: { service: s3 } => no credentials: set the "
              "access key ID");
    // The word is the stored secret itself, which the message must not repeat.
    EXPECT_EQ(nouser.find("secret"), std::string::npos);
    // The kind is matched by exact letter case.
    save("upper", "pw", "S3RVER", kEndpoint, "S3");
    EXPECT_EQ(call("test_connection", {{"id", "upper"}}), "fail Unknown connection type: S3");
}

} // namespace
} // namespace qv
