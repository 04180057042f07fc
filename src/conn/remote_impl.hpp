// The templates of remote.hpp.
#pragma once

#include "storage/layer_error.hpp"

namespace qv::conn {

template <class T>
Result<T> on_backend(const std::filesystem::path& config_dir, Registry& registry, std::string_view id,
                     Replay replay, const std::function<Result<T>(const Backend&)>& operation) {
    auto backend = TRY(get_backend(config_dir, registry, id));
    auto result = operation(backend);
    if (result || !storage::is_transport_failure(result.error()))
        return result;
    registry.evict(std::string(id), backend);
    if (replay == Replay::No)
        return result;
    auto fresh = TRY(get_backend(config_dir, registry, id));
    result = operation(fresh);
    if (!result && storage::is_transport_failure(result.error()))
        registry.evict(std::string(id), fresh);
    return result;
}

template <class T>
Result<T> on_location(const std::filesystem::path& config_dir, Registry& registry, std::string_view path,
                      Replay replay, const std::function<Result<T>(const Location&)>& operation) {
    auto location = TRY(resolve_location(config_dir, registry, path));
    auto result = operation(location);
    if (result || location.kind == LocationKind::Local || !storage::is_transport_failure(result.error()))
        return result;
    registry.evict(location.connection, location.backend);
    if (replay == Replay::No)
        return result;
    auto fresh = TRY(resolve_location(config_dir, registry, path));
    result = operation(fresh);
    if (!result)
        note_failure(registry, fresh, result.error());
    return result;
}

} // namespace qv::conn
