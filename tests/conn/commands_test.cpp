// The connection commands through the dispatcher, as the page calls them, with their exact answers.
#include "../app/test_shell.hpp"
#include "../fs/fixture.hpp"
#include "app/command_groups.hpp"
#include "conn/secrets.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace qv {
namespace {

namespace json = boost::json;

// A whole application without a window whose configuration folder does not exist yet.
struct Fixture {
    test::TempDir temp;
    test::Harness h;
    std::string config = temp / "config";
    Fixture() {
        h.shell.dir = config;
        register_all_commands(h.table);
    }
    // "ok <json>" or "fail <text>".
    std::string call(const std::string& name, const std::string& args) {
        auto outcome = h.call(name, json::parse(args).as_object());
        if (!outcome.recognised)
            return "unknown";
        if (!outcome.answer)
            return "no answer";
        bool failed = outcome.answer->kind == Answer::Kind::Failure;
        return (failed ? "fail " : "ok ") + outcome.answer->text;
    }
    std::string file() { return test::read_file(config + "/connections.json"); }
};

std::string rec(std::string id, std::string name, std::string kind = "s3") {
    return R"({"id":")" + id + R"(","name":")" + name + R"(","kind":")" + kind + R"("})";
}

std::string compact(std::string id, std::string name, std::string kind = "s3") {
    return R"({"id":")" + id + R"(","name":")" + name + R"(","kind":")" + kind +
           R"(","endpoint":"","bucket":"","region":"","host":"","port":0,"user":"","key_path":"",)"
           R"("trust_new_host":false,"root":"","mount_kind":""})";
}

TEST(ConnectionCommands, Scenarios) {
    struct Step {
        std::string command, args, expected;
    };
    struct Case {
        std::string label;
        std::vector<Step> steps;
    };
    const std::string save = "save_connection";
    const Case cases[] = {
        {"new ids, freed ids come back",
         {{save, R"({"connection":)" + rec("", "Home") + R"(,"secret":null})", R"(ok "home")"},
          {save, R"({"connection":)" + rec("", "Home") + "}", R"(ok "home-2")"},
          {save, R"({"connection":)" + rec("", "Home") + "}", R"(ok "home-3")"},
          {"delete_connection", R"({"id":"home-2"})", "ok null"},
          {save, R"({"connection":)" + rec("", "Home") + "}", R"(ok "home-2")"},
          {"list_connections", "{}",
           "ok [" + compact("home", "Home") + "," + compact("home-3", "Home") + "," + compact("home-2", "Home") +
               "]"}}},
        {"blank names are refused and nothing is written",
         {{save, R"({"connection":)" + rec("", " \\t\\u00a0 ") + "}", "fail Give the connection a name"},
          {save, R"({"connection":)" + rec("x", "") + "}", "fail Give the connection a name"},
          {"list_connections", "{}", "ok []"}}},
        {"an endpoint holding a user or password is refused before anything is written",
         {{save, R"({"connection":{"id":"","name":"D","kind":"webdav","endpoint":"http://bob:pw2-ABC@127.0.0.1:18999/"}})",
           "fail The endpoint must not hold a user name or password: put them in their own fields"},
          {save, R"({"connection":{"id":"","name":"D","kind":"s3","endpoint":"https://key@s3.example.com"}})",
           "fail The endpoint must not hold a user name or password: put them in their own fields"},
          {save, R"({"connection":{"id":"","name":"D","kind":"webdav","endpoint":"HTTPS://a:b@c@dav.example.com/x"}})",
           "fail The endpoint must not hold a user name or password: put them in their own fields"},
          {"list_connections", "{}", "ok []"},
          {save, R"({"connection":{"id":"","name":"D","kind":"webdav","endpoint":"https://dav.example.com/u@home/"}})",
           R"(ok "d")"}}},
        {"replace in place, append a new id as sent, refuse ids that could not be saved",
         {{save, R"({"connection":)" + rec("", "A") + "}", R"(ok "a")"},
          {save, R"({"connection":)" + rec("", "B") + "}", R"(ok "b")"},
          {save, R"({"connection":)" + rec("a", " A2 ", "ftp") + "}", R"(ok "a")"},
          {save, R"({"connection":)" + rec("mine-1", "M") + "}", R"(ok "mine-1")"},
          {save, R"({"connection":)" + rec("a/b", "X") + "}", "fail Invalid connection id: a/b"},
          {save, R"({"connection":)" + rec("..", "X") + "}", "fail Invalid connection id: .."},
          {save, R"({"connection":)" + rec(" ", "X") + "}", "fail Invalid connection id:  "},
          {save, R"({"connection":)" + rec("Up", "X") + "}", "fail Invalid connection id: Up"},
          {"list_connections", "{}",
           "ok [" + compact("a", " A2 ", "ftp") + "," + compact("b", "B") + "," + compact("mine-1", "M") + "]"}}},
        {"reorder",
         {{save, R"({"connection":)" + rec("", "A") + "}", R"(ok "a")"},
          {save, R"({"connection":)" + rec("", "B") + "}", R"(ok "b")"},
          {save, R"({"connection":)" + rec("", "C") + "}", R"(ok "c")"},
          {"reorder_connections", R"({"ids":["c","a"]})", "ok null"},
          {"reorder_connections", R"({"ids":["nope","a","a"]})", "ok null"},
          {"list_connections", "{}",
           "ok [" + compact("a", "A") + "," + compact("c", "C") + "," + compact("b", "B") + "]"},
          {"reorder_connections", R"({"ids":[]})", "ok null"},
          {"delete_connection", R"({"id":"nope"})", "ok null"},
          {"list_connections", "{}",
           "ok [" + compact("a", "A") + "," + compact("c", "C") + "," + compact("b", "B") + "]"}}},
        {"argument refusals",
         {{save, R"({"connection":{"id":"","name":"A","kind":"s3","port":65536}})",
           "fail invalid args `connection` for command `save_connection`: invalid value: integer `65536`, "
           "expected u16"},
          {save, R"({"connection":{"id":"","name":"A"}})",
           "fail invalid args `connection` for command `save_connection`: missing field `kind`"},
          {save, R"({"secret":"x"})",
           "fail invalid args `connection` for command `save_connection`: command save_connection missing "
           "required key connection"},
          {save, R"({"connection":)" + rec("", "A") + R"(,"secret":5})",
           "fail invalid args `secret` for command `save_connection`: invalid type: integer `5`, expected a "
           "string"},
          {"reorder_connections", R"({"ids":["a",1]})",
           "fail invalid args `ids` for command `reorder_connections`: invalid type: integer `1`, expected a "
           "string"},
          {"connection_has_secret", "{}",
           "fail invalid args `id` for command `connection_has_secret`: command connection_has_secret missing "
           "required key id"},
          {"list_connections", "{}", "ok []"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Fixture f;
        for (const auto& step : c.steps)
            EXPECT_EQ(f.call(step.command, step.args), step.expected) << step.command << " " << step.args;
    }
}

TEST(ConnectionCommands, FolderAndFileAreCreatedPrivately) {
    Fixture f;
    EXPECT_EQ(f.call("list_connections", "{}"), "ok []");
    struct stat info {};
    ASSERT_EQ(::stat(f.config.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_FALSE(std::filesystem::exists(f.config + "/connections.json"));

    EXPECT_EQ(f.call("save_connection", R"({"connection":)" + rec("", "A") + "}"), R"(ok "a")");
    ASSERT_EQ(::stat((f.config + "/connections.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(f.call("delete_connection", R"({"id":"a"})"), "ok null");
    EXPECT_EQ(f.file(), "[]");
}

TEST(ConnectionCommands, AFaultyFileStopsEveryCommandAndStaysAsItWas) {
    Fixture f;
    std::filesystem::create_directories(f.config);
    const std::string faulty = "[" + rec("a", "A") + ",";
    test::write_file(f.config + "/connections.json", faulty);
    const std::string refusal = "fail " + f.config + "/connections.json: EOF while parsing a value at line 1 column 35";
    struct Case {
        std::string command, args;
    };
    const Case cases[] = {
        {"list_connections", "{}"},
        {"save_connection", R"({"connection":)" + rec("", "B") + R"(,"secret":"s"})"},
        {"delete_connection", R"({"id":"a"})"},
        {"reorder_connections", R"({"ids":["a"]})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(f.call(c.command, c.args), refusal) << c.command;
        EXPECT_EQ(f.file(), faulty) << c.command;
    }
    EXPECT_FALSE(conn::has_secret("b"));
}

TEST(ConnectionCommands, SecretsFollowTheirConnection) {
    Fixture f;
    const std::string emoji = "\xf0\x9f\x98\x80";
    auto has = [&](std::string id) { return f.call("connection_has_secret", R"({"id":")" + id + R"("})"); };
    EXPECT_EQ(has("a"), "ok false");
    EXPECT_EQ(f.call("save_connection", R"({"connection":)" + rec("", "A") + R"(,"secret":"pw)" + emoji + "\"}"),
              R"(ok "a")");
    EXPECT_EQ(has("a"), "ok true");
    EXPECT_EQ(conn::get_secret("a"), "pw" + emoji);
    // The file never holds the secret.
    EXPECT_EQ(f.file().find("pw"), std::string::npos);

    // null keeps the stored secret; a new one replaces it; "" removes it.
    EXPECT_EQ(f.call("save_connection", R"({"connection":)" + rec("a", "A2") + R"(,"secret":null})"), R"(ok "a")");
    EXPECT_EQ(conn::get_secret("a"), "pw" + emoji);
    EXPECT_EQ(f.call("save_connection", R"({"connection":)" + rec("a", "A2") + "}"), R"(ok "a")");
    EXPECT_EQ(conn::get_secret("a"), "pw" + emoji);
    EXPECT_EQ(f.call("save_connection", R"({"connection":)" + rec("a", "A3") + R"(,"secret":"new"})"), R"(ok "a")");
    EXPECT_EQ(conn::get_secret("a"), "new");
    EXPECT_EQ(f.call("save_connection", R"({"connection":)" + rec("a", "A4") + R"(,"secret":""})"), R"(ok "a")");
    EXPECT_EQ(has("a"), "ok false");

    // A secret over the limit fails the command after the record was saved; no secret is stored.
    std::string long_secret(1281, 'x');
    EXPECT_EQ(f.call("save_connection", R"({"connection":)" + rec("", "B") + R"(,"secret":")" + long_secret + "\"}"),
              "fail Value of 'password encoded as UTF-16' is longer than the platform limit of 2560 chars");
    EXPECT_EQ(f.call("list_connections", "{}"), "ok [" + compact("a", "A4") + "," + compact("b", "B") + "]");
    EXPECT_EQ(has("b"), "ok false");

    // Deleting a connection deletes its secret.
    EXPECT_EQ(f.call("save_connection", R"({"connection":)" + rec("b", "B") + R"(,"secret":"s"})"), R"(ok "b")");
    EXPECT_EQ(has("b"), "ok true");
    EXPECT_EQ(f.call("delete_connection", R"({"id":"b"})"), "ok null");
    EXPECT_EQ(has("b"), "ok false");
}

TEST(NoSecretService, SaveKeepsTheRecordAndAnswersTheStoreText) {
    Fixture f;
    auto answer = f.call("save_connection", R"({"connection":)" + rec("", "A") + R"(,"secret":"pw"})");
    EXPECT_TRUE(answer.starts_with("fail Couldn't access platform storage: ")) << answer;
    EXPECT_EQ(f.call("list_connections", "{}"), "ok [" + compact("a", "A") + "]");
    EXPECT_EQ(f.call("connection_has_secret", R"({"id":"a"})"), "ok false");
    EXPECT_EQ(f.call("delete_connection", R"({"id":"a"})"), "ok null");
}

} // namespace
} // namespace qv
