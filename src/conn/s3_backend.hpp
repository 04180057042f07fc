// What a saved S3 connection and its secret give the S3 storage.
#pragma once

#include "conn/connection.hpp"
#include "storage/s3/s3.hpp"

namespace qv::conn {

// Bucket always; region, endpoint (every trailing "/" dropped) and root when set; the access key id
// and the secret only when the connection names a user, so a stored secret alone is never sent.
storage::S3Settings s3_settings(const Connection& record, std::string secret);

} // namespace qv::conn
