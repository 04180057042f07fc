// Bytes written as hexadecimal, as "%XX" for addresses and signatures, and as JSON strings.
#include "base/json_text.hpp"
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

using namespace std::string_literals;

// Every row goes through three calls: the lower-case default, HexCase::Upper, and append_hex,
// which writes into a string the caller already holds.
TEST(HexEncode, EveryByteInEitherCase) {
    struct Case {
        std::string bytes;
        std::string lower;
        std::string upper;
    };
    // The "s" suffix builds a std::string with its length, so the row with 0x0a 0xff 0x00 keeps
    // all five bytes. A plain literal would stop at the NUL and leave two.
    const Case cases[] = {
        {"", "", ""},
        {"\x00"s, "00", "00"},
        {"\x0a\xff\x00\x10\x9b"s, "0aff00109b", "0AFF00109B"},
        {"az09", "617a3039", "617A3039"},
        {"\x80\xc3\xa9\x7f", "80c3a97f", "80C3A97F"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex_encode(c.bytes), c.lower) << c.lower;
        EXPECT_EQ(hex_encode(c.bytes, HexCase::Upper), c.upper) << c.upper;
        // Starting from "x" shows that append_hex adds at the end: for "az09" the result must be
        // "x617a3039", not the digits alone.
        std::string appended = "x";
        append_hex(appended, std::as_bytes(std::span(c.bytes)));
        EXPECT_EQ(appended, "x" + c.lower);
    }
}

// Letters and digits stay as they are even when kept is empty. Any other byte must be listed in
// kept, or it becomes "%" and two upper-case digits.
TEST(PercentEncode, EachCallersKeptBytes) {
    struct Case {
        std::string label;
        std::string text;
        std::string kept;
        std::string expected;
    };
    const std::string path_marks = "-._~/"; // asset addresses and signed object paths
    // This differs from path_marks by the slash alone, so "/a b" turns into "/a%20b" under one and
    // "%2Fa%20b" under the other.
    const std::string query_marks = "-._~"; // signed query names and values, bucket names
    // A space becomes "%20" and not "+", and a real "+" becomes "%2B". The work is done byte by
    // byte: the two bytes of "é" give "%C3%A9".
    const Case cases[] = {
        {"empty", "", path_marks, ""},
        {"path keeps slashes and marks", "/a b/x-y_z.~", path_marks, "/a%20b/x-y_z.~"},
        {"query encodes slashes", "/a b/x-y_z.~", query_marks, "%2Fa%20b%2Fx-y_z.~"},
        {"reserved characters", "a+b=c&d?e#f%g*h!i'j(k)l:m@n,o;p$q", query_marks,
         "a%2Bb%3Dc%26d%3Fe%23f%25g%2Ah%21i%27j%28k%29l%3Am%40n%2Co%3Bp%24q"},
        {"bytes past ASCII upper-case", "\xc3\xa9\x80\xff", path_marks, "%C3%A9%80%FF"},
        {"control bytes and NUL", "a\x00\n\x7f"s, path_marks, "a%00%0A%7F"},
        {"nothing kept but letters and digits", "aZ09-._~/", "", "aZ09%2D%2E%5F%7E%2F"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(percent_encode(c.text, c.kept), c.expected) << c.label;
}

TEST(JsonString, EscapesAsJsonRequiresAndKeepsTheRest) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"plain / text", R"("plain / text")"},
        {"q\"b\\", R"("q\"b\\")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {"\x00\x01\x1f\x0b"s, R"("\u0000\u0001\u001f\u000b")"},
        {"\x7f é 😀 \xff", "\"\x7f é 😀 \xff\""}, // DEL and bytes past ASCII go as they are
    };
    for (const auto& c : cases) {
        // The open bracket must survive, since append_string adds the quoted text after what is
        // there.
        std::string out = "[";
        json_text::append_string(out, c.text);
        EXPECT_EQ(out, "[" + c.expected) << c.expected;
        // The counted writer of whole answers gives the same text.
        EXPECT_EQ(json_text::to_text(c.text), c.expected) << c.expected;
    }
}

} // namespace
} // namespace qv
