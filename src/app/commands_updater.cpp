// The updater's shell operations: check the feed, install an update with progress, release a pending one.
#include "app/commands_updater.hpp"

#include "app/command_groups.hpp"
#include "app/permitted.hpp"
#include "app_config.hpp"

namespace qv {

// One step of an install's download, as the page hears it.
struct UpdaterProgress {
    // The id the install command was called with, repeated in each event so a listener can tell
    // which install it belongs to.
    std::uint64_t rid = 0;
    std::string event;                           // "Started", "Progress" or "Finished"
    std::optional<std::uint64_t> content_length; // Started: the announced size, 0 when unknown
    std::optional<std::uint64_t> chunk_length;   // Progress: bytes received since the last event
};
BOOST_DESCRIBE_STRUCT(UpdaterProgress, (), (rid, event, content_length, chunk_length))

static UpdaterProgress progress_event(std::uint64_t rid, const update::Progress& progress) {
    using Phase = update::Progress::Phase;
    // The bytes count changes meaning with the phase: 5000 under Started goes out as
    // content_length, 5000 under Progress as chunk_length, and Finished carries neither.
    switch (progress.phase) {
    case Phase::Started:
        return {rid, "Started", progress.bytes, std::nullopt};
    case Phase::Progress:
        return {rid, "Progress", std::nullopt, progress.bytes};
    case Phase::Finished:
        return {rid, "Finished", std::nullopt, std::nullopt};
    }
    // Reached only when phase holds none of the three values above; the page is then told
    // "Finished".
    return {rid, "Finished", std::nullopt, std::nullopt};
}

update::Settings build_update_settings() {
    auto config = config::app_config();
    update::Settings settings;
    // Only the first endpoint is used. The test is needed because front() on an empty list is
    // undefined; without endpoints the feed keeps its default.
    if (!config.updater.endpoints.empty())
        settings.feed = config.updater.endpoints.front();
    settings.pubkey = config.updater.pubkey;
    settings.current_version = config.version;
    return settings;
}

void register_updater_commands(CommandTable& table) {
    // One updater is shared by the three handlers, so a rid goes to the same object whichever
    // command carries it.
    register_updater_commands(table, std::make_shared<update::Updater>(build_update_settings()));
}

void register_updater_commands(CommandTable& table, std::shared_ptr<update::Updater> updater) {
    table.async("plugin:updater|check", {},
                [updater](App& app, const CallingWindow& window) -> Task<std::optional<update::Available>> {
                    // Checked before any work is queued, so a refused window gets the error and
                    // the feed is not asked.
                    CO_TRY(permitted(window, "plugin:updater|check"));
                    auto work = [updater] { return updater->check(); };
                    co_return co_await app.runtime().on_blocking(std::move(work));
                });
    table.async("plugin:updater|download_and_install", {"rid"},
                [updater](App& app, const CallingWindow& window, std::uint64_t rid) -> Task<void> {
                    CO_TRY(permitted(window, "plugin:updater|download_and_install"));
                    // The app is captured by reference and must outlive the install, while the
                    // captured pointer keeps the updater alive until the work is done.
                    auto work = [updater, &app, rid] {
                        auto report = [&app, rid](const update::Progress& progress) {
                            app.emit("updater-progress", progress_event(rid, progress));
                        };
                        return updater->download_and_install(rid, report);
                    };
                    co_return co_await app.runtime().on_blocking(std::move(work));
                });
    // Update handles are the only resources the page holds.
    table.sync("plugin:resources|close", {"rid"},
               [updater](const CallingWindow& window, std::uint64_t rid) -> Result<void> {
                   TRY(permitted(window, "plugin:resources|close"));
                   return updater->release(rid);
               });
}

} // namespace qv
