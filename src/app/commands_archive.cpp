// temp_extract: a local copy of an archive member, for other programs and the viewer, made off the
// main thread and stopped by temp_extract_cancel.
#include "app/command_groups.hpp"
#include "app/commands.hpp"
#include "archive/archive.hpp"

namespace qv {

// NOTE: the work is a named local, not a temporary inside co_await: see Runtime::on_blocking. The copy
// is registered before it waits for a worker, so a cancel made meanwhile is not lost.
static Task<std::string> extract_on_interactive_pool(App& app, std::string path) {
    auto work = [copy = std::make_shared<archive::TempExtraction>(std::move(path))] { return copy->run(); };
    co_return co_await app.runtime().on_interactive(std::move(work));
}

void register_archive_commands(CommandTable& table) {
    table.async("temp_extract", {"path"}, [](App& app, std::string path) -> Task<std::string> {
        return extract_on_interactive_pool(app, std::move(path));
    });
    table.sync("temp_extract_cancel", {"path"}, [](std::string path) -> Result<void> {
        archive::cancel_temp_extract(path);
        return {};
    });
}

} // namespace qv
