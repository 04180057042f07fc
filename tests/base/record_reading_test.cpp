// Records read from a value already parsed, in the words of files and in those of command arguments.
#include "base/strict_json.hpp"

#include <boost/describe.hpp>
#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qv::test_records {

// The three members cover the cases apart: name must be given, size may be missing or null, and
// tags may be left out although it is no optional.
struct Entry {
    std::string name;
    std::optional<std::uint64_t> size;
    std::vector<std::string> tags;
    // Needed to compare two whole records, one read from text and one from a parsed value.
    bool operator==(const Entry&) const = default;
};
// The order here also fixes the array form: ["a",1,[]] is name, size, tags.
BOOST_DESCRIBE_STRUCT(Entry, (), (name, size, tags))

// No record description: read from an object alone, every member that is not optional needed.
struct Loose {
    std::string root;
    std::optional<std::uint64_t> limit;
    // The default does not make the member optional: without a record description an object
    // lacking "hidden" is refused.
    bool hidden = false;
    std::map<std::string, std::string> labels;
};
BOOST_DESCRIBE_STRUCT(Loose, (), (root, limit, hidden, labels))

} // namespace qv::test_records

// This must be seen before the first read of an Entry, since a specialization cannot follow the
// use that would have instantiated the general template.
template <> struct qv::json::RecordInfo<qv::test_records::Entry> {
    // The name appears in refusals, as in "expected struct Entry".
    static constexpr std::string_view name = "Entry";
    // Members not listed here may be missing from an object. The last one listed also tells how
    // short an array may be in a file: one element is enough.
    static constexpr std::array<std::string_view, 1> required{"name"};
};

namespace qv::json {
namespace {

using test_records::Entry;
using test_records::Loose;

// The refusal of a value, or "" when it is read.
template <class T> std::string refusal(std::string_view json, Wording wording) {
    // The parse throws on broken JSON, so the texts given here have to be well formed. What is
    // tested is the step from value to record.
    auto record = read<T>(boost::json::parse(json), wording);
    return record ? std::string() : record.error().text();
}

// The wordings differ in the names of kinds, such as "array" against "sequence" and "object"
// against "map", and in how short an array may be. Number faults read the same in both.
TEST(RecordReading, EachWordingNamesKindsItsOwnWay) {
    struct Case {
        std::string label;
        std::string json;
        std::string records;   // in the words of files
        std::string arguments; // in the words of command arguments
    };
    // A fraction is refused by its type and a negative by its value. 5.0 is still a fraction but
    // shows as `5`, because the parsed number no longer knows how it was written. In ["a",null]
    // the list of tags is missing and both wordings take it, while ["a"] also lacks the optional
    // size and fails for arguments.
    const Case cases[] = {
        {"array for a string", R"({"name":["a"]})", "name: invalid type: array, expected a string",
         "name: invalid type: sequence, expected a string"},
        {"object for a list", R"({"name":"a","tags":{}})", "tags: invalid type: object, expected a list",
         "tags: invalid type: map, expected a sequence"},
        {"null for the record", "null", "invalid type: null, expected struct Entry",
         "invalid type: null, expected a map"},
        {"element of a list", R"({"name":"a","tags":["x",7]})",
         "tags[1]: invalid type: integer `7`, expected a string",
         "tags[1]: invalid type: integer `7`, expected a string"},
        {"fraction", R"({"name":"a","size":1.5})", "size: invalid type: floating point `1.5`, expected u64",
         "size: invalid type: floating point `1.5`, expected u64"},
        {"whole number written as a fraction", R"({"name":"a","size":5.0})",
         "size: invalid type: floating point `5`, expected u64",
         "size: invalid type: floating point `5`, expected u64"},
        {"negative", R"({"name":"a","size":-1})", "size: invalid value: integer `-1`, expected u64",
         "size: invalid value: integer `-1`, expected u64"},
        {"missing required", R"({"size":1})", "missing field `name`", "missing field `name`"},
        {"array one too long", R"(["a",1,[],2])", "invalid length 4, expected struct Entry with 3 elements",
         "invalid length 4, expected struct Entry with 3 elements"},
        // The page's array form gives every optional member; a file's may stop after the last required.
        {"array of the required alone", R"(["a"])", "", "invalid length 1, expected struct Entry with 3 elements"},
        {"array with the optional", R"(["a",null])", "", ""},
        {"unknown members", R"({"name":"a","other":{"x":[1]}})", "", ""},
    };
    for (const auto& c : cases) {
        // An empty expected text means the record was read, so the accepted rows need no branch of
        // their own.
        EXPECT_EQ(refusal<Entry>(c.json, Wording::Records), c.records) << c.label;
        EXPECT_EQ(refusal<Entry>(c.json, Wording::Arguments), c.arguments) << c.label;
    }
}

TEST(RecordReading, ParsedValueAndTextGiveTheSameRecord) {
    // The members are out of the record's order, one character is escaped, and the size is the
    // largest a u64 holds, so a reader going by position or through a double would give another
    // record.
    const std::string json = R"({"tags":["x","y"],"name":"n\u00e9","size":18446744073709551615})";
    auto from_text = read<Entry>(json);
    auto from_value = read<Entry>(boost::json::parse(json), Wording::Records);
    ASSERT_TRUE(from_text.has_value()) << from_text.error().text();
    ASSERT_TRUE(from_value.has_value()) << from_value.error().text();
    EXPECT_EQ(*from_value, *from_text);
    EXPECT_EQ(from_value->name, "n\xc3\xa9");
    EXPECT_EQ(from_value->size, 18446744073709551615u);
    EXPECT_EQ(from_value->tags, (std::vector<std::string>{"x", "y"}));
    // A text stops at the member past the record's last; a whole value is refused for its length.
    EXPECT_EQ(read<Entry>(R"(["a",1,[],2])").error().text(), "trailing characters at line 1 column 11");
}

TEST(RecordReading, RecordWithoutDescriptionAndMaps) {
    struct Case {
        std::string json;
        std::string refusal;
    };
    // With several members missing, the first in the record's order is named. A fault in a map is
    // placed by its key, as in "labels.a". The array row has four elements for four members and is
    // refused all the same, since this record has no array form.
    const Case cases[] = {
        {R"({"root":"/r","hidden":true,"labels":{"a":"x","b":"y"}})", ""},
        {R"({"hidden":true,"labels":{}})", "missing field `root`"},
        {R"({"root":"/r","labels":{}})", "missing field `hidden`"},
        {R"({"root":"/r","hidden":false})", "missing field `labels`"},
        {R"({"root":"/r","hidden":false,"labels":{"a":1}})", "labels.a: invalid type: integer `1`, expected a string"},
        {R"({"root":"/r","hidden":false,"labels":["a"]})", "labels: invalid type: sequence, expected a map"},
        {R"(["/r",null,true,{}])", "invalid type: sequence, expected a map"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusal<Loose>(c.json, Wording::Arguments), c.refusal) << c.json;
    // The call needs its json:: because the new variable has the same name and would hide the
    // function. The first row must stay one that is accepted, as it is read again here.
    auto read = json::read<Loose>(boost::json::parse(cases[0].json), Wording::Arguments);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->labels, (std::map<std::string, std::string>{{"a", "x"}, {"b", "y"}}));
    // The row has no "limit", and an optional member left out stays empty instead of causing a
    // refusal.
    EXPECT_FALSE(read->limit.has_value());
}

} // namespace
} // namespace qv::json
