// Reading the update feed; unknown fields are left alone so the feed can grow.
#include "update/feed.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

namespace qv::update {

// Turns the feed's JSON text into a Feed for one platform, and names the platform this build was
// compiled for. A readable version is required, while notes and a file for the platform may be
// absent. Values are looked up as pointers into the parsed document and copied into strings before
// it goes away.
std::string_view this_platform() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#elif defined(__i386__)
    return "linux-i686";
#elif defined(__arm__)
    return "linux-armv7";
#else
    return "linux-unknown";
#endif
}

// Null covers both a missing key and a value that is not a string, so a version written as the
// number 9 counts as no version.
static const boost::json::string* string_at(const boost::json::object& object, std::string_view key) {
    auto* value = object.if_contains(key);
    return value ? value->if_string() : nullptr;
}

static Result<std::optional<FeedFile>> read_file_entry(const boost::json::object& feed,
                                                       std::string_view platform) {
    auto* platforms_value = feed.if_contains("platforms");
    auto* platforms = platforms_value ? platforms_value->if_object() : nullptr;
    auto* entry_value = platforms ? platforms->if_contains(platform) : nullptr;
    // No entry for the platform is a normal answer, not an error. An entry that exists but lacks
    // its url or signature fails the whole feed.
    if (!entry_value)
        return std::nullopt;
    auto* entry = entry_value->if_object();
    auto* url = entry ? string_at(*entry, "url") : nullptr;
    auto* signature = entry ? string_at(*entry, "signature") : nullptr;
    if (!url || !signature)
        return fail("the update feed's entry for " + std::string(platform) + " needs a url and a signature");
    return FeedFile{std::string(*url), std::string(*signature)};
}

Result<Feed> parse_feed(std::string_view text, std::string_view platform) {
    boost::system::error_code error;
    // With an error code given, malformed text is reported through it instead of thrown.
    auto value = boost::json::parse(text, error);
    if (error)
        return fail("the update feed is not valid JSON: " + error.message());
    auto* object = value.if_object();
    auto* version_text = object ? string_at(*object, "version") : nullptr;
    if (!version_text)
        return fail("the update feed names no version");
    auto version = parse_version(*version_text);
    if (!version)
        return fail("the update feed's version is not a semantic version: " + std::string(*version_text));
    Feed feed{std::string(*version_text), *version, {}, {}};
    if (auto* notes = string_at(*object, "notes"))
        feed.notes = std::string(*notes);
    feed.file = TRY(read_file_entry(*object, platform));
    return feed;
}

} // namespace qv::update
