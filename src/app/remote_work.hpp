// Remote work of the commands: opening a connection and its storage calls block, so they run on
// the blocking pool with the configuration folder and the registry, and the command awaits them.
#pragma once

#include "app/app.hpp"
#include "app/commands.hpp"

#include <filesystem>
#include <utility>

namespace qv {

inline Result<std::filesystem::path> connections_folder(App& app) {
    auto dir = app.config_dir();
    if (!dir)
        return fail("config dir: " + dir.error().message());
    return *dir;
}

// `work(config_dir, registry)` on the blocking pool. NOTE: `work` is taken by value and moved into
// a named local: see Runtime::on_blocking.
template <class T, class Work> Task<T> on_remote(App& app, Work work) {
    auto dir = connections_folder(app);
    if (!dir)
        co_return std::unexpected(dir.error());
    auto job = [dir = std::move(*dir), registry = app.registry(), work = std::move(work)]() -> Result<T> {
        return work(dir, *registry);
    };
    co_return co_await app.runtime().on_blocking(std::move(job));
}

} // namespace qv
