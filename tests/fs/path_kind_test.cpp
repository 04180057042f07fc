// Path kinds, the local path checks and the extension rule.
#include "fs/listing.hpp"
#include "fs/path_kind.hpp"

#include <gtest/gtest.h>

namespace qv::fs {
namespace {

using namespace std::string_view_literals;

TEST(PathKind, TellsKindsApartInListingOrder) {
    struct Case {
        std::string_view path;
        PathKind kind;
    };
    const Case cases[] = {
        {"photos://", PathKind::Photos},
        {"photos://anything", PathKind::Photos},
        {"photos://a.zip!b", PathKind::Photos}, // photos is tested first
        {"Photos://", PathKind::Local},         // exact bytes, case counts
        {"photos:/", PathKind::Local},
        {"qv://", PathKind::Remote},
        {"qv://c", PathKind::Remote},
        {"qv://c/a.zip!b", PathKind::Remote}, // remote before archive
        {"QV://c/", PathKind::Local},
        {"drives://", PathKind::Drives},
        {"drives://C:", PathKind::Local}, // only the exact text is the drive list
        {"drives:/", PathKind::Local},
        {"/d/a.zip!", PathKind::Archive},
        {"/d/a.zip!/docs/x.txt", PathKind::Archive},
        {"/d/A.ZiP!x", PathKind::Archive},
        {".zip!x", PathKind::Archive}, // four bytes before the "!" are enough
        {"zip!x", PathKind::Local},
        {"/d/a.zip", PathKind::Local},       // no "!": a plain file
        {"/d/a.zip/b!c", PathKind::Local},   // the text before the first "!" must end in .zip
        {"/d/x!y.zip!c", PathKind::Local},   // the first "!" decides
        {"/d/a.zip\0!x"sv, PathKind::Local}, // bytes, not a C string
        {"", PathKind::Local},
        {"/", PathKind::Local},
    };
    for (const auto& c : cases)
        EXPECT_EQ(path_kind(c.path), c.kind) << c.path;
}

TEST(PathKind, RemoteAndArchiveTestsStandAlone) {
    // read_slice and dir_size ask only these two: "photos://" and "drives://" are local paths for them.
    EXPECT_TRUE(is_remote_path("qv://"));
    EXPECT_FALSE(is_remote_path("qv:/"));
    EXPECT_FALSE(is_remote_path("photos://x"));
    EXPECT_TRUE(is_archive_path("photos://a.zip!b"));
    EXPECT_FALSE(is_archive_path("drives://"));
}

TEST(PathKind, KindsWithoutABranchSayWhy) {
    EXPECT_EQ(kind_not_available(PathKind::Archive).message(),
              "Zip archives cannot be opened in this version");
    EXPECT_EQ(kind_not_available(PathKind::Remote).message(),
              "Remote connections are not available in this version");
    EXPECT_EQ(kind_not_available(PathKind::Photos).message(),
              "The photos folder is not available in this version");
}

TEST(LocalPath, RefusedBeforeTouchingTheDisk) {
    struct Case {
        std::string_view path;
        std::optional<std::string_view> error;
    };
    const Case cases[] = {
        {"/", std::nullopt},
        {"/tmp/x", std::nullopt},
        {"", ": No such file or directory (os error 2)"},
        {"tmp", "tmp: No such file or directory (os error 2)"},
        {"./x", "./x: No such file or directory (os error 2)"},
        {"Photos://", "Photos://: No such file or directory (os error 2)"},
        {"/tmp\0/etc"sv, "/tmp\0/etc: Invalid argument (os error 22)"sv},
    };
    for (const auto& c : cases) {
        auto checked = check_local_path(c.path);
        if (!c.error) {
            EXPECT_TRUE(checked) << c.path;
            continue;
        }
        ASSERT_FALSE(checked) << c.path;
        EXPECT_EQ(checked.error().message(), *c.error);
    }
}

TEST(Extension, Rule) {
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
