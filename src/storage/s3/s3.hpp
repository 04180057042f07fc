// S3 and S3-compatible object stores as a storage: folders are key prefixes, requests are signed.
#pragma once

#include "storage/remote.hpp"
#include "storage/storage.hpp"

#include <memory>
#include <string>

namespace qv::storage {

// What a saved S3 connection gives the adapter; an empty field counts as not given.
struct S3Settings {
    std::string bucket;
    std::string region;
    std::string endpoint; // scheme, host, optional port and path; the service's own when empty
    std::string access_key_id;
    std::string secret_access_key;
    std::string root; // the folder inside the bucket that every path starts from
    // Bounds on what a server may make one call read: a listing of one folder stops with an error
    // past `listing_cap` bytes of answers; a listing or walk past `item_cap` keys.
    std::uint64_t listing_cap = 32 << 20;
    std::size_t item_cap = 1'000'000;
};

// Refuses settings it cannot work with (no bucket, an endpoint it will not talk to, no region or
// credentials to settle). Contacts no server. Its `remove_tree` deletes every object under the
// folder, its marker included, in batches, and never the connection's top.
Result<std::unique_ptr<Storage>> make_s3_storage(S3Settings settings);

// Bucket always; region, endpoint (every trailing "/" dropped) and root when set; the access key id
// and the secret only when the connection names a user, so a stored secret alone is never sent.
S3Settings s3_settings(const Reach& reach, std::string secret);
Result<std::shared_ptr<Storage>> open_s3_storage(const Reach& reach, const Secret& secret);

} // namespace qv::storage
