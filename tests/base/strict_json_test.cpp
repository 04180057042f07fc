// The strict reader: what it refuses, with which text and where, and what it lets through.
#include "base/strict_json.hpp"
#include "rescue/item.hpp"

#include <gtest/gtest.h>

#include <boost/describe/class.hpp>

namespace {

// A record holding a list of records, as request bodies do.
struct Batch {
    std::vector<qv::Item> items;
    // An object may leave this out and it stays empty. In the array form it is the second element.
    std::string note;
};
// The order makes [[...],"n"] a batch with its items first and its note second.
BOOST_DESCRIBE_STRUCT(Batch, (), (items, note))

} // namespace

template <> struct qv::json::RecordInfo<Batch> {
    static constexpr std::string_view name = "Batch";
    // Since items comes first, an array of one element is accepted, while an empty array is
    // refused.
    static constexpr std::array<std::string_view, 1> required{"items"};
};

namespace qv {
namespace {

using json::FaultKind;

// The expected text is compared whole, so a change of wording, path or column shows up as a
// failure.
struct Refusal {
    const char* name;
    std::string text;
    // Syntax covers broken or cut JSON, bad bytes and text left over. Content covers readable JSON
    // that does not fit the record.
    FaultKind kind;
    std::string expected; // the whole error text: path, message and place
};

// The column is that of the last character read when the fault is found. A missing key shows at
// the closing brace, column 14 in the first row, and a repeated one at its closing quote, column
// 29 in the second, before its value is read.
TEST(StrictJson, RefusesWithExactTextAndPlace) {
    // Numbers keep their written form, so `1e3` and `-0` come back as typed. 18446744073709551616
    // is one more than a u64 holds and is taken for a floating point number, a fault of type.
    // 4294967296 is one more than a u32 holds but still a whole number, a fault of value. Invalid
    // UTF-8 is reported at column 0, not at the byte itself.
    const Refusal cases[] = {
        {"missing key", R"([{"label":"x"}])", FaultKind::Content,
         "[0]: missing field `media_key` at line 1 column 14"},
        {"key twice", R"([{"media_key":"a","media_key":"b"}])", FaultKind::Content,
         "[0]: duplicate field `media_key` at line 1 column 29"},
        {"negative", R"([{"media_key":"a","size_bytes":-1}])", FaultKind::Content,
         "[0].size_bytes: invalid value: integer `-1`, expected u64 at line 1 column 33"},
        {"minus zero", R"([{"media_key":"a","size_bytes":-0}])", FaultKind::Content,
         "[0].size_bytes: invalid value: integer `-0`, expected u64 at line 1 column 33"},
        {"fraction", R"([{"media_key":"a","size_bytes":1.5}])", FaultKind::Content,
         "[0].size_bytes: invalid type: floating point `1.5`, expected u64 at line 1 column 34"},
        {"exponent", R"([{"media_key":"a","taken_ms":1e3}])", FaultKind::Content,
         "[0].taken_ms: invalid type: floating point `1e3`, expected u64 at line 1 column 32"},
        {"quoted number", R"([{"media_key":"a","size_bytes":"5"}])", FaultKind::Content,
         "[0].size_bytes: invalid type: string \"5\", expected u64 at line 1 column 34"},
        {"beyond 64 bits", R"([{"media_key":"a","size_bytes":18446744073709551616}])", FaultKind::Content,
         "[0].size_bytes: invalid type: floating point `18446744073709551616`, expected u64 at line 1 column "
         "51"},
        {"beyond 32 bits", R"([{"media_key":"a","attempts":4294967296}])", FaultKind::Content,
         "[0].attempts: invalid value: integer `4294967296`, expected u32 at line 1 column 39"},
        {"bool as text", R"([{"media_key":"a","approved":"true"}])", FaultKind::Content,
         "[0].approved: invalid type: string \"true\", expected a boolean at line 1 column 35"},
        {"null text", R"([{"media_key":null}])", FaultKind::Content,
         "[0].media_key: invalid type: null, expected a string at line 1 column 18"},
        {"unknown state", R"([{"media_key":"a","state":"lost"}])", FaultKind::Content,
         "[0].state: unknown variant `lost`, expected one of `pending`, `queued`, `verified`, `failed`, "
         "`deleted` at line 1 column 32"},
        {"item of another type", R"([5])", FaultKind::Content,
         "[0]: invalid type: integer `5`, expected struct Item at line 1 column 2"},
        {"line and column after line ends", "[\n  {\n    \"media_key\": 5\n  }\n]", FaultKind::Content,
         "[0].media_key: invalid type: integer `5`, expected a string at line 3 column 18"},
        {"empty", "", FaultKind::Syntax, "EOF while parsing a value at line 1 column 0"},
        {"white space only", " \n ", FaultKind::Syntax, "EOF while parsing a value at line 2 column 1"},
        {"cut short", R"([{"media_key":"a")", FaultKind::Syntax,
         "EOF while parsing a value at line 1 column 17"},
        {"text after the list", "[] x", FaultKind::Syntax, "trailing characters at line 1 column 4"},
        {"byte-order mark", "\xEF\xBB\xBF[]", FaultKind::Syntax, "unexpected byte 0xef at line 1 column 1"},
        {"trailing comma", "[{\"media_key\":\"a\"},]", FaultKind::Syntax,
         "unexpected character `]` at line 1 column 20"},
        {"not UTF-8", "[{\"media_key\":\"\xff\"}]", FaultKind::Syntax,
         "stream did not contain valid UTF-8 at line 1 column 0"},
    };
    for (const auto& c : cases) {
        auto read = read_items(c.text);
        ASSERT_FALSE(read) << c.name;
        EXPECT_EQ(read.error().text(), c.expected) << c.name;
        EXPECT_EQ(read.error().kind, c.kind) << c.name;
    }
}

TEST(StrictJson, NamesThePlaceInsideNestedRecords) {
    // The path grows by a dot for a member and by a zero-based index for a list element, so
    // "items[1].size_bytes" is in the second item. A fault of the outer record itself has no path.
    // An array too short is a Content fault. One too long is a Syntax fault, because the reader
    // has finished the record and finds more text.
    const Refusal cases[] = {
        {"field of a list element", R"({"items":[{"media_key":"a"},{"media_key":"b","size_bytes":"x"}]})",
         FaultKind::Content,
         "items[1].size_bytes: invalid type: string \"x\", expected u64 at line 1 column 61"},
        {"element without its key", R"({"items":[{"media_key":"a"},{}]})", FaultKind::Content,
         "items[1]: missing field `media_key` at line 1 column 30"},
        {"record key twice", R"({"items":[],"items":[]})", FaultKind::Content,
         "duplicate field `items` at line 1 column 19"},
        {"record of another type", "true", FaultKind::Content,
         "invalid type: boolean `true`, expected struct Batch at line 1 column 4"},
        {"array form too short", "[]", FaultKind::Content,
         "invalid length 0, expected struct Batch with 2 elements at line 1 column 2"},
        {"element array form too short", R"({"items":[[]]})", FaultKind::Content,
         "items[0]: invalid length 0, expected struct Item with 17 elements at line 1 column 12"},
        {"array form too long", R"([[],"n","x"])", FaultKind::Syntax,
         "trailing characters at line 1 column 11"},
        {"list of another type", R"({"items":{}})", FaultKind::Content,
         "items: invalid type: object, expected a list at line 1 column 10"},
    };
    for (const auto& c : cases) {
        // The same checks run through the general reader, where Batch is the outermost value and
        // not a list.
        auto read = json::read<Batch>(c.text);
        ASSERT_FALSE(read) << c.name;
        EXPECT_EQ(read.error().text(), c.expected) << c.name;
        EXPECT_EQ(read.error().kind, c.kind) << c.name;
    }
}

TEST(StrictJson, TakesArrayFormsUnknownKeysAndDepthBelowTheLimit) {
    // The outer array is the batch and its single element is the list of items. The first item is
    // an array that stops after four of its members, the second an object. The unknown "extra" is
    // skipped with everything nested in it, and so is white space around the whole text.
    auto batch = json::read<Batch>(
        R"( [[["k", "label", "", 7], {"media_key": "m", "extra": {"x": [1, {"y": null}]}}]] )");
    ASSERT_TRUE(batch) << batch.error().text();
    ASSERT_EQ(batch->items.size(), 2u);
    EXPECT_EQ(batch->items[0].media_key, "k");
    EXPECT_EQ(batch->items[0].label, "label");
    // The number 7 is fourth in the array, so this holds as long as size_bytes is the fourth
    // described member of an item. Moving a member changes what such arrays mean.
    EXPECT_EQ(batch->items[0].size_bytes, 7u);
    EXPECT_EQ(batch->items[1].media_key, "m");
    EXPECT_EQ(batch->note, "");

    // A depth of 2 gives "[[]]": nothing but brackets, so the column of a refusal equals the depth
    // reached.
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(json::read<boost::json::value>(nested(127)));
    // 127 levels pass and the 128th is refused at its opening bracket, column 128, before any
    // closing bracket is read.
    auto too_deep = json::read<boost::json::value>(nested(128));
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error().text(), "recursion limit exceeded at line 1 column 128");
}

TEST(StrictJson, KeepsAnyValueAndWritesItsKeysSorted) {
    auto value =
        json::read<boost::json::value>(R"({"b":[1,-2,"\u00e9\n"],"a":{"z":null,"y":true},"c":-0,"B":2.5})");
    ASSERT_TRUE(value) << value.error().text();
    EXPECT_TRUE(value->at("c").is_double()); // "-0" is never taken for the integer 0
    // Keys are ordered by byte value, so "B" comes before "a", and inner objects are sorted too
    // while lists keep their order. Fractions are written with an exponent, as 2.5E0. The escaped
    // é comes back as its two bytes, but the line end has to be escaped again.
    EXPECT_EQ(json::write_sorted(*value),
              "{\"B\":2.5E0,\"a\":{\"y\":true,\"z\":null},\"b\":[1,-2,\"\xc3\xa9\\n\"],\"c\":-0E0}");
}

} // namespace
} // namespace qv
