// Answers written straight as text read exactly as the library's own conversion writes them.
#include "base/json_text.hpp"
#include "fs/fs.hpp"
#include "xfer/records.hpp"

#include <boost/describe/enum.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value_from.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace qv {
namespace {

// A described enum is written by the library as its name, so Tint::Green has to come out as the
// text "Green".
enum class Tint { Red, Green };
BOOST_DESCRIBE_ENUM(Tint, Red, Green)

struct Mixed {
    double ratio = 0;
    Tint tint = Tint::Red;
    // A map is written in key order, so "a\n" comes before "b" although the test lists "b" first,
    // and the key needs escaping too.
    std::map<std::string, std::int64_t> counts;
    std::vector<std::optional<std::string>> notes;
    std::int32_t offset = 0;
};
// The order in this list is the order of members in the written object, so both writers have to
// follow it.
BOOST_DESCRIBE_STRUCT(Mixed, (), (ratio, tint, counts, notes, offset))

// Every byte below 0x80, so each escape the library makes is met once.
std::string every_ascii_byte() {
    std::string text;
    // The counter is an int because a signed char stops at 127: "c < 0x80" would then hold for
    // good and the loop would not end.
    for (int c = 0; c < 0x80; ++c)
        text.push_back(static_cast<char>(c));
    return text;
}

fs::ListEntry entry(std::string name, bool is_dir, std::uint64_t size, std::uint64_t mtime_ms) {
    fs::ListEntry row;
    // The extension is taken before the next line moves the name away. From there on the name is
    // read from the row, as the hidden flag does.
    row.ext = is_dir ? "" : fs::extension_of(name);
    row.name = std::move(name);
    row.is_dir = is_dir;
    row.size = size;
    row.mtime_ms = mtime_ms;
    row.hidden = row.name.starts_with('.');
    return row;
}

// Values of different types share one table because each is hidden behind a function that gives
// the pair of texts.
struct Case {
    const char* what;
    // The text this writer gives and the text the library gives, for one value.
    std::function<std::pair<std::string, std::string>()> both;
};

template <class T>
std::function<std::pair<std::string, std::string>()> of(T value) {
    // The value is moved into the closure, so a case owns its data and does not depend on the
    // locals it was built from.
    return [value = std::move(value)] {
        return std::pair{json_text::to_text(value), boost::json::serialize(boost::json::value_from(value))};
    };
}

TEST(JsonText, WritesWhatTheLibraryWrites) {
    fs::Listing listing;
    listing.path = "/home/a \"quoted\" \\ folder";
    listing.parent = std::nullopt;
    // The size 18446744073709551615 is the largest 64-bit unsigned number and would come out
    // negative if it passed through a signed type.
    listing.entries = {entry(every_ascii_byte(), false, 0, 0), entry("Ünïcødé ✓ 名前.TXT", false, 18446744073709551615u, 1),
                       entry(".hidden", true, 0, 1700000000123), entry("\xff\xfe not utf-8", false, 7, 2)};
    listing.free_bytes = 123456789;

    fs::Listing empty;
    empty.parent = "drives://";
    empty.total_bytes = 0;

    xfer::TransferPlan plan;
    plan.total_files = 3;
    // The four numbers differ, so two number fields swapped by the writer would change the text.
    plan.conflicts.push_back({"/d/x", "x", false, 1, 2, 3, 4});

    // The lowest 32-bit number is written as a subtraction because 2147483648 does not fit an int.
    // The missing note must appear as null inside its list, and -0.1 / 3 needs many digits.
    Mixed mixed{-0.1 / 3, Tint::Green, {{"b", -9}, {"a\n", 0}}, {std::nullopt, "n"}, -2147483647 - 1};

    // In the last two rows the written text is longer than its value suggests: the number has
    // twenty digits, and the sixteen characters become eighteen with their quotes.
    const Case cases[] = {
        {"a listing with every escape, non-ASCII and invalid bytes", of(listing)},
        {"an empty listing with a parent and no free space", of(empty)},
        {"a plan with a conflict", of(plan)},
        {"fractions, enums, maps of texts and negative numbers", of(mixed)},
        {"a bare text", of(std::string("tab\there"))},
        {"a missing optional", of(std::optional<std::string>())},
        {"a list of numbers", of(std::vector<std::uint64_t>{0, 1, 99})},
        {"true", of(true)},
        // Lengths just past the string's own inline room, where its buffer grows by more than asked.
        {"the largest number", of(std::uint64_t(18446744073709551615u))},
        {"a text of sixteen", of(std::string("0123456789abcdef"))},
    };
    for (const auto& c : cases) {
        auto [written, expected] = c.both();
        EXPECT_EQ(written, expected) << c.what;
        // Two empty texts would compare equal, so the written one is also required to hold
        // something.
        EXPECT_FALSE(written.empty()) << c.what;
    }
}

} // namespace
} // namespace qv
