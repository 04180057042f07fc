// The connection record: the file's exact bytes, reading a record sent by the page, new ids and the
// order of the saved list.
#include "conn/connection.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

namespace qv::conn {
namespace {

namespace json = boost::json;

// Only id, name and kind are set; the other fields keep the defaults of Connection, which the
// "defaults" row of GoldenBytes spells out: empty strings, port 0 and trust_new_host false. The
// default name "N" and kind "s3" match the JSON texts in ReadingTable, so a row there can expect
// plain minimal("a"). Changing either default breaks those rows.
Connection minimal(std::string id, std::string name = "N", std::string kind = "s3") {
    Connection record;
    record.id = std::move(id);
    record.name = std::move(name);
    record.kind = std::move(kind);
    return record;
}

TEST(ConnectionFile, GoldenBytes) {
    // The values are given by position, so they follow the declaration order of the 13 fields;
    // moving a field in the struct shifts them. Each field holds something other than its default,
    // so one that is dropped or swapped on writing shows up in the text. 65535 is the largest port
    // a 16-bit field can hold.
    Connection full{"nas-1",  "Q\"\\/\b\t\n\f\r\x01\x1f\x7f é 😀", "sftp", "https://e.example/x", "bkt", "eu-west-1",
                    "h.local", 65535, "ünï", "~/.ssh/id_ed25519", true, "/srv/", "smb"};
    struct Case {
        std::string label;
        Connections list;
        std::string expected;
    };
    const Case cases[] = {
        {"empty", {}, "[]"},
        {"defaults",
         {minimal("a", "A")},
         "[\n  {\n    \"id\": \"a\",\n    \"name\": \"A\",\n    \"kind\": \"s3\",\n    \"endpoint\": \"\",\n"
         "    \"bucket\": \"\",\n    \"region\": \"\",\n    \"host\": \"\",\n    \"port\": 0,\n    \"user\": \"\",\n"
         "    \"key_path\": \"\",\n    \"trust_new_host\": false,\n    \"root\": \"\",\n    \"mount_kind\": \"\"\n"
         "  }\n]"},
        {"every field, escapes and non-ASCII, two records",
         {full, minimal("b", "B", "ftp")},
         "[\n  {\n    \"id\": \"nas-1\",\n"
         "    \"name\": \"Q\\\"\\\\/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f é 😀\",\n"
         "    \"kind\": \"sftp\",\n    \"endpoint\": \"https://e.example/x\",\n    \"bucket\": \"bkt\",\n"
         "    \"region\": \"eu-west-1\",\n    \"host\": \"h.local\",\n    \"port\": 65535,\n    \"user\": \"ünï\",\n"
         "    \"key_path\": \"~/.ssh/id_ed25519\",\n    \"trust_new_host\": true,\n    \"root\": \"/srv/\",\n"
         "    \"mount_kind\": \"smb\"\n  },\n  {\n    \"id\": \"b\",\n    \"name\": \"B\",\n    \"kind\": \"ftp\",\n"
         "    \"endpoint\": \"\",\n    \"bucket\": \"\",\n    \"region\": \"\",\n    \"host\": \"\",\n    \"port\": 0,\n"
         "    \"user\": \"\",\n    \"key_path\": \"\",\n    \"trust_new_host\": false,\n    \"root\": \"\",\n"
         "    \"mount_kind\": \"\"\n  }\n]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(file_json(c.list), c.expected) << c.label;
    // One record with its defaults is 17 lines and ends without a line break.
    auto text = file_json({minimal("a")});
    // Two lines for the brackets, two for the braces and 13 for the fields make 17, with 16 breaks
    // between them. A field added to the record raises this number.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 16);
}

TEST(ConnectionArgument, ReadingTable) {
    // Starts from the record that the shortest accepted JSON text gives, so a row names just the
    // fields its text sets differently.
    auto with = [](auto change) {
        Connection record = minimal("a");
        change(record);
        return record;
    };
    struct Case {
        std::string json;
        std::variant<Connection, std::string> expected; // the record, or the refusal
    };
    // Unknown keys are skipped, and key case counts: "Port":22 leaves port at 0. A null port also
    // reads as 0, while a null name is refused. The array form goes by position and needs 3 to 13
    // elements: in ["a","N","s3","","","","h",null,"u"] the host is at index 6, the null port at 7
    // and the user at 8. In {"port":"x","id":5} both values are wrong, and the 5 is reported
    // because "id" sorts before "port".
    const Case cases[] = {
        {R"({"id":"a","name":"N","kind":"s3"})", minimal("a")},
        {R"({"kind":"s3","name":"N","id":"a","Port":22,"extra":{"x":[1]}})", minimal("a")},
        {R"({"id":"a","name":"N","kind":"s3","port":null})", minimal("a")},
        {R"({"id":"a","name":"N","kind":"s3","port":65535,"trust_new_host":true})",
         with([](Connection& r) { r.port = 65535, r.trust_new_host = true; })},
        {R"({"id":"a","name":"N","kind":"s3","port":65536})", "invalid value: integer `65536`, expected u16"},
        {R"({"id":"a","name":"N","kind":"s3","port":-1})", "invalid value: integer `-1`, expected u16"},
        {R"({"id":"a","name":"N","kind":"s3","port":22.5})", "invalid type: floating point `2.25E1`, expected u16"},
        {R"({"id":"a","name":"N","kind":"s3","port":"22"})", "invalid type: string \"22\", expected u16"},
        {R"({"id":"a","name":"N","kind":"s3","trust_new_host":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"id":"a","name":"N","kind":"s3","trust_new_host":"true"})",
         "invalid type: string \"true\", expected a boolean"},
        {R"({"id":"a","name":null,"kind":"s3"})", "invalid type: null, expected a string"},
        {R"({"id":"a","name":"N","kind":"s3","root":["/"]})", "invalid type: array, expected a string"},
        {R"({"id":"a","name":"N"})", "missing field `kind`"},
        {R"({"kind":"s3"})", "missing field `id`"},
        // Present fields are read before missing ones are reported, in the byte order of the keys.
        {R"({"id":"a","kind":"s3","port":-1})", "invalid value: integer `-1`, expected u16"},
        {R"({"port":"x","id":5})", "invalid type: integer `5`, expected a string"},
        {R"(["a","N","sftp"])", minimal("a", "N", "sftp")},
        {R"(["a","N","s3","","","","h",null,"u"])", with([](Connection& r) { r.host = "h", r.user = "u"; })},
        {R"(["a","N"])", "invalid length 2, expected struct Connection with 13 elements"},
        {R"(["a","N","s3","","","","",0,"","",false,"","",1])", "invalid length 14, expected fewer elements in array"},
        {R"(["a","N","s3","","","","",0,"","","no"])", "invalid type: string \"no\", expected a boolean"},
        {R"("a")", "invalid type: string \"a\", expected struct Connection"},
        {R"(7)", "invalid type: integer `7`, expected struct Connection"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // json::parse throws on text that is not JSON, so each row has to be well-formed; the
        // refusals in the table all come from read_connection.
        auto read = read_connection(json::parse(c.json));
        if (const auto* refusal = std::get_if<std::string>(&c.expected)) {
            // The result has an error to read only when it holds no value, so this has to stop the
            // test before the next line. The other branch guards its dereference in the same way.
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error(), *refusal);
        } else {
            ASSERT_TRUE(read.has_value()) << read.error();
            EXPECT_EQ(*read, std::get<Connection>(c.expected));
        }
    }
}

TEST(ConnectionIds, NewIds) {
    struct Case {
        std::string name;
        std::vector<std::string> taken;
        std::string expected;
    };
    // After lower-casing, each character that is not an ASCII letter or digit becomes one dash,
    // then dashes at both ends are dropped. "S3 (prod)" becomes "s3--prod-" and then "s3--prod";
    // "Ürün" becomes "-r-n" and then "r-n", one dash per character, not per byte. If nothing is
    // left, the id is "conn". A taken id gets the lowest free number from 2 up, so a gap is
    // filled: with "my-nas" and "my-nas-3" taken, the answer is "my-nas-2".
    const Case cases[] = {
        {"My NAS", {}, "my-nas"},
        {"My NAS", {"my-nas"}, "my-nas-2"},
        {"My NAS", {"my-nas-2", "my-nas"}, "my-nas-3"},
        {"My NAS", {"my-nas", "my-nas-3"}, "my-nas-2"},
        {"  Office FTP  ", {}, "office-ftp"},
        {"S3 (prod)", {}, "s3--prod"},
        {"a_b.c-d", {}, "a-b-c-d"},
        {"Ürün", {}, "r-n"},
        {"\xc4\xb0stanbul", {}, "i-stanbul"}, // full lower-casing: U+0130 gives "i" and a combining dot
        {"\xe2\x84\xaa" "elvin", {}, "kelvin"}, // KELVIN SIGN lower-cases to an ASCII "k"
        {"中文", {}, "conn"},
        {"!!!", {"conn"}, "conn-2"},
        {"conn", {"conn"}, "conn-2"},
        {"", {}, "conn"},
    };
    for (const auto& c : cases) {
        Connections list;
        for (const auto& id : c.taken)
            list.push_back(minimal(id));
        EXPECT_EQ(new_connection_id(c.name, list), c.expected) << c.name;
    }
}

TEST(ConnectionIds, BlankNames) {
    struct Case {
        std::string name;
        bool blank;
    };
    // Blank covers Unicode white space as well as ASCII: U+00A0, U+3000 and U+0085 count. U+200B,
    // the zero width space, does not, although it shows nothing on screen.
    const Case cases[] = {{"", true},          {"   ", true},  {"\t\n\r\v\f", true}, {"\xc2\xa0", true},
                          {"\xe3\x80\x80", true}, {"\xc2\x85", true}, {" a ", false},  {"\xe2\x80\x8b", false}};
    for (const auto& c : cases)
        EXPECT_EQ(is_blank_name(c.name), c.blank) << c.name;
}

TEST(ConnectionList, Reorder) {
    // The name is joined to the id so that records sharing an id can be told apart, as in "a1 a2".
    auto ids = [](const Connections& list) {
        std::string out;
        for (const auto& record : list)
            out += record.id + record.name + " ";
        return out;
    };
    const Connections abc = {minimal("a", "1"), minimal("b", "1"), minimal("c", "1")};
    // Two records share the id "a" (a list edited by hand).
    const Connections twins = {minimal("a", "1"), minimal("b", "1"), minimal("a", "2")};
    struct Case {
        Connections list;
        std::vector<std::string> order;
        std::string expected;
    };
    // Records named in the order come first and the rest follow in their old sequence: {"c", "a"}
    // on a, b, c gives c, a, b. Unknown ids are passed over and a repeated id counts the first
    // time. An id shared by two records moves both, in their old sequence, so no record is lost or
    // doubled.
    const Case cases[] = {
        {abc, {"c", "a"}, "c1 a1 b1 "},
        {abc, {"zzz", "b"}, "b1 a1 c1 "},
        {abc, {}, "a1 b1 c1 "},
        {abc, {"c", "c", "c"}, "c1 a1 b1 "},
        {abc, {"c", "b", "a", "b"}, "c1 b1 a1 "},
        {twins, {"b"}, "b1 a1 a2 "},
        {twins, {"a", "b", "a"}, "a1 a2 b1 "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ids(reordered(c.list, c.order)), c.expected);
}

} // namespace
} // namespace qv::conn
