// Trimming the white space people type around a folder name; answers made plain ASCII for the page.
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

TEST(TrimWhiteSpace, BothEndsOnly) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"", ""},
        {" \t\r\n", ""},
        {"  /home/a b  ", "/home/a b"},
        {"\xc2\xa0/x\xe3\x80\x80", "/x"},         // no-break space, ideographic space
        {"\xe2\x80\x8b/x", "\xe2\x80\x8b/x"},     // a zero-width space is not white space
        {"/x\xa0", "/x\xa0"},                     // a lone byte is not a no-break space
        {"\xe2\x80\xa8/x\xe2\x80\x89\x0b", "/x"}, // line separator, thin space, vertical tab
        {"/x\xc2", "/x\xc2"},                     // a cut sequence at the end stays
    };
    for (const auto& c : cases)
        EXPECT_EQ(trim_white_space(c.text), c.expected) << c.text;
}

TEST(PlainAscii, AnyNulOrByteFromAboveAsciiAnywhereIsFound) {
    // Every position of a word and of the tail, so no lane of the eight-byte check goes unseen.
    const std::string base(37, 'a');
    EXPECT_TRUE(is_plain_ascii(base));
    EXPECT_TRUE(is_plain_ascii(""));
    EXPECT_TRUE(is_plain_ascii(std::string("\x01\x7f~ ", 4)));
    for (char bad : {'\0', '\x80', '\xff', '\xc3'}) {
        for (std::size_t at = 0; at < base.size(); ++at) {
            std::string text = base;
            text[at] = bad;
            EXPECT_FALSE(is_plain_ascii(text))
                << static_cast<int>(static_cast<unsigned char>(bad)) << " at " << at;
        }
    }
}

TEST(JsonAsAscii, EscapesEveryCharacterPastAsciiAndRepairsTheRest) {
    struct Case {
        std::string json;
        std::string expected;
    };
    const Case cases[] = {
        {R"({"name":"a \"b\" \\ c"})", R"({"name":"a \"b\" \\ c"})"},
        {"[\"\xc3\xa9t\xc3\xa9\"]", R"(["\u00e9t\u00e9"])"},
        {"\"\xe6\x97\xa5\xe2\x80\xa8\"", R"("\u65e5\u2028")"},
        {"\"\xf0\x9f\x98\x80\"", R"("\ud83d\ude00")"}, // past U+FFFF: a surrogate pair
        {"\"\xf4\x8f\xbf\xbf\"", R"("\udbff\udfff")"}, // U+10FFFF, the last one
        {"\"\xef\xbf\xbf\"", R"("\uffff")"},
        {std::string("\"a\0b\"", 5), R"("a\ufffdb")"},
        {"\"\xff\xc3\"", R"("\ufffd\ufffd")"},           // a stray byte; a sequence cut short
        {"\"\xed\xa0\x80\"", R"("\ufffd\ufffd\ufffd")"}, // an encoded surrogate is no character
        {"\"\xc0\xaf\"", R"("\ufffd\ufffd")"},           // nor is an overlong form
    };
    for (const auto& c : cases) {
        std::string ascii = json_as_ascii(c.json);
        EXPECT_EQ(ascii, c.expected) << c.json;
        EXPECT_TRUE(is_plain_ascii(ascii)) << c.json;
    }
}

} // namespace
} // namespace qv
