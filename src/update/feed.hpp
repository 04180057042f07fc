// The update feed: one JSON document naming the newest version and a signed file per platform.
//
//   {"version": "0.9.23", "notes": "text", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<base64 of the .minisig file>"}}}
#pragma once

#include "base/error.hpp"
#include "update/semver.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace qv::update {

struct FeedFile {
    std::string url;
    std::string signature; // as the feed holds it: base64 of a minisign signature file
};

struct Feed {
    std::string version_text;
    Version version;
    std::string notes;            // empty when the feed has none
    std::optional<FeedFile> file; // the entry for the platform asked about
};

// The feed's name for this build's platform, such as "linux-x86_64".
std::string_view this_platform();

Result<Feed> parse_feed(std::string_view text, std::string_view platform);

} // namespace qv::update
