// The protocols a connection may speak, one line each.
#include "storage/remote.hpp"

#include "storage/ftps/ftps.hpp"
#include "storage/s3/s3.hpp"
#include "storage/sftp/sftp.hpp"
#include "storage/webdav/webdav.hpp"

namespace qv::storage {

namespace {

// Finds the opener for a connection's kind in a fixed table, hands it the facts and the secret,
// and passes its result back unchanged.
struct Protocol {
    std::string_view kind;
    Opener open;
};

// Kinds are compared byte for byte, so "S3" finds no row; "ftp" leads to the FTPS opener.
constexpr Protocol kProtocols[] = {
    {"s3", open_s3_storage},
    {"ftp", open_ftps_storage},
    {"webdav", open_webdav_storage},
    {"sftp", open_sftp_storage},
};

} // namespace

Result<std::shared_ptr<Storage>> open_remote(std::string_view kind, const Reach& reach,
                                             const Secret& secret) {
    for (const auto& protocol : kProtocols)
        if (protocol.kind == kind)
            return protocol.open(reach, secret);
    return fail("Unknown connection type: " + std::string(kind));
}

} // namespace qv::storage
