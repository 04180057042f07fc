// Opening connections: the storage operator of a saved record, the back-end of an id through the
// registry, and a path text resolved to a `Location`. Every call blocks (files, the secret store,
// the network): callers run them on the blocking pool.
#pragma once

#include "base/error.hpp"
#include "conn/backend.hpp"
#include "conn/connection.hpp"
#include "conn/registry.hpp"

#include <filesystem>
#include <functional>
#include <string_view>

namespace qv::conn {

// The storage handle of a record of kind "webdav" or "ftp" (more kinds plug in here), built from the
// record and its stored secret without contacting the server; "Unknown connection type: <kind>"
// for any other kind, the storage layer's text for settings it refuses.
Result<std::shared_ptr<storage::Storage>> build_storage_operator(const Connection& connection);

// The cached back-end of the id, or a new one opened from the saved record and cached.
Result<Backend> get_backend(const std::filesystem::path& config_dir, Registry& registry, std::string_view id);

// A path text as a location: `Local` for anything not beginning with "qv://", else `Remote` in the
// back-end's path form.
Result<Location> resolve_location(const std::filesystem::path& config_dir, Registry& registry,
                                  std::string_view path);

// Whether an operation may run again after its connection failed: reads may, a write or delete never.
enum class Replay { Yes, No };

// Runs `operation` on the id's back-end. When its transport failed, the back-end is dropped from
// the registry, and an operation that may be replayed runs once more on a newly opened one.
template <class T>
Result<T> on_backend(const std::filesystem::path& config_dir, Registry& registry, std::string_view id,
                     Replay replay, const std::function<Result<T>(const Backend&)>& operation);

// The same for a location: a local one runs `operation` once.
template <class T>
Result<T> on_location(const std::filesystem::path& config_dir, Registry& registry, std::string_view path,
                      Replay replay, const std::function<Result<T>(const Location&)>& operation);

// Forgets the back-end of a failed operation when its transport failed or a cancel stopped it.
void note_failure(Registry& registry, const Location& location, const Error& error);

} // namespace qv::conn

#include "conn/remote_impl.hpp"
