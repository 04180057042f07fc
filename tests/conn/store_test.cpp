// connections.json as found on disk: what loads, what is refused with which text and position, and
// finding a connection by id.
#include "../fs/fixture.hpp"
#include "conn/store.hpp"

#include <gtest/gtest.h>

namespace qv::conn {
namespace {

// Builds one record in object form. `members` goes in before the closing brace, so it must be
// empty or start with a comma. The fixed part is 32 characters, 33 with the list's opening
// bracket, and the expected columns below depend on that: in the duplicate case the comma is
// column 34 and the second `"id"` ends at 38.
std::string line(std::string_view members) {
    return R"({"id":"a","name":"N","kind":"s3")" + std::string(members) + "}";
}

TEST(ConnectionsFile, LoadTable) {
    struct Case {
        std::string label;
        std::string content;
        std::string expected; // the loaded list as the file would be written again, or the refusal
    };
    Connection a;
    a.id = "a", a.name = "N", a.kind = "s3";
    Connection sftp = a;
    sftp.kind = "sftp";
    Connection unicode = a;
    unicode.name = "Ürün 😀 \"q\"";
    // Refusals name the place where reading stopped. The port `65536` fills columns 42 to 46 and
    // is reported at 46. In the array of fourteen, thirteen elements fill the struct and the extra
    // `1` stands at column 48.
    const Case cases[] = {
        {"empty list", " \t\r\n[]\n", "[]"},
        {"only the required fields", "[" + line("") + "]", file_json({a})},
        {"an unknown key and a mis-cased one are skipped", "[" + line(R"(,"Port":22,"x":{"y":[null]})") + "]",
         file_json({a})},
        {"null port", "[" + line(R"(,"port":null)") + "]", file_json({a})},
        {"array form", R"([["a","N","sftp"]])", file_json({sftp})},
        {"non-ASCII and escapes", "[" + file_json({unicode}).substr(1), file_json({unicode})},
        {"empty file", "", "@EOF while parsing a value at line 1 column 0"},
        {"byte-order mark", "\xef\xbb\xbf[]", "@unexpected byte 0xef at line 1 column 1"},
        {"not an array", "{}", "@invalid type: object, expected a list at line 1 column 1"},
        {"trailing text", "[] x", "@trailing characters at line 1 column 4"},
        {"kind missing", "[\n  {\"id\":\"a\",\"name\":\"N\"}\n]", "@missing field `kind` at line 2 column 23"},
        {"duplicate field", "[" + line(R"(,"id":"b")") + "]", "@duplicate field `id` at line 1 column 38"},
        {"port too large", "[" + line(R"(,"port":65536)") + "]",
         "@invalid value: integer `65536`, expected u16 at line 1 column 46"},
        {"port fraction", "[" + line(R"(,"port":22.5)") + "]",
         "@invalid type: floating point `22.5`, expected u16 at line 1 column 45"},
        {"trust given as text", "[" + line(R"(,"trust_new_host":"true")") + "]",
         "@invalid type: string \"true\", expected a boolean at line 1 column 57"},
        {"array of two", R"([["a","N"]])", "@invalid length 2, expected struct Connection with 13 elements at line 1 column 10"},
        {"array of fourteen", R"([["a","N","s3","","","","",0,"","",false,"","",1]])",
         "@trailing characters at line 1 column 48"},
        {"not UTF-8", "[\"\xff\"]", "@stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::TempDir dir;
        test::write_file(dir / "connections.json", c.content);
        auto list = load_connections(dir.path());
        // A leading `@` marks a refusal; the rest is the message after the file's path.
        if (c.expected.starts_with("@")) {
            ASSERT_FALSE(list);
            EXPECT_EQ(list.error().message(), dir / "connections.json: " + c.expected.substr(1));
            continue;
        }
        ASSERT_TRUE(list) << list.error().message();
        // Comparing the rewritten text shows what was dropped or normalised: an unknown key is
        // gone, and a null port equals one that was not given.
        EXPECT_EQ(file_json(*list), c.expected);
    }
}

TEST(ConnectionsFile, MissingFileAndFind) {
    test::TempDir dir;
    // None of these nested directories exist yet. Loading creates them and answers an empty list,
    // but writes no file.
    const std::string config = dir / "a/b/config";
    auto empty = load_connections(config);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_TRUE(std::filesystem::is_directory(config));
    EXPECT_FALSE(std::filesystem::exists(config + "/connections.json"));

    // Two records share an id, so the lookup must settle on one: the first in file order.
    test::write_file(config + "/connections.json",
                     R"([{"id":"Home","name":"first","kind":"s3"},{"id":"Home","name":"second","kind":"s3"}])");
    struct Case {
        std::string id, expected;
    };
    // Ids match by exact case, so `home` misses `Home`. An empty id is simply not found.
    const Case cases[] = {{"Home", "first"}, {"home", "!No connection named home"}, {"", "!No connection named "}};
    for (const auto& c : cases) {
        auto found = find_connection(config, c.id);
        // The `!` keeps an error text from passing for a connection's name.
        EXPECT_EQ(found ? found->name : "!" + found.error().message(), c.expected) << c.id;
    }
    // A faulty file is reported as such, not as a missing id.
    test::write_file(config + "/connections.json", "[");
    // The lone bracket is column 1, and the input ends right after it.
    auto found = find_connection(config, "Home");
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().message(), config + "/connections.json: EOF while parsing a value at line 1 column 1");
}

} // namespace
} // namespace qv::conn
