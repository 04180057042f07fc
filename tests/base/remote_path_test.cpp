// The "qv://" grammar and the located path operations, row for row, with the two refusals that keep
// a path inside its connection and a local name inside its folder.
#include "base/remote_path.hpp"

#include "../fs/fixture.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <optional>

namespace qv {
namespace {

// The parser answers in two layers: the outer one says whether the text is a remote path, the
// inner one whether that path is accepted. Callers can thus tell a local path from a malformed
// remote one.
TEST(RemotePath, ParsesOrRefusesEachPathText) {
    struct Case {
        std::string text;
        // Rows without a path and without a refusal are texts that must be taken for something
        // other than a remote path.
        std::optional<RemotePath> expected; // none: no remote path
        std::string refusal = {};
    };
    const Case cases[] = {
        {"qv://s3/a/b", RemotePath{"s3", "a/b"}},
        {"qv://s3", RemotePath{"s3", ""}},
        {"qv://s3/", RemotePath{"s3", ""}},
        {"qv://s3/a/b/", RemotePath{"s3", "a/b/"}},
        {"qv://s3//a", RemotePath{"s3", "/a"}},
        {"qv://", RemotePath{"", ""}},
        {"qv:///a", RemotePath{"", "a"}},
        {"qv://a\\b/c", RemotePath{"a\\b", "c"}},
        {"qv://c/a..b/..c", RemotePath{"c", "a..b/..c"}},
        {"QV://s3/a", std::nullopt},
        {"qv:/s3", std::nullopt},
        {"C:\\x", std::nullopt},
        {"qv:/", std::nullopt},
        {"qv://c/..", std::nullopt, "Malformed remote path"},
        {"qv://c/a/..", std::nullopt, "Malformed remote path"},
        {"qv://c/a/../../b", std::nullopt, "Malformed remote path"},
        {"qv://c//../x", std::nullopt, "Malformed remote path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The prefix alone decides this, so a path with ".." still counts as remote. Otherwise it
        // could be handed on as a local path.
        EXPECT_EQ(is_remote_path(c.text), c.expected.has_value() || !c.refusal.empty());
        auto parsed = parse_remote_path(c.text);
        if (!c.refusal.empty()) {
            // The outer layer has to be filled here: an empty one would mean "not remote", which
            // is a different answer from a refusal.
            ASSERT_TRUE(parsed.has_value());
            ASSERT_FALSE(parsed->has_value());
            EXPECT_EQ(parsed->error().message(), c.refusal);
            continue;
        }
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (c.expected) {
            ASSERT_TRUE(parsed->has_value());
            // The first star opens the optional, the second the result, and both were checked
            // above.
            EXPECT_EQ(**parsed, *c.expected);
        }
    }
}

TEST(RemotePath, BuildAndParent) {
    struct Build {
        std::string id, inner, expected;
    };
    // Slashes at the start of the inner path are dropped, so the id is followed by exactly one.
    // Those further in are kept, as in "a//b".
    const Build builds[] = {
        {"s3", "/a", "qv://s3/a"},     {"s3", "//a/", "qv://s3/a/"}, {"s3", "", "qv://s3/"},
        {"s3", "a//b", "qv://s3/a//b"}, {"", "x", "qv:///x"},
    };
    for (const auto& c : builds)
        EXPECT_EQ(remote_path(c.id, c.inner), c.expected) << c.id << " " << c.inner;

    struct Parent {
        std::string text;
        std::optional<std::string> expected;
    };
    const Parent parents[] = {
        {"qv://c/a/b", "qv://c/a/"},
        {"qv://c/a/b//", "qv://c/a/"},
        {"qv://c/a", "qv://c/"},
        {"qv://c/", std::nullopt},
        {"qv://c", std::nullopt},
        {"qv://c///", std::nullopt},
        {"qv://c/a//b", "qv://c/a//"},
        {"qv://c//a", "qv://c/"},
        {"qv:///a", "qv:///"},
        {"C:\\x", std::nullopt},
        {"qv://c/a\\b", "qv://c/"},
        // A connection's top however it is written: empty and "." pieces name no folder.
        {"qv://c//", std::nullopt},
        {"qv://c/./", std::nullopt},
        {"qv://c/.//./", std::nullopt},
        // ".." never climbs: the path is refused, so it has no parent either.
        {"qv://c/a/..", std::nullopt},
        {"qv://c/a/../b", std::nullopt},
    };
    for (const auto& c : parents)
        EXPECT_EQ(remote_parent(c.text), c.expected) << c.text;

    // The listing's round trip: each parent's parent, up to the top, which has none.
    std::optional<std::string> at = "qv://c/a/b/";
    // The walk ends only because the top has no parent. Were the top its own parent, this loop
    // would not stop.
    std::vector<std::string> walked;
    while (at) {
        walked.push_back(*at);
        at = remote_parent(*at);
    }
    EXPECT_EQ(walked, (std::vector<std::string>{"qv://c/a/b/", "qv://c/a/", "qv://c/"}));
}

TEST(RemotePath, TopOfAConnection) {
    struct Case {
        std::string inner;
        bool top;
    };
    // Pieces between slashes count, and a path is the top when each of them is empty or ".". "..."
    // is an ordinary name, and ".." is not the top either.
    const Case cases[] = {{"", true},     {"/", true},      {"//", true},  {".", true},   {"./", true},
                          {"/./.", true}, {"a", false},     {"./a", false}, {"..", false}, {"a/", false},
                          {"...", false}, {"/./a/", false}};
    for (const auto& c : cases)
        EXPECT_EQ(names_connection_top(c.inner), c.top) << c.inner;
}

TEST(RemotePath, FullPathForSftp) {
    struct Case {
        std::string root, inner, expected;
    };
    // Root and inner path meet in one slash however many each brings: "/srv/" and "/a/b/" give
    // "/srv/a/b/". An empty inner path gives the root without a slash added. With both empty the
    // result is ".", the server's starting folder, while a root of slashes stays "/".
    const Case cases[] = {
        {"/srv", "a/b", "/srv/a/b"}, {"/srv/", "/a/b/", "/srv/a/b/"}, {"/srv", "", "/srv"}, {"srv", "", "srv"},
        {"", "", "."},               {"", "/", "."},                  {"/", "", "/"},        {"//", "//", "/"},
        {"/", "home/x", "/home/x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(remote_full_path(c.root, c.inner), c.expected) << c.root << " | " << c.inner;
}

TEST(RemotePath, LocatedJoinAndName) {
    struct Join {
        std::string path, name, expected;
    };
    // Slashes at the end of the folder are cut and one is added, unless nothing is left: "///" and
    // "c" give plain "c", with no leading slash. The name is taken as it is, so its spaces stay
    // and an empty one leaves "a/".
    const Join remote_joins[] = {
        {"a/b/", "c", "a/b/c"}, {"", "c", "c"}, {"///", "c", "c"}, {".", "c", "./c"}, {"a", "", "a/"},
        {"a", " c ", "a/ c "},
    };
    for (const auto& c : remote_joins)
        EXPECT_EQ(remote_join(c.path, c.name), c.expected) << c.path << " + " << c.name;

    // The name is added as text. The "/" of std::filesystem::path would drop the folder when the
    // right side is absolute and give "/etc/passwd".
    const Join local_joins[] = {
        {"/home/ann", "x", "/home/ann/x"},
        {"/home/ann/", "x", "/home/ann/x"},
        {"/", "x", "/x"},
        // An absolute name never replaces the folder: it stays inside it.
        {"/home/ann", "/etc/passwd", "/home/ann//etc/passwd"},
        {"/home/ann/", "/etc", "/home/ann//etc"},
    };
    for (const auto& c : local_joins)
        EXPECT_EQ(local_join(c.path, c.name), c.expected) << c.path << " + " << c.name;

    struct Name {
        std::string path, expected;
    };
    // Slashes at the end are skipped, but "." counts as a name here, unlike in the local table
    // below.
    const Name remote_names[] = {{"a/b/", "b"}, {"/srv/x//", "x"}, {".", "."}, {"", ""}, {"/", ""}, {"a", "a"}};
    for (const auto& c : remote_names)
        EXPECT_EQ(remote_file_name(c.path), c.expected) << c.path;

    // A "." at the end is skipped and ".." gives no name. A byte that is not UTF-8 becomes U+FFFD,
    // three bytes, so this name is for showing: the original byte cannot be found again from it.
    const Name local_names[] = {{"/", ""},          {"/home/ann/x.txt", "x.txt"}, {"/home/ann/", "ann"},
                                {"/home/..", ""},   {"/home/ann/.", "ann"},       {"/home/ann/.//", "ann"},
                                {"x", "x"},         {"/a/b\xff", "b\xef\xbf\xbd"}};
    for (const auto& c : local_names)
        EXPECT_EQ(local_file_name(c.path), c.expected) << c.path;
}

// The remote rows of the path table the page reads too: both sides split, climb and join alike.
TEST(RemotePath, SharedPathTable) {
    auto table = boost::json::parse(test::read_file(QV_PATH_CASES)).as_object();
    int rows = 0;
    for (const auto& row : table.at("parse").as_array()) {
        const auto& c = row.as_object();
        // Rows that expect an error have no "kind", so the pointer is tested before it is read.
        const auto* kind = c.if_contains("kind");
        if (!kind || *kind != "remote")
            continue;
        std::string path(c.at("path").as_string());
        SCOPED_TRACE(path);
        auto parsed = parse_remote_path(path);
        // Both layers must hold before the double access below: the text is remote, and it was not
        // refused.
        ASSERT_TRUE(parsed && *parsed);
        EXPECT_EQ((*parsed)->id, c.at("connection").as_string());
        EXPECT_EQ((*parsed)->inner, c.at("inner").as_string());
        auto parent = remote_parent(path);
        // The parent is turned into a JSON value, with null for none, so one comparison covers
        // both sorts of row.
        EXPECT_EQ(parent ? boost::json::value(*parent) : boost::json::value(nullptr), c.at("parent"));
        EXPECT_EQ(remote_file_name((*parsed)->inner), c.at("name").as_string());
        ++rows;
    }
    for (const auto& row : table.at("join").as_array()) {
        const auto& c = row.as_object();
        std::string dir(c.at("dir").as_string());
        // An empty outer layer means a folder that is not remote, and such join rows are skipped.
        auto parsed = parse_remote_path(dir);
        if (!parsed)
            continue;
        ASSERT_TRUE(*parsed) << dir;
        // The join works on the inner path and the id is put back in front, so the name added
        // cannot change the connection.
        EXPECT_EQ(remote_path((*parsed)->id, remote_join((*parsed)->inner, c.at("name").as_string())),
                  c.at("path").as_string())
            << dir;
        ++rows;
    }
    // Both loops skip rows, so a filter that matched nothing would pass unnoticed. The lower bound
    // prevents that and still lets the table grow.
    EXPECT_GE(rows, 8);
}

} // namespace
} // namespace qv
