// Opening connections through the registry, and resolving path texts to their storages.
#include "conn/remote.hpp"

#include "base/remote_path.hpp"
#include "conn/secrets.hpp"
#include "conn/store.hpp"
#include "storage/layer_error.hpp"

namespace qv::conn {

storage::Reach reach_of(const Connection& connection) {
    storage::Reach reach;
    reach.endpoint = connection.endpoint;
    reach.bucket = connection.bucket;
    reach.region = connection.region;
    reach.host = connection.host;
    reach.port = connection.port;
    reach.user = connection.user;
    reach.key_path = connection.key_path;
    reach.trust_new_host = connection.trust_new_host;
    reach.root = connection.root;
    return reach;
}

Result<std::shared_ptr<storage::Storage>> open_storage(const Connection& connection) {
    std::string secret = get_secret(connection.id);
    struct Wiper {
        std::string& text;
        ~Wiper() { wipe(text); }
    } wiper{secret};
    storage::Secret given{secret, [id = connection.id] { return get_secret(id); }};
    return storage::open_remote(connection.kind, reach_of(connection), given);
}

Result<std::shared_ptr<storage::Storage>> Resolver::connection_storage(const std::string& id) {
    auto cached = m_registry.find(id);
    if (cached.storage)
        return cached.storage;
    auto connection = TRY(find_connection(m_config_dir, id));
    auto opened = TRY(open_storage(connection));
    // NOTE: when the record was saved again or deleted while this one opened, the caller still
    // gets it, but it is not kept: the next use opens the saved record.
    m_registry.insert(id, opened, cached.generation);
    return opened;
}

Result<Resolved> Resolver::resolve(std::string_view text) {
    Resolved resolved;
    resolved.place = TRY(parse_place(text));
    if (resolved.place.kind != PlaceKind::Remote) {
        resolved.storage = TRY(storage::storage_for(resolved.place, m_stores));
        return resolved;
    }
    // One item, one text (decision keys, the same-file check): no empty or "." pieces, no "/" at
    // either end, "" for the connection's top.
    resolved.place.inner = joined_pieces(resolved.place.inner);
    resolved.storage = TRY(connection_storage(resolved.place.connection));
    resolved.place.server_root = resolved.storage->server_root();
    return resolved;
}

void Resolver::note_failure(const Resolved& resolved, const Error& error) {
    if (resolved.place.kind != PlaceKind::Remote)
        return;
    if (storage::is_transport_failure(error) || error.is_cancelled())
        m_registry.evict(resolved.place.connection, resolved.storage);
}

} // namespace qv::conn
