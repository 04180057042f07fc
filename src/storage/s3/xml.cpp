// The XML bodies S3 answers and the ones it is sent, read and written with pugixml.
#include "base/text.hpp"
#include "storage/s3/detail.hpp"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>

namespace qv::storage::s3 {

// Translates between S3's XML bodies and plain values: listing pages, upload ids, error texts and
// the bodies of the complete and delete requests. The answer checks go through parse_xml, which
// turns malformed XML into a failure naming the request, while parse_error_body gives empty fields
// instead and so can be tried on a body of unknown shape. Lookups lean on pugixml giving an empty
// string for a missing child. The rest are rules for dates, key names and upload part sizes; the
// date parsers answer 0 for text they cannot read.
static Result<pugi::xml_document> parse_xml(std::string_view xml, std::string_view what) {
    pugi::xml_document doc;
    auto parsed = doc.load_buffer(xml.data(), xml.size());
    if (!parsed)
        return fail("Unexpected answer to " + std::string(what) + ": " + parsed.description());
    return doc;
}

// Form-style decoding, as S3 writes keys under encoding-type=url: "+" is a space.
static std::string url_decoded(std::string_view text) {
    std::string plus_free(text);
    // This has to come before the percent decoding: a real plus arrives as %2B and would otherwise
    // be turned into a space as well.
    std::replace(plus_free.begin(), plus_free.end(), '+', ' ');
    return percent_decode_bytes(plus_free);
}

// A missing or malformed size counts as 0 instead of failing the whole page.
static std::uint64_t number_or_zero(const char* text) { return parse_u64(text).value_or(0); }

Result<ListPage> parse_list_page(std::string_view xml) {
    auto doc = TRY(parse_xml(xml, "the listing"));
    auto root = doc.child("ListBucketResult");
    if (!root)
        return fail("Unexpected answer to the listing: no ListBucketResult");
    // The answer itself says whether its keys are encoded; decoding plain ones would damage names
    // that hold + or %.
    bool encoded = std::string_view(root.child_value("EncodingType")) == "url";
    auto decode = [&](const char* text) { return encoded ? url_decoded(text) : std::string(text); };

    ListPage page;
    for (auto object : root.children("Contents")) {
        ObjectRow& row = page.objects.emplace_back();
        row.key = decode(object.child_value("Key"));
        row.size = number_or_zero(object.child_value("Size"));
        row.mtime_ms = parse_iso8601_ms(object.child_value("LastModified"));
    }
    for (auto prefix : root.children("CommonPrefixes"))
        page.prefixes.push_back(decode(prefix.child_value("Prefix")));
    page.truncated = std::string_view(root.child_value("IsTruncated")) == "true";
    // Kept as it came, without decode; an answer that has no token leaves it empty.
    page.next_token = root.child_value("NextContinuationToken");
    return page;
}

Result<std::string> parse_upload_id(std::string_view xml) {
    auto doc = TRY(parse_xml(xml, "the upload start"));
    // A missing root and a missing UploadId both end as an empty string, so the one test below
    // covers both.
    std::string id = doc.child("InitiateMultipartUploadResult").child_value("UploadId");
    if (id.empty())
        return fail("Unexpected answer to the upload start: no UploadId");
    return id;
}

static std::string xml_text(const pugi::xml_document& doc) {
    struct Sink final : pugi::xml_writer {
        std::string out;
        // pugixml may hand over the text in several pieces, so each call appends.
        void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
    } sink;
    doc.save(sink, "", pugi::format_raw);
    return std::move(sink.out);
}

// S3 numbers parts from 1, so etags[0] goes out as part 1. The caller must pass the etags in part
// order with no gaps.
std::string complete_upload_body(std::span<const std::string> etags) {
    pugi::xml_document doc;
    auto root = doc.append_child("CompleteMultipartUpload");
    for (std::size_t i = 0; i < etags.size(); ++i) {
        auto part = root.append_child("Part");
        part.append_child("PartNumber").text().set(static_cast<unsigned long long>(i + 1));
        part.append_child("ETag").text().set(etags[i].c_str());
    }
    return xml_text(doc);
}

static std::string error_text(const ErrorBody& error) {
    return error.message.empty() ? error.code : error.code + ": " + error.message;
}

// S3 can answer a completion with status 200 and still put an Error document in the body, so the
// status alone does not prove that the object exists. Only a CompleteMultipartUploadResult root
// counts as success.
Result<void> check_complete_answer(std::string_view xml) {
    auto doc = TRY(parse_xml(xml, "the upload completion"));
    if (doc.child("CompleteMultipartUploadResult"))
        return {};
    auto error = parse_error_body(xml);
    if (!error.code.empty())
        return fail(error_text(error));
    return fail("Unexpected answer to the upload completion");
}

std::string delete_objects_body(std::span<const std::string> keys) {
    pugi::xml_document doc;
    auto root = doc.append_child("Delete");
    // Quiet makes S3 list just the keys it could not delete, which is why check_delete_answer
    // takes a DeleteResult without an Error as success.
    root.append_child("Quiet").text().set("true");
    for (const auto& key : keys)
        root.append_child("Object").append_child("Key").text().set(key.c_str());
    return xml_text(doc);
}

Result<void> check_delete_answer(std::string_view xml) {
    auto doc = TRY(parse_xml(xml, "the delete"));
    auto root = doc.child("DeleteResult");
    if (!root) {
        auto error = parse_error_body(xml);
        return fail(error.code.empty() ? "Unexpected answer to the delete" : error_text(error));
    }
    // Only the first Error is reported, with its key, even when several keys failed; other keys of
    // the same request may be gone already.
    if (auto error = root.child("Error")) {
        ErrorBody body{error.child_value("Code"), error.child_value("Message")};
        return fail(std::string(error.child_value("Key")) + ": " + error_text(body));
    }
    return {};
}

ErrorBody parse_error_body(std::string_view xml) {
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size()))
        return {};
    // A root other than Error gives two empty strings, so callers test the code to learn whether
    // an error was found.
    auto error = doc.child("Error");
    return {error.child_value("Code"), error.child_value("Message")};
}

// Takes the fields as UTC. The ok() test refuses dates such as 30 February, and second 60 passes
// as a leap second, landing on the start of the next minute. Years before 1970 give 0, as the
// unsigned result cannot hold a negative time.
static std::uint64_t ms_since_epoch(int year, unsigned month, unsigned day, int hour, int minute, int second,
                                    int millis) {
    using namespace std::chrono;
    year_month_day date{std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)};
    if (!date.ok() || hour > 23 || minute > 59 || second > 60 || year < 1970)
        return 0;
    auto when = sys_days(date) + hours(hour) + minutes(minute) + seconds(second) + milliseconds(millis);
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(when.time_since_epoch()).count());
}

std::uint64_t parse_iso8601_ms(std::string_view text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, consumed = 0;
    std::string copy(text);
    // The %n stores how many characters were read, without counting towards the 6, and so marks
    // where a fraction may start. A zone after the time is not read.
    if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second,
                    &consumed) != 6)
        return 0;
    int millis = 0;
    if (static_cast<std::size_t>(consumed) < copy.size() && copy[consumed] == '.') {
        int digits = 0;
        // Brings a fraction of any length to milliseconds: .5 reads 5 and is padded to 500, while
        // .1234 keeps 123 and drops the rest without rounding.
        for (std::size_t i = consumed + 1; i < copy.size() && std::isdigit(static_cast<unsigned char>(copy[i])); ++i)
            if (digits++ < 3)
                millis = millis * 10 + (copy[i] - '0');
        for (; digits < 3; ++digits)
            millis *= 10;
    }
    return ms_since_epoch(year, static_cast<unsigned>(month), static_cast<unsigned>(day), hour, minute, second,
                          millis);
}

std::uint64_t parse_http_date_ms(std::string_view text) {
    static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    char month_name[4] = {};
    std::string copy(text);
    // The * skips the weekday without storing or counting it. The width in %3s keeps the month
    // within month_name, three letters and a NUL.
    if (std::sscanf(copy.c_str(), "%*3s, %2d %3s %4d %2d:%2d:%2d GMT", &day, month_name, &year, &hour, &minute,
                    &second) != 6)
        return 0;
    for (unsigned m = 0; m < 12; ++m)
        if (kMonths[m] == month_name)
            return ms_since_epoch(year, m + 1, static_cast<unsigned>(day), hour, minute, second, 0);
    return 0;
}

static bool usable_name(std::string_view name) {
    // The length 3 is spelled out because the literal begins with a NUL and would otherwise read
    // as empty.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

// Each part between slashes must be usable, so an empty text, a slash at either end and a doubled
// slash all fail: a/b passes, a//b and a/ do not.
bool usable_key_path(std::string_view rest) {
    while (true) {
        auto slash = rest.find('/');
        if (!usable_name(rest.substr(0, slash)))
            return false;
        if (slash == std::string_view::npos)
            return true;
        rest.remove_prefix(slash + 1);
    }
}

// The size doubles after every 1000 parts: 1 to 1000 get kFirstPartSize, and part 2500 gives 2499
// / 1000 = 2 doublings, four times as much. Number 0 is handled apart because 0 - 1 would wrap
// round to a huge value.
std::uint64_t part_size(std::uint32_t number) {
    std::uint32_t doublings = number == 0 ? 0 : (number - 1) / 1000;
    return kFirstPartSize << doublings;
}

} // namespace qv::storage::s3
