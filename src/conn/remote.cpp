// Opening connections through the registry, and resolving path texts to locations.
#include "conn/remote.hpp"

#include "base/remote_path.hpp"
#include "conn/ftp_settings.hpp"
#include "conn/s3_backend.hpp"
#include "conn/secrets.hpp"
#include "conn/store.hpp"
#include "storage/ftps/ftps.hpp"
#include "storage/sftp/session.hpp"
#include "storage/sftp/sftp.hpp"
#include "storage/storage.hpp"
#include "storage/webdav/webdav.hpp"

namespace qv::conn {

namespace {

storage::WebdavSettings webdav_settings(const Connection& connection, const std::string& secret) {
    storage::WebdavSettings settings;
    settings.endpoint = connection.endpoint;
    // NOTE: without a user no login goes out, even when a secret is stored.
    if (!connection.user.empty()) {
        settings.username = connection.user;
        if (!secret.empty())
            settings.password = secret;
    }
    settings.root = connection.root;
    return settings;
}

sftp::SftpSettings sftp_settings(const Connection& connection) {
    sftp::SftpSettings settings;
    settings.host = connection.host;
    settings.port = connection.port;
    settings.user = connection.user;
    settings.key_path = connection.key_path;
    settings.trust_new_host = connection.trust_new_host;
    settings.secret = get_secret(connection.id);
    return settings;
}

// An SFTP back-end: its own session, and the root its paths are joined to.
Result<Backend> open_sftp_backend(const Connection& connection) {
    auto session = TRY(sftp::open_sftp(sftp_settings(connection)));
    Backend backend;
    backend.kind = BackendKind::Sftp;
    // NOTE: the secret is read again for a new session rather than kept in memory.
    backend.storage = storage::sftp_storage(std::move(session),
                                            [connection] { return sftp::open_sftp(sftp_settings(connection)); });
    backend.root = connection.root;
    return backend;
}

std::string_view without_leading_slashes(std::string_view text) {
    while (!text.empty() && text.front() == '/')
        text.remove_prefix(1);
    return text;
}

} // namespace

Place Location::place() const {
    Place place;
    if (kind == LocationKind::Local) {
        place.kind = PlaceKind::Local;
        place.file = name_bytes(path);
        return place;
    }
    place.kind = PlaceKind::Remote;
    place.connection = connection;
    place.inner = path;
    return place;
}

Location Location::joined(std::string_view name) const {
    Location child = *this;
    child.path = kind == LocationKind::Local ? local_join(path, name) : remote_join(path, name);
    return child;
}

Result<std::shared_ptr<storage::Storage>> build_storage_operator(const Connection& connection) {
    std::string secret = get_secret(connection.id);
    struct Wiper {
        std::string& text;
        ~Wiper() { wipe(text); }
    } wiper{secret};
    // One branch per kind.
    if (connection.kind == "webdav")
        return storage::webdav_storage(webdav_settings(connection, secret));
    if (connection.kind == "ftp")
        return std::shared_ptr<storage::Storage>(TRY(storage::FtpStorage::open(ftp_settings(connection, secret))));
    if (connection.kind == "s3")
        return storage::make_s3_storage(s3_settings(connection, secret));
    return fail("Unknown connection type: " + connection.kind);
}

Result<Backend> get_backend(const std::filesystem::path& config_dir, Registry& registry,
                            std::string_view id) {
    std::string key(id);
    auto cached = registry.find(key);
    if (cached.backend)
        return *cached.backend;
    auto connection = TRY(find_connection(config_dir, id));
    Backend backend;
    if (connection.kind == "sftp") {
        backend = TRY(open_sftp_backend(connection));
    } else {
        backend.kind = BackendKind::Storage;
        backend.storage = TRY(build_storage_operator(connection));
    }
    // NOTE: when the record was saved again or deleted while this one opened, the caller still
    // gets it, but it is not kept: the next use opens the saved record.
    registry.insert(key, backend, cached.generation);
    return backend;
}

Result<Location> resolve_location(const std::filesystem::path& config_dir, Registry& registry,
                                  std::string_view path) {
    auto remote = parse_remote_path(path);
    if (!remote)
        return Location{LocationKind::Local, std::string(path), {}, {}};
    auto parts = TRY(std::move(*remote));
    Location location;
    location.kind = LocationKind::Remote;
    location.connection = parts.id;
    location.backend = TRY(get_backend(config_dir, registry, parts.id));
    location.path = location.backend.kind == BackendKind::Sftp
                        ? remote_full_path(location.backend.root, parts.inner)
                        : std::string(without_leading_slashes(parts.inner));
    return location;
}

void note_failure(Registry& registry, const Location& location, const Error& error) {
    // NOTE: a request cut off by a cancel leaves its connection mid-answer.
    if (location.kind == LocationKind::Remote && (storage::is_transport_failure(error) || error.is_cancelled()))
        registry.evict(location.connection, location.backend);
}

} // namespace qv::conn
