// Semantic versions as the update feed and this build name them.
#include "update/semver.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <tuple>

namespace qv::update {

// Reads version texts strictly and orders them. parse_version() strips the build part, then the
// pre-release, and needs exactly three numbers in what is left; the small predicates here decide
// which parts are well formed. compare() relies on that strictness: pre-release identifiers stay
// text, and since numeric ones have no leading zeros, their length and characters give their order
// without converting them.
static bool is_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

static bool is_identifier(std::string_view text) {
    auto allowed = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    };
    return !text.empty() && std::all_of(text.begin(), text.end(), allowed);
}

// Numbers carry no leading zero, so "01" and "007" are not versions.
static bool is_number(std::string_view text) {
    return is_digits(text) && (text.size() == 1 || text[0] != '0');
}

// Empty parts are kept, so "1..2" gives "1", "" and "2", and an empty text gives one empty part.
// The callers then refuse these, which is how "1.2.3-" and "1.2.3+" fail.
static std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + 1);
    }
}

static std::optional<std::uint64_t> read_number(std::string_view text) {
    if (!is_number(text))
        return std::nullopt;
    return parse_u64(text);
}

std::optional<Version> parse_version(std::string_view text) {
    // The build part goes first because it may itself contain a dash: in "1.0.0+a-b" there is no
    // pre-release.
    auto plus = text.find('+');
    if (plus != std::string_view::npos) {
        auto build = split(text.substr(plus + 1), '.');
        if (!std::all_of(build.begin(), build.end(), is_identifier))
            return std::nullopt;
        text = text.substr(0, plus);
    }
    Version version;
    // Only the first dash separates; later ones belong to the identifiers, as in "1.0.0-x-y".
    auto dash = text.find('-');
    if (dash != std::string_view::npos) {
        for (auto part : split(text.substr(dash + 1), '.')) {
            // A pre-release "007" is refused here, while the build part above may contain it.
            if (!is_identifier(part) || (is_digits(part) && !is_number(part)))
                return std::nullopt;
            version.pre_release.emplace_back(part);
        }
        text = text.substr(0, dash);
    }
    auto core = split(text, '.');
    if (core.size() != 3)
        return std::nullopt;
    auto major = read_number(core[0]), minor = read_number(core[1]), patch = read_number(core[2]);
    if (!major || !minor || !patch)
        return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

static std::strong_ordering compare_identifiers(const std::string& a, const std::string& b) {
    bool a_number = is_digits(a), b_number = is_digits(b);
    if (a_number && b_number) {
        // No leading zeros: the longer number is the larger, equal lengths compare as text.
        if (a.size() != b.size())
            return a.size() <=> b.size();
        return a.compare(b) <=> 0;
    }
    // A numeric identifier ranks below one with letters, so "1.0.0-1" comes before "1.0.0-alpha".
    if (a_number != b_number)
        return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

std::strong_ordering compare(const Version& a, const Version& b) {
    // The tuples compare as numbers from left to right: 1.10.0 is above 1.9.3 because 10 > 9
    // settles it.
    if (auto order = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); order != 0)
        return order;
    // A release ranks above every pre-release of the same numbers.
    if (a.pre_release.empty() != b.pre_release.empty())
        return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    auto count = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < count; ++i) {
        if (auto order = compare_identifiers(a.pre_release[i], b.pre_release[i]); order != 0)
            return order;
    }
    // With all shared identifiers equal, the longer list wins: "1.0.0-alpha" is below
    // "1.0.0-alpha.1".
    return a.pre_release.size() <=> b.pre_release.size();
}

} // namespace qv::update
