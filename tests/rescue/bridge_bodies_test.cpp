// The bridge's decoding of bodies and query strings, its route table, token check and port order.
#include "rescue/bridge.hpp"
#include "rescue/bridge_bodies.hpp"
#include "rescue/bridge_routes.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace qv {
namespace {

// A decoding's outcome as one line: "ok <record as written>" or "<status> <refusal text>".
template <class T> std::string outcome(Decoded<T> decoded) {
    if (!decoded)
        return std::to_string(decoded.error().status) + " " + decoded.error().text;
    // Writing the decoded record back out makes filled-in defaults visible: a download sent
    // without a size shows "bytes":0.
    return "ok " + json::write_compact(*decoded);
}

// Binds one body type and hides it behind a common signature, so a single table can hold cases for
// different records.
template <class T> std::function<std::string(std::string_view)> decoder() {
    return [](std::string_view body) { return outcome(decode_body<T>(body)); };
}

struct BodyCase {
    const char* name;
    std::function<std::string(std::string_view)> decode;
    std::string body;
    std::string expected;
};

TEST(BridgeBodies, DecodeIntoTheirRecordOrRefuseWithStatusAndText) {
    // Status 400 is for text that cannot be read as JSON, 422 for valid JSON that does not fit the
    // record. The exception among the cases is an array with too many elements, which is reported
    // as trailing characters with 400, while one with too few gets 422.
    const std::string parse = "400 Failed to parse the request body as JSON: ";
    const std::string fit = "422 Failed to deserialize the JSON body into the target type: ";
    const BodyCase cases[] = {
        {"failure with its key only", decoder<FailureBody>(), R"({"media_key":"k"})",
         R"(ok {"media_key":"k","error":""})"},
        {"unknown key holding an array", decoder<FailureBody>(),
         R"({"media_key":"k","more":[1,{"a":[]}],"error":"e"})", R"(ok {"media_key":"k","error":"e"})"},
        {"download without bytes", decoder<DownloadedBody>(), R"({"local_path":"/d/p.jpg","media_key":"k"})",
         R"(ok {"media_key":"k","local_path":"/d/p.jpg","bytes":0})"},
        {"download as an array of two texts", decoder<DownloadedBody>(), R"(["k","/d/p.jpg"])",
         R"(ok {"media_key":"k","local_path":"/d/p.jpg","bytes":0})"},
        {"download as an array of one text", decoder<DownloadedBody>(), R"(["k"])",
         fit + "invalid length 1, expected struct DownloadedBody with 3 elements at line 1 column 5"},
        {"download as an array too long", decoder<DownloadedBody>(), R"(["k","p",1,2])",
         parse + "trailing characters at line 1 column 12"},
        {"download without its path", decoder<DownloadedBody>(), R"({"media_key":"k"})",
         fit + "missing field `local_path` at line 1 column 17"},
        {"negative bytes", decoder<DownloadedBody>(), R"({"media_key":"k","local_path":"p","bytes":-1})",
         fit + "bytes: invalid value: integer `-1`, expected u64 at line 1 column 44"},
        {"bytes with a fraction", decoder<DownloadedBody>(),
         R"({"media_key":"k","local_path":"p","bytes":1.5})",
         fit + "bytes: invalid type: floating point `1.5`, expected u64 at line 1 column 45"},
        {"bytes as digits in a text", decoder<DownloadedBody>(),
         R"({"media_key":"k","local_path":"p","bytes":"7"})",
         fit + "bytes: invalid type: string \"7\", expected u64 at line 1 column 45"},
        {"key twice, equal values", decoder<FailureBody>(), R"({"media_key":"k","media_key":"k"})",
         fit + "duplicate field `media_key` at line 1 column 28"},
        {"keys not a list", decoder<KeysBody>(), R"({"media_keys":"k"})",
         fit + "media_keys: invalid type: string \"k\", expected a list at line 1 column 17"},
        {"a key that is no text", decoder<KeysBody>(), R"({"media_keys":["a",7]})",
         fit + "media_keys[1]: invalid type: integer `7`, expected a string at line 1 column 20"},
        {"keys body of another type", decoder<KeysBody>(), "null",
         fit + "invalid type: null, expected struct KeysBody at line 1 column 4"},
        {"keys body as an empty array", decoder<KeysBody>(), "[]",
         fit + "invalid length 0, expected struct KeysBody with 1 element at line 1 column 2"},
        {"item without its key", decoder<InventoryBody>(), R"({"items":[{"media_key":"a"},{"label":"b"}]})",
         fit + "items[1]: missing field `media_key` at line 1 column 41"},
        {"item of another type", decoder<InventoryBody>(), R"({"items":["a"]})",
         fit + "items[0]: invalid type: string \"a\", expected struct Item at line 1 column 13"},
        {"item with an unknown state", decoder<InventoryBody>(),
         R"({"items":[{"media_key":"a","state":"gone"}]})",
         fit + "items[0].state: unknown variant `gone`, expected one of `pending`, `queued`, `verified`, "
               "`failed`, `deleted` at line 1 column 41"},
        {"inventory of another type", decoder<InventoryBody>(), "\"x\"",
         fit + "invalid type: string \"x\", expected struct InventoryBody at line 1 column 3"},
        {"empty body", decoder<KeysBody>(), "", parse + "EOF while parsing a value at line 1 column 0"},
        {"white space only", decoder<KeysBody>(), " \t\r\n",
         parse + "EOF while parsing a value at line 2 column 0"},
        {"something after the value", decoder<KeysBody>(), R"({"media_keys":[]} x)",
         parse + "trailing characters at line 1 column 19"},
        {"white space after the value", decoder<KeysBody>(), "{\"media_keys\":[]}\r\n\t ",
         R"(ok {"media_keys":[]})"},
        {"not UTF-8", decoder<KeysBody>(), "{\"media_keys\":[\"\xc3\"]}",
         parse + "stream did not contain valid UTF-8 at line 1 column 0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.decode(c.body), c.expected) << c.name;
}

TEST(BridgeBodies, NestingIsReadUpTo127LevelsInsideABody) {
    // The outer object is the first level, so depth - 1 arrays bring the total to depth. The depth
    // must be at least 1, as a negative count would turn into a huge string length. The arrays sit
    // under a key the record does not know, so skipped values count towards the limit too.
    auto body = [](int depth) {
        return R"({"media_keys":[],"x":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
    };
    EXPECT_EQ(outcome(decode_body<KeysBody>(body(127))), R"(ok {"media_keys":[]})");
    // The text before the arrays is 21 characters long, and level 128 is the 127th bracket: 21 +
    // 127 gives column 148.
    EXPECT_EQ(outcome(decode_body<KeysBody>(body(128))),
              "400 Failed to parse the request body as JSON: recursion limit exceeded at line 1 column 148");
}

TEST(BridgeBodies, TakeOnlyJsonContentTypes) {
    struct Case {
        std::optional<std::string_view> value;
        bool taken;
    };
    // The type is compared without regard to case, and a "+json" suffix is taken as well.
    // Parameters are checked for form even though their values do not matter: one without a value,
    // an unclosed quote or a byte outside ASCII refuses the whole header. A list of two types is
    // refused although its first one would do.
    const Case cases[] = {
        {"application/json", true},
        {"application/json; charset=utf-8", true},
        {"application/json;charset=\"utf-8\"", true},
        {"Application/JSON", true},
        {"application/vnd.api+json", true},
        {"application/json\t; a=b ;c=d", true},
        {std::nullopt, false},
        {"", false},
        {"text/plain", false},
        {"text/json", false},
        {"application/jsonx", false},
        {"application/json+xml", false},
        {"application/", false},
        {"application/json; charset", false},
        {"application/json; charset=\"utf-8", false},
        {"application/json, text/plain", false},
        {"application/json\x01", false},
        {"application/json; x=\xc3\xa9", false},
    };
    for (const auto& c : cases) {
        // An empty result means the type is accepted; a value carries the refusal to send.
        auto refused = refuse_content_type(c.value);
        EXPECT_EQ(!refused, c.taken) << (c.value ? *c.value : "(no header)");
        // A missing header, a malformed one and a wrong type all get the same status and text.
        if (refused) {
            EXPECT_EQ(refused->status, 415u);
            EXPECT_EQ(refused->text, "Expected request with `Content-Type: application/json`");
        }
    }
}

// Shows a decoded query as one line, in the form the table below expects, or as its status and
// refusal text.
std::string query_outcome(std::optional<std::string_view> query) {
    auto decoded = decode_queue_query(query);
    if (!decoded)
        return std::to_string(decoded.error().status) + " " + decoded.error().text;
    // A parameter that was not given must stay distinct from one given as 0: "wait_ms=0" shows 0,
    // an absent one shows "none".
    auto shown = [](const std::optional<std::uint64_t>& n) { return n ? std::to_string(*n) : "none"; };
    return "limit " + shown(decoded->limit) + " wait_ms " + shown(decoded->wait_ms);
}

TEST(BridgeBodies, DecodeQueryStringsAsForms) {
    struct Case {
        std::optional<std::string_view> query;
        std::string expected;
    };
    const std::string refused = "400 Failed to deserialize query string: ";
    // Names and values are both decoded before use, so "li%6Dit=%37" is limit 7 and "li%6dit"
    // collides with an earlier "limit". A plus decodes to a space: "limit+" is then an unknown
    // name and ignored, while "+1" is no number. Unknown names may repeat or hold broken escapes.
    // The largest value is 18446744073709551615, or 2^64 - 1; one more is refused rather than
    // wrapped. A bare "limit" equals "limit=" and fails as empty, while empty pairs between
    // ampersands are skipped.
    const Case cases[] = {
        {std::nullopt, "limit none wait_ms none"},
        {"", "limit none wait_ms none"},
        {"limit=10&other=x", "limit 10 wait_ms none"},
        {"wait_ms=5000", "limit none wait_ms 5000"},
        {"&&limit=3&&wait_ms=0&", "limit 3 wait_ms 0"},
        {"li%6Dit=%37&wait%5Fms=18446744073709551615", "limit 7 wait_ms 18446744073709551615"},
        {"limit+=1", "limit none wait_ms none"},
        {"other=%zz&other=1", "limit none wait_ms none"},
        {"limit=ten", refused + "limit: invalid digit found in string"},
        {"limit=+1", refused + "limit: invalid digit found in string"},
        {"limit=-1", refused + "limit: invalid digit found in string"},
        {"wait_ms=1.5", refused + "wait_ms: invalid digit found in string"},
        {"limit=", refused + "limit: cannot parse integer from empty string"},
        {"limit", refused + "limit: cannot parse integer from empty string"},
        {"limit=18446744073709551616", refused + "limit: number too large to fit in target type"},
        {"limit=1&limit=1", refused + "duplicate field `limit`"},
        {"limit=1&li%6dit=2", refused + "duplicate field `limit`"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(query_outcome(c.query), c.expected) << (c.query ? *c.query : "(no query)");
}

TEST(BridgeRoutes, MatchExactPathsWithOneMethodEach) {
    struct Case {
        std::string_view method;
        std::string_view path;
        // The error side is the HTTP status to answer with.
        std::expected<Route, unsigned> expected;
    };
    // The path decides first: an unknown one is 404 whatever the method, and a known one with
    // another method is 405. Both are compared exactly, so "get" is a wrong method and "/Health"
    // or "/health/" an unknown path.
    const Case cases[] = {
        {"GET", "/health", Route::Health},
        {"POST", "/inventory", Route::Inventory},
        {"GET", "/queue", Route::Queue},
        {"POST", "/downloaded", Route::Downloaded},
        {"GET", "/deletable", Route::Deletable},
        {"POST", "/failed", Route::Failed},
        {"POST", "/deleted", Route::Deleted},
        {"POST", "/health", std::unexpected(405u)},
        {"GET", "/inventory", std::unexpected(405u)},
        {"OPTIONS", "/queue", std::unexpected(405u)},
        {"PUT", "/deleted", std::unexpected(405u)},
        {"get", "/health", std::unexpected(405u)},
        {"GET", "/health/", std::unexpected(404u)},
        {"GET", "/Health", std::unexpected(404u)},
        {"GET", "/", std::unexpected(404u)},
        {"OPTIONS", "*", std::unexpected(404u)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(find_route(c.method, c.path), c.expected) << c.method << " " << c.path;
}

TEST(BridgeRoutes, TokenMustBePrintableAndTheSameBytes) {
    struct Case {
        std::string_view token;
        std::optional<std::string> given;
        bool ok;
    };
    // Equal bytes are not enough: a control character other than tab, the delete character or a
    // byte above ASCII refuses the token even when both sides hold it. An empty token matches
    // nothing, not even an empty header, and blanks are not trimmed. The literals are split after
    // \x7f and \x01 because a hex escape takes in every hex digit that follows, and "b" is one.
    const Case cases[] = {
        {"0123abcd", "0123abcd", true},
        {"0123abcd", std::nullopt, false},
        {"0123abcd", "", false},
        {"0123abcd", "0123abcdx", false},
        {"0123abcd", "0123abc", false},
        {"0123abcd", "0123ABCD", false},
        {"0123abcd", " 0123abcd", false},
        {"a\tb", "a\tb", true},
        {"a\x7f"
         "b",
         "a\x7f"
         "b",
         false},
        {"a\x01"
         "b",
         "a\x01"
         "b",
         false},
        {"a\xc3\xa9", "a\xc3\xa9", false},
        {"", "", false},
    };
    // The given token comes first here, the reverse of the order in the case table. Both convert
    // to a string view, but only the first may be absent.
    for (const auto& c : cases)
        EXPECT_EQ(bridge_token_ok(c.given, c.token), c.ok) << (c.given ? *c.given : "(no header)");
}

TEST(BridgeServer, TriesTheGivenPortThenTheUsualOnesThenAny) {
    using Ports = std::vector<std::uint16_t>;
    struct Case {
        std::optional<std::uint16_t> given;
        Ports expected;
    };
    // The given port moves to the front and is not tried twice: 8788 gives 8788, 8787, 8789, 0. A
    // given 0 counts as no choice, since 0 asks the system for any free port and would otherwise
    // end the search at once. It therefore stays last.
    const Case cases[] = {
        {std::nullopt, {8787, 8788, 8789, 0}}, {0, {8787, 8788, 8789, 0}},
        {8787, {8787, 8788, 8789, 0}},         {8788, {8788, 8787, 8789, 0}},
        {9000, {9000, 8787, 8788, 8789, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(candidate_ports(c.given), c.expected) << (c.given ? std::to_string(*c.given) : "none");
}

} // namespace
} // namespace qv
