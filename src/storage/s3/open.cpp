// An S3 connection's storage from its saved facts.
#include "base/text.hpp"
#include "storage/s3/s3.hpp"

namespace qv::storage {

// Maps a connection's saved facts to S3 settings and builds the storage from them; without a user,
// both key fields keep their defaults and the secret is dropped.
S3Settings s3_settings(const Reach& reach, std::string secret) {
    S3Settings settings;
    settings.bucket = reach.bucket;
    settings.region = reach.region;
    settings.endpoint = std::string(without_trailing_slashes(reach.endpoint));
    settings.root = reach.root;
    if (!reach.user.empty()) {
        settings.access_key_id = reach.user;
        settings.secret_access_key = std::move(secret);
    }
    return settings;
}

Result<std::shared_ptr<Storage>> open_s3_storage(const Reach& reach, const Secret& secret) {
    // The secret is copied into the by-value parameter, so the caller's text stays intact.
    return std::shared_ptr<Storage>(TRY(make_s3_storage(s3_settings(reach, secret.text))));
}

} // namespace qv::storage
