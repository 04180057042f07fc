// Reading MLSD and Unix LIST lines into entries, and the rules for names sent to an FTP server.
#include "storage/ftps/listing.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace qv::storage::ftp {

namespace {

constexpr std::uint64_t kDayMs = 86'400'000;

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2;
    std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    auto year_of_era = static_cast<unsigned>(year - era * 400);
    unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

struct ClockTime {
    std::int64_t year = 1970;
    unsigned month = 1, day = 1, hour = 0, minute = 0, second = 0, millis = 0;
};

// Milliseconds since 1970 of a UTC time; 0 for a time that is not after 1970.
std::uint64_t utc_ms(const ClockTime& t) {
    std::int64_t ms = ((days_from_civil(t.year, t.month, t.day) * 24 + t.hour) * 60 + t.minute) * 60'000 +
                      static_cast<std::int64_t>(t.second) * 1000 + t.millis;
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

std::optional<unsigned> digits(std::string_view text) {
    if (text.empty() || text.size() > 9)
        return std::nullopt;
    auto value = parse_u64(text);
    if (!value)
        return std::nullopt;
    return static_cast<unsigned>(*value);
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// "YYYYMMDDHHMMSS" with an optional ".sss" fraction, as MLSD's modify fact gives it.
std::uint64_t parse_mlsd_time(std::string_view text) {
    if (text.size() < 14)
        return 0;
    auto year = digits(text.substr(0, 4));
    auto month = digits(text.substr(4, 2));
    auto day = digits(text.substr(6, 2));
    auto hour = digits(text.substr(8, 2));
    auto minute = digits(text.substr(10, 2));
    auto second = digits(text.substr(12, 2));
    if (!year || !month || !day || !hour || !minute || !second || *month < 1 || *month > 12 || *day < 1 ||
        *day > 31 || *hour > 23 || *minute > 59 || *second > 60)
        return 0;
    unsigned millis = 0;
    if (text.size() > 15 && text[14] == '.') {
        auto fraction = text.substr(15, 3);
        auto value = digits(fraction);
        if (!value)
            return 0;
        millis = *value;
        for (auto i = fraction.size(); i < 3; ++i)
            millis *= 10;
    }
    return utc_ms({*year, *month, *day, *hour, *minute, *second, millis});
}

std::vector<std::string_view> split_words(std::string_view line, std::size_t count, std::size_t& rest) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (words.size() < count) {
        while (at < line.size() && line[at] == ' ')
            ++at;
        if (at == line.size())
            break;
        auto end = line.find(' ', at);
        if (end == std::string_view::npos)
            end = line.size();
        words.push_back(line.substr(at, end - at));
        at = end;
    }
    rest = at;
    return words;
}

std::optional<unsigned> month_number(std::string_view word) {
    static constexpr std::array<std::string_view, 12> kMonths{"jan", "feb", "mar", "apr", "may", "jun",
                                                              "jul", "aug", "sep", "oct", "nov", "dec"};
    for (unsigned i = 0; i < kMonths.size(); ++i)
        if (equals_ignoring_case(word, kMonths[i]))
            return i + 1;
    return std::nullopt;
}

ItemType unix_type(char c) {
    switch (c) {
    case '-':
        return ItemType::File;
    case 'd':
        return ItemType::Folder;
    case 'l':
        return ItemType::Link;
    default:
        return ItemType::Other;
    }
}

// "Mar 14 09:30" or "Mar 14 2021" into milliseconds since 1970, or none when the words are no date.
std::optional<std::uint64_t> unix_time(std::string_view month_word, std::string_view day_word,
                                       std::string_view last_word, std::uint64_t now_ms) {
    auto month = month_number(month_word);
    auto day = digits(day_word);
    if (!month || !day || *day < 1 || *day > 31)
        return std::nullopt;
    auto colon = last_word.find(':');
    if (colon == std::string_view::npos) {
        auto year = digits(last_word);
        if (!year || last_word.size() != 4)
            return std::nullopt;
        return utc_ms({*year, *month, *day});
    }
    auto hour = digits(last_word.substr(0, colon));
    auto minute = digits(last_word.substr(colon + 1));
    if (!hour || !minute || *hour > 23 || *minute > 59)
        return std::nullopt;
    // NOTE: without a year the server means the last six months; a date that would lie more than a
    // day ahead of now belongs to the year before.
    auto now_days = static_cast<std::int64_t>(now_ms / kDayMs);
    std::int64_t year = 1970 + now_days / 365;
    while (days_from_civil(year, 1, 1) > now_days)
        --year;
    while (days_from_civil(year + 1, 1, 1) <= now_days)
        ++year;
    ClockTime time{year, *month, *day, *hour, *minute};
    if (utc_ms(time) > now_ms + kDayMs)
        time.year -= 1;
    return utc_ms(time);
}

} // namespace

std::optional<Entry> parse_mlsd_line(std::string_view line) {
    auto space = line.find(' ');
    if (space == std::string_view::npos || space + 1 >= line.size())
        return std::nullopt;
    std::string_view facts = line.substr(0, space);
    Entry entry{std::string(line.substr(space + 1)), {}};
    bool typed = false;
    while (!facts.empty()) {
        auto end = facts.find(';');
        auto fact = facts.substr(0, end);
        facts = end == std::string_view::npos ? std::string_view() : facts.substr(end + 1);
        auto equals = fact.find('=');
        if (equals == std::string_view::npos)
            continue;
        auto key = fact.substr(0, equals);
        auto value = fact.substr(equals + 1);
        if (equals_ignoring_case(key, "type")) {
            typed = true;
            if (equals_ignoring_case(value, "cdir") || equals_ignoring_case(value, "pdir"))
                return std::nullopt;
            if (equals_ignoring_case(value, "file"))
                entry.info.type = ItemType::File;
            else if (equals_ignoring_case(value, "dir"))
                entry.info.type = ItemType::Folder;
            else if (equals_ignoring_case(value.substr(0, 13), "os.unix=slink") ||
                     equals_ignoring_case(value, "os.unix=symlink"))
                entry.info.type = ItemType::Link;
            else
                entry.info.type = ItemType::Other;
        } else if (equals_ignoring_case(key, "size")) {
            entry.info.size = parse_u64(value).value_or(0);
        } else if (equals_ignoring_case(key, "modify")) {
            entry.info.mtime_ms = parse_mlsd_time(value);
        }
    }
    if (!typed || entry.name == "." || entry.name == "..")
        return std::nullopt;
    if (entry.info.type != ItemType::File)
        entry.info.size = 0;
    return entry;
}

std::optional<Entry> parse_unix_line(std::string_view line, std::uint64_t now_ms) {
    if (line.size() < 10 || line.substr(0, 5) == "total")
        return std::nullopt;
    // NOTE: servers differ in the columns before the size (no group, a numeric owner, an ACL mark
    // on the mode); the date is what every form shares, so it is found first: a month name
    // after a number, then a day and a time or year. The name is what follows after one space.
    std::size_t rest = 0;
    auto words = split_words(line, 9, rest);
    for (std::size_t i = 2; i + 2 < words.size(); ++i) {
        auto size = parse_u64(words[i - 1]);
        if (!size)
            continue;
        auto time = unix_time(words[i], words[i + 1], words[i + 2], now_ms);
        if (!time)
            continue;
        auto after = static_cast<std::size_t>(words[i + 2].data() + words[i + 2].size() - line.data());
        if (after + 1 >= line.size())
            return std::nullopt;
        Entry entry{std::string(line.substr(after + 1)), {unix_type(line[0]), *size, *time}};
        if (entry.info.type == ItemType::Link) {
            auto arrow = entry.name.find(" -> ");
            if (arrow != std::string::npos)
                entry.name.resize(arrow);
        }
        if (entry.info.type != ItemType::File)
            entry.info.size = 0;
        if (entry.name.empty() || entry.name == "." || entry.name == "..")
            return std::nullopt;
        return entry;
    }
    return std::nullopt;
}

std::vector<Entry> parse_listing(std::string_view body, ListingForm form, std::uint64_t now_ms) {
    std::vector<Entry> entries;
    while (!body.empty()) {
        auto end = body.find('\n');
        auto line = body.substr(0, end);
        body = end == std::string_view::npos ? std::string_view() : body.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        auto entry = form == ListingForm::Mlsd ? parse_mlsd_line(line) : parse_unix_line(line, now_ms);
        // NOTE: a name that is not one component ("a/b.txt", "../x") would reach another item than
        // the one listed, or one twice: such rows are left out, as for every other kind of server.
        if (entry && is_sendable_name(entry->name))
            entries.push_back(std::move(*entry));
    }
    return entries;
}

bool is_sendable_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    return name.find_first_of(std::string_view("/\r\n\0", 4)) == std::string_view::npos;
}

std::string temporary_name(std::string_view name, std::string_view tag) {
    constexpr std::size_t kNameMax = 255;
    std::size_t room = kNameMax - std::min(kNameMax, tag.size() + 5);
    std::size_t keep = 0;
    while (keep < name.size()) {
        auto length = std::max<std::size_t>(1, utf8_sequence_length(name, keep));
        if (keep + length > room)
            break;
        keep += length;
    }
    return "." + std::string(name.substr(0, keep)) + ".qv-" + std::string(tag);
}

} // namespace qv::storage::ftp
