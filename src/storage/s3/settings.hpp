// Settling an S3 connection's region, endpoint and credentials before any request goes out.
#pragma once

#include "storage/curl.hpp"
#include "storage/s3/s3.hpp"
#include "storage/s3/detail.hpp"

#include <istream>
#include <memory>
#include <optional>

namespace qv::storage::s3 {

// Everything a request needs, settled once and shared by the storage, its readers and writers.
struct Resolved {
    std::optional<curl::Url> endpoint; // checked: https, or http to this computer only
    Target target;
    Credentials credentials;
    std::string root_prefix; // the root folder's key prefix, ending in "/"; empty for the bucket's top
    std::shared_ptr<curl::HttpClient> client;
};
// The settings made whole: a missing region from the environment or the user's configuration
// (us-east-1 for an S3-compatible endpoint), a missing endpoint from the region, missing
// credentials from the environment or the user's credentials file, and those only when no endpoint
// is set. The failure is the storage layer's ConfigInvalid text saying what is missing.
Result<Resolved> resolve_settings(const S3Settings& settings);

// The value of `key` in `[section]` of an INI text.
std::optional<std::string> ini_value(std::istream& in, std::string_view section, std::string_view key);

} // namespace qv::storage::s3
