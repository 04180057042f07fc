// The path grammar against the table of cases the page reads too, the kinds of place, and the name form.
#include "base/paths.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

namespace qv {
namespace {

using namespace std::string_view_literals;

// The table is read and parsed on the first call and kept until the program ends, so the reference
// stays valid and later tests reuse it.
const boost::json::object& shared_cases() {
    static const boost::json::value cases = [] {
        // A file that cannot be opened leaves the text empty. The parse then throws, and the test
        // that asked for the table fails instead of running with no rows.
        std::ifstream file(QV_PATH_CASES);
        std::stringstream text;
        text << file.rdbuf();
        return boost::json::parse(text.str());
    }();
    return cases.as_object();
}

std::string text_of(const boost::json::value& value) { return std::string(value.as_string()); }

// Two digits make one byte, so "c3a9" gives 0xC3 0xA9. An odd digit at the end is left out, and a
// pair that does not start with a hexadecimal digit makes std::stoi throw.
std::string hex_bytes(std::string_view hex) {
    std::string bytes;
    // Writing the bound as i + 1 < size keeps substr on whole pairs and avoids subtracting from a
    // size of zero.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return bytes;
}

// These words must match the "kind" texts of the shared table letter for letter.
std::string_view kind_name(PlaceKind kind) {
    switch (kind) {
    case PlaceKind::Local:
        return "local";
    case PlaceKind::Archive:
        return "archive";
    case PlaceKind::Drives:
        return "drives";
    case PlaceKind::Photos:
        return "photos";
    case PlaceKind::Remote:
        return "remote";
    }
    return "?";
}

// Rows come in two sorts: those with "error" must be refused with that message, the others must
// give the listed parts, parent and name.
TEST(Paths, SharedParseCases) {
    const auto& rows = shared_cases().at("parse").as_array();
    // Without this an empty table would pass, as the loop would check nothing.
    ASSERT_GT(rows.size(), 0u);
    for (const auto& value : rows) {
        const auto& row = value.as_object();
        std::string path = text_of(row.at("path"));
        auto place = parse_place(path);
        // A refused row ends here because there is no place to read parts from.
        if (row.contains("error")) {
            ASSERT_FALSE(place) << path;
            EXPECT_EQ(place.error().message(), text_of(row.at("error"))) << path;
            continue;
        }
        ASSERT_TRUE(place) << path << ": " << place.error().message();
        EXPECT_EQ(kind_name(place->kind), text_of(row.at("kind"))) << path;
        // The optional columns are compared only where the row has them. The archive's file is
        // held as bytes while the table holds text, so it goes through name_text first.
        if (row.contains("zip")) {
            EXPECT_EQ(name_text(place->file), text_of(row.at("zip"))) << path;
        }
        if (row.contains("inner")) {
            EXPECT_EQ(place->inner, text_of(row.at("inner"))) << path;
        }
        if (row.contains("connection")) {
            EXPECT_EQ(place->connection, text_of(row.at("connection"))) << path;
        }
        auto parent = parent_text(*place);
        if (row.at("parent").is_null())
            EXPECT_FALSE(parent) << path << " -> " << parent.value_or("");
        else
            EXPECT_EQ(parent.value_or("<none>"), text_of(row.at("parent"))) << path;
        EXPECT_EQ(base_name(*place), text_of(row.at("name"))) << path;
        // What the page is handed back names the same place again.
        auto again = parse_place(place_text(*place));
        // The place is written as text and parsed again. If the two directions disagreed, a path
        // handed out for one file could open another.
        ASSERT_TRUE(again) << path;
        EXPECT_EQ(again->kind, place->kind) << path;
        EXPECT_EQ(again->file, place->file) << path;
        EXPECT_EQ(again->inner, place->inner) << path;
    }
}

TEST(Paths, SharedJoinCases) {
    const auto& rows = shared_cases().at("join").as_array();
    ASSERT_GT(rows.size(), 0u);
    for (const auto& value : rows) {
        const auto& row = value.as_object();
        std::string dir = text_of(row.at("dir"));
        auto folder = parse_place(dir);
        ASSERT_TRUE(folder) << dir;
        std::string name = text_of(row.at("name"));
        // Names in local folders and under the drive list are bytes, so the shown name is turned
        // back with name_bytes. For the other kinds the name is joined as the text it is.
        bool bytes = folder->kind == PlaceKind::Local || folder->kind == PlaceKind::Drives;
        Place child = child_place(*folder, bytes ? name_bytes(name) : name);
        EXPECT_EQ(place_text(child), text_of(row.at("path"))) << dir << " + " << name;
    }
}

TEST(Paths, SharedNameCases) {
    const auto& rows = shared_cases().at("names").as_array();
    ASSERT_GT(rows.size(), 0u);
    for (const auto& value : rows) {
        const auto& row = value.as_object();
        // The table holds raw names as hexadecimal because a JSON string cannot carry bytes that
        // are not valid UTF-8.
        std::string bytes = hex_bytes(row.at("hex").as_string());
        std::string text = text_of(row.at("text"));
        EXPECT_EQ(name_text(bytes), text) << row.at("hex");
        EXPECT_EQ(name_bytes(text), bytes) << row.at("hex");
    }
}

// Every byte value, alone, after ASCII, inside a real character and beside the reserved range,
// comes back as it went: the form loses nothing and tells no two names apart wrongly.
TEST(Paths, EveryByteStringRoundTrips) {
    std::vector<std::string> names;
    // The counter is an int so that it can reach 256 and stop. Six names for each of 256 values
    // make 1536, and no two are equal.
    for (int b = 0; b < 256; ++b) {
        char c = static_cast<char>(b);
        names.push_back(std::string(1, c));
        names.push_back("a" + std::string(1, c) + "z");
        // A lead byte of a two-byte character: with 0x80 to 0xBF after it the pair is valid, with
        // other values it is broken.
        names.push_back("\xC3" + std::string(1, c));
        // With a valid third byte this is a character from U+F780 to U+F7BF, so a real name
        // already holds what looks like the form's own escapes.
        names.push_back("\xEF\x9E" + std::string(1, c));
        // These three bytes are U+F7FF itself, the character that stands for a lone 0xFF. Read
        // back as an escape, it would lose two bytes of the real name.
        names.push_back("\xEF\x9F\xBF" + std::string(1, c));
        names.push_back("\xF0\x9F\x98" + std::string(1, c));
    }
    std::set<std::string> texts;
    for (const auto& name : names) {
        std::string text = name_text(name);
        EXPECT_EQ(name_bytes(text), name);
        texts.insert(text);
    }
    // Equal set sizes mean no two names share a text. The round trip above shows that nothing is
    // lost, and this shows that nothing is merged.
    std::set<std::string> distinct(names.begin(), names.end());
    EXPECT_EQ(texts.size(), distinct.size());
}

// The order of the tests matters where a text fits two kinds: the photos and remote prefixes win
// over an archive's "!" further on.
TEST(Paths, TellsKindsApartInListingOrder) {
    struct Case {
        std::string_view path;
        PlaceKind kind;
    };
    // An archive needs ".zip", in either case, right before the first "!". In "/d/x!y.zip!c" that
    // leaves "/d/x", which does not end so. In the row with a NUL the text before "!" ends in the
    // NUL.
    const Case cases[] = {
        {"photos://", PlaceKind::Photos},
        {"photos://anything", PlaceKind::Photos},
        {"photos://a.zip!b", PlaceKind::Photos}, // photos is tested first
        {"Photos://", PlaceKind::Local},         // exact bytes, case counts
        {"photos:/", PlaceKind::Local},
        {"qv://", PlaceKind::Remote},
        {"qv://c", PlaceKind::Remote},
        {"qv://c/a.zip!b", PlaceKind::Remote}, // remote before archive
        {"QV://c/", PlaceKind::Local},
        {"drives://", PlaceKind::Drives},
        {"drives://C:", PlaceKind::Local}, // only the exact text is the drive list
        {"drives:/", PlaceKind::Local},
        {"/d/a.zip!", PlaceKind::Archive},
        {"/d/a.zip!/docs/x.txt", PlaceKind::Archive},
        {"/d/A.ZiP!x", PlaceKind::Archive},
        {".zip!x", PlaceKind::Archive}, // four bytes before the "!" are enough
        {"zip!x", PlaceKind::Local},
        {"/d/a.zip", PlaceKind::Local},       // no "!": a plain file
        {"/d/a.zip/b!c", PlaceKind::Local},   // the text before the first "!" must end in .zip
        {"/d/x!y.zip!c", PlaceKind::Local},   // the first "!" decides
        {"/d/a.zip\0!x"sv, PlaceKind::Local}, // bytes, not a C string
        {"", PlaceKind::Local},
        {"/", PlaceKind::Local},
    };
    for (const auto& c : cases)
        EXPECT_EQ(place_kind(c.path), c.kind) << c.path;
}

// A local path must start with "/" and hold no NUL. These refusals carry the path and the system's
// own words, as if the file had been opened.
TEST(Paths, LocalTextsRefusedBeforeTouchingTheDisk) {
    struct Case {
        std::string_view path;
        // No value here means the path is accepted. It is not the same as an empty message.
        std::optional<std::string_view> error;
    };
    // The message starts with the path as given, so for the empty path it begins with the colon.
    // The "sv" suffix keeps what follows the NUL on both sides, so the message must carry the
    // whole path.
    const Case cases[] = {
        {"/", std::nullopt},
        {"/tmp/x", std::nullopt},
        {"", ": No such file or directory (os error 2)"},
        {"tmp", "tmp: No such file or directory (os error 2)"},
        {"./x", "./x: No such file or directory (os error 2)"},
        {"Photos://", "Photos://: No such file or directory (os error 2)"},
        {"a.zip!/x", "a.zip!/x: No such file or directory (os error 2)"}, // a relative archive too
        {"/tmp\0/etc"sv, "/tmp\0/etc: Invalid argument (os error 22)"sv},
        {"/t.zip!\0x"sv, "/t.zip!\0x: Invalid argument (os error 22)"sv},
    };
    for (const auto& c : cases) {
        auto parsed = parse_place(c.path);
        if (!c.error) {
            EXPECT_TRUE(parsed) << c.path;
            continue;
        }
        ASSERT_FALSE(parsed) << c.path;
        EXPECT_EQ(parsed.error().message(), *c.error);
    }
}

// The file part reaches the system as the bytes the listing had, never as the shown text's bytes.
TEST(Paths, LocalFileIsTheNameBytes) {
    // U+F7FF stands for the single byte 0xFF, while U+FFFD is an ordinary character and keeps its
    // three bytes. Both files can lie in one folder, and mixing them up would open the wrong one.
    auto twin = parse_place("/d/bad\uF7FF.txt");
    auto real = parse_place("/d/bad\uFFFD.txt");
    ASSERT_TRUE(twin && real);
    EXPECT_EQ(twin->file, "/d/bad\xFF.txt");
    EXPECT_EQ(real->file, "/d/bad\xEF\xBF\xBD.txt");
    // The same character is treated in two ways here: before the "!" it becomes the byte 0xFF,
    // after it it stays text. The slash after "!" is not part of the member name.
    auto inside = parse_place("/d/\uF7FF.zip!/m\uF7FF");
    ASSERT_TRUE(inside);
    EXPECT_EQ(inside->file, "/d/\xFF.zip");
    EXPECT_EQ(inside->inner, "m\uF7FF"); // member names are text already
}

TEST(Paths, SplitLocalPaths) {
    struct Case {
        std::string_view path, folder, name;
    };
    // Slashes and a "." at the end are skipped, so "/a/b/." still names "b". A last ".." gives no
    // name but keeps its folder, and in "/a//b" just one slash is cut, which leaves "/a/".
    const Case cases[] = {
        {"/a/b", "/a", "b"},   {"/a/b/", "/a", "b"}, {"/a/b/.", "/a", "b"}, {"/a", "/", "a"},
        {"/", "", ""},         {"", "", ""},         {"/a/..", "/a", ""},   {"b", "", "b"},
        {"/a//b", "/a/", "b"},
    };
    for (const auto& c : cases) {
        auto split = split_path(c.path);
        EXPECT_EQ(split.folder, c.folder) << c.path;
        EXPECT_EQ(split.name, c.name) << c.path;
    }
}

} // namespace
} // namespace qv
