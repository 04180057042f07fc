// Settling an S3 connection's region, endpoint and credentials before any request goes out.
#pragma once

#include "storage/s3.hpp"
#include "storage/s3_detail.hpp"

#include <istream>
#include <optional>

namespace qv::storage::s3 {

struct Endpoint {
    std::string scheme;
    std::string host; // as the address gives it, IPv6 in brackets
    std::string port; // empty when the address gives none
    std::string base_path;
};

// An endpoint we will talk to: https, or http to this computer only; no user information, query or
// fragment. The text says what is wrong.
Result<Endpoint> parse_endpoint(std::string_view text);
std::string host_header(const Endpoint& endpoint);

// Everything a request needs, settled once.
struct Resolved {
    Endpoint endpoint;
    Target target;
    Credentials credentials;
    std::string root_prefix; // the root folder's key prefix, ending in "/"; empty for the bucket's top
};
// The settings made whole: a missing region from the environment or the user's configuration
// (us-east-1 for an S3-compatible endpoint), a missing endpoint from the region, missing
// credentials from the environment or the user's credentials file, and those only when no endpoint
// is set. The text says what is missing.
Result<Resolved> resolve_settings(const S3Settings& settings);

// The value of `key` in `[section]` of an INI text.
std::optional<std::string> ini_value(std::istream& in, std::string_view section, std::string_view key);

} // namespace qv::storage::s3
