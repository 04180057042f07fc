// From a path text to the storage that holds it: saved connections opened once and cached in the
// registry, every other kind of place served by its own storage, and the one place where a failed
// connection is dropped and a read tried once more. Every call blocks (files, the secret store, the
// network): callers run them on the blocking pool.
#pragma once

#include "base/error.hpp"
#include "base/paths.hpp"
#include "conn/connection.hpp"
#include "conn/registry.hpp"
#include "storage/remote.hpp"
#include "storage/storage.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace qv::conn {

// The facts of the record that its protocol's storage reads.
storage::Reach reach_of(const Connection& connection);

// The storage of a saved record, opened with its stored secret (read once here, wiped after; a
// protocol that opens later sessions reads it again). "Unknown connection type: <kind>" for a kind
// no protocol serves.
Result<std::shared_ptr<storage::Storage>> open_storage(const Connection& connection);

// A path text's storage and its place in that storage.
struct Resolved {
    std::shared_ptr<storage::Storage> storage;
    Place place;
};

// Whether an operation may run again after its connection failed: reads may, a write or delete never.
enum class Replay { Yes, No };

class Resolver {
  public:
    // `stores` is handed on to the storages of the kinds of place that need more than the place.
    Resolver(std::filesystem::path config_dir, Registry& registry, storage::Stores stores = {})
        : m_config_dir(std::move(config_dir)), m_registry(registry), m_stores(std::move(stores)) {}

    // "qv://<id>/<inner>": the connection's cached storage (opened and cached first when there is
    // none) and the inner path made normal; any other text: the place it names and the storage of
    // that kind of place.
    Result<Resolved> resolve(std::string_view text);

    // Runs `operation(storage, place)` on what the text resolves to. When the connection's transport
    // failed, its storage is dropped from the registry, and an operation that may be replayed runs
    // once more on a newly opened one.
    template <class T, class Operation>
    Result<T> with_place(std::string_view text, Replay replay, Operation operation);

    // Forgets the connection's storage after a failed operation when its transport failed or a
    // cancel stopped it (a request cut off mid-answer leaves its connection unusable).
    void note_failure(const Resolved& resolved, const Error& error);

  private:
    Result<std::shared_ptr<storage::Storage>> connection_storage(const std::string& id);

    std::filesystem::path m_config_dir;
    Registry& m_registry;
    storage::Stores m_stores;
};

} // namespace qv::conn

#include "conn/remote_impl.hpp"
