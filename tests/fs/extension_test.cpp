// The extension rule of listing rows.
#include "fs/listing.hpp"

#include <gtest/gtest.h>

namespace qv::fs {
namespace {

TEST(Extension, IsTheLowerCasedTextAfterTheLastDot) {
    struct Case {
        std::string_view name;
        std::string_view ext;
    };
    const Case cases[] = {
        {"Photo.JPG", "jpg"},
        {"backup.tar.gz", "gz"},
        {".profile", ""},
        {"notes.", ""},
        {"X.ÖL", "öl"},
        {"ÄRGER.ÄÖÜ", "äöü"},
        {"Ω.ΣΑΣ", "σας"},
        {"README", ""},
        {"..x", "x"},
        {"..", ""},
        {".", ""},
        {"", ""},
        {"a\\b.TXT", "txt"}, // read as a Windows path: the part after the last backslash
        {"dir.x\\file", ""},
        {"dir.x/", "x"}, // trailing separators are not part of the name
        {"C:.cfg", ""},  // a drive prefix is not part of the name
        {"bad\xff.PNG", "png"},
        {"x.\xff", "\xEF\xBF\xBD"}, // a bad byte becomes U+FFFD before the rule applies
    };
    for (const auto& c : cases)
        EXPECT_EQ(extension_of(c.name), c.ext) << c.name;
}

} // namespace
} // namespace qv::fs
