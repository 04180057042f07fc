// Trimming the white space people type around a folder name.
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

} // namespace
} // namespace qv
