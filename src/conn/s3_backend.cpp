// What a saved S3 connection and its secret give the S3 storage.
#include "conn/s3_backend.hpp"

namespace qv::conn {

storage::S3Settings s3_settings(const Connection& record, std::string secret) {
    storage::S3Settings settings;
    settings.bucket = record.bucket;
    settings.region = record.region;
    settings.endpoint = record.endpoint;
    while (!settings.endpoint.empty() && settings.endpoint.back() == '/')
        settings.endpoint.pop_back();
    settings.root = record.root;
    if (!record.user.empty()) {
        settings.access_key_id = record.user;
        settings.secret_access_key = std::move(secret);
    }
    return settings;
}

} // namespace qv::conn
