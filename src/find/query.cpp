// Turning a query into compiled patterns: name globs, text, letter case and the age cutoff.
#include "find/find.hpp"

#include <re2/re2.h>

#include <time.h>

#include <limits>

namespace qv::find {

// Turns what the user typed into the compiled form that a search tests entries against.
// compile_query cuts the name field at semicolons, trims each piece, turns it into a regular
// expression unless the query already holds one, and compiles it; the text field is compiled
// whole. The first bad pattern ends the work with an error, so a CompiledQuery that comes back has
// only patterns RE2 accepted. The special members are defaulted here, where RE2 is a complete
// type, because destroying the patterns it owns needs that.
CompiledQuery::CompiledQuery() = default;
CompiledQuery::CompiledQuery(CompiledQuery&&) noexcept = default;
CompiledQuery& CompiledQuery::operator=(CompiledQuery&&) noexcept = default;
CompiledQuery::~CompiledQuery() = default;

static constexpr std::int64_t kSecondsPerDay = 86'400;

// Code points with the Unicode White_Space property.
static bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The code point that starts at `at` and its length in bytes; an invalid sequence reads as one byte.
static std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    // A lead byte of no known form, or a sequence cut off by the end of the text, counts as one
    // byte, so a caller that adds the length keeps moving and stays within the text.
    if (length == 0 || at + length > text.size())
        return {0xFFFD, 1};
    // The shift leaves just the payload bits of the lead byte. For C3 A9 the length is 2, the mask
    // is 0x1F and the lead gives 3; the next byte adds 0x29, which makes 0xE9.
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return {0xFFFD, 1};
        c = (c << 6) | (byte(at + i) & 0x3F);
    }
    return {c, length};
}

static std::string_view trim_white_space(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        auto [c, length] = decode_at(text, start);
        if (!is_white_space(c))
            break;
        start += length;
    }
    std::size_t end = text.size();
    while (end > start) {
        std::size_t lead = end - 1;
        // Steps back over continuation bytes to where the last character begins, but not past
        // `start`, so the bytes already trimmed from the front are left alone.
        while (lead > start && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80)
            --lead;
        auto [c, length] = decode_at(text, lead);
        // If the decoded character doesn't reach exactly to `end`, the tail is malformed and stays
        // in the text.
        if (lead + length != end || !is_white_space(c))
            break;
        end = lead;
    }
    return text.substr(start, end - start);
}

// A pattern without wildcards becomes a quoted literal with no anchors, so it matches anywhere in
// a name. One wildcard is enough to anchor both ends: "*.txt" becomes "^.*\.txt$" and has to cover
// the whole name.
std::string glob_to_regex(std::string_view pattern) {
    if (pattern.find_first_of("*?") == std::string_view::npos)
        return RE2::QuoteMeta(pattern);
    std::string out = "^";
    std::size_t literal = 0;
    auto flush = [&](std::size_t end) {
        out += RE2::QuoteMeta(pattern.substr(literal, end - literal));
        // Moves past the wildcard at `end`. In "a*b" the first flush adds "a" and sets `literal`
        // to 2, and the last one adds "b".
        literal = end + 1;
    };
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '*' && pattern[i] != '?')
            continue;
        flush(i);
        out += pattern[i] == '*' ? ".*" : ".";
    }
    flush(pattern.size());
    out += "$";
    return out;
}

static std::unique_ptr<RE2> compile(const std::string& pattern, bool case_sensitive) {
    RE2::Options options;
    options.set_case_sensitive(case_sensitive);
    // A bad pattern is reported through the null result, so RE2 needn't log it as well.
    options.set_log_errors(false);
    auto re = std::make_unique<RE2>(pattern, options);
    if (!re->ok())
        return nullptr;
    return re;
}

// True when the pattern holds no assertion whose truth differs between a line taken alone and the
// same line inside a run of lines: start and end of text, and the not-a-word-boundary test. Errs on
// the side of false.
static bool fits_many_lines(std::string_view pattern) {
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        // A backslash and the byte after it are taken together, so an escaped "\$" counts as a
        // plain character, and in "\\A" the A isn't read as an assertion.
        if (c == '\\') {
            if (i + 1 < pattern.size() &&
                std::string_view("AzB").find(pattern[i + 1]) != std::string_view::npos)
                return false;
            ++i;
            continue;
        }
        // A caret right after the bracket negates the class and asserts nothing, so it is stepped
        // over. Any other caret or dollar inside a class still gives false.
        if (c == '[' && i + 1 < pattern.size() && pattern[i + 1] == '^') {
            ++i;
            continue;
        }
        if (c == '^' || c == '$')
            return false;
    }
    return true;
}

static std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t out;
    if (__builtin_sub_overflow(a, b, &out))
        return std::numeric_limits<std::int64_t>::min();
    return out;
}

// Past this, compiling alone holds the caller for seconds and gigabytes, and no real search needs it.
static constexpr std::size_t kMaxPatternBytes = 64 * 1024;

Result<CompiledQuery> compile_query(const Query& query, FileTime now) {
    if (query.name.size() > kMaxPatternBytes)
        return fail("The names to find are longer than 64 KiB");
    if (query.text.size() > kMaxPatternBytes)
        return fail("The text to find is longer than 64 KiB");
    CompiledQuery out;
    bool case_sensitive = query.case_sensitive;

    std::string_view names = query.name;
    while (!names.empty()) {
        // With no semicolon left, find gives npos and the minimum makes the rest of the field the
        // last piece.
        std::size_t end = std::min(names.find(';'), names.size());
        std::string_view piece = trim_white_space(names.substr(0, end));
        names.remove_prefix(std::min(end + 1, names.size()));
        // Blank pieces, as in "a;;b", add no pattern. A field of nothing but blanks leaves the
        // list empty, and name_passes then accepts every name.
        if (piece.empty())
            continue;
        auto re = compile(query.regex ? std::string(piece) : glob_to_regex(piece), case_sensitive);
        if (!re)
            return fail("\u201C" + std::string(piece) + "\u201D isn't a valid regular expression");
        out.name_patterns.push_back(std::move(re));
    }

    // Unlike the names, the text is neither split nor trimmed, so its spaces and semicolons are
    // part of what is searched for.
    if (!query.text.empty()) {
        std::string pattern = query.regex ? query.text : RE2::QuoteMeta(query.text);
        out.text_pattern = compile(pattern, case_sensitive);
        if (!out.text_pattern)
            return fail("The text to find isn't a valid regular expression");
        // A literal text holds no assertion at all, whatever its escaped form shows.
        out.text_fits_many_lines = !query.regex || fits_many_lines(query.text);
    }

    // With one day and a `now` of 1,000,000 seconds the cutoff is 913,600 seconds. The nanoseconds
    // carry over unchanged.
    if (query.within_days)
        out.cutoff =
            FileTime{saturating_sub(now.seconds, *query.within_days * kSecondsPerDay), now.nanoseconds};

    out.root = query.root;
    out.min_bytes = query.min_bytes;
    out.max_bytes = query.max_bytes;
    out.hidden = query.hidden;
    out.name = query.name;
    out.text = query.text;
    out.regex = query.regex;
    out.case_sensitive = query.case_sensitive;
    return out;
}

Result<CompiledQuery> compile_query(const Query& query) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return compile_query(query, FileTime{now.tv_sec, now.tv_nsec});
}

} // namespace qv::find
