// start_path, and the shell operations the page may call within its permission list.
#include "app/await.hpp"
#include "app/command_groups.hpp"
#include "app/commands.hpp"
#include "app/permitted.hpp"
#include "app_config.hpp"
#include "platform/asset_files.hpp"
#include "platform/media_server.hpp"
#include "platform/desktop.hpp"
#include "platform/opener.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"

#include <algorithm>

#include <cstdlib>

namespace qv {

// Lets the viewer's schemes serve `path`, an absolute local path.
static Result<void> allow_viewer_file(const std::string& path) {
    // A NUL is refused because system calls end a path there: "/a", NUL, "b" would be registered
    // as one name and opened as "/a". Both checks must pass before the path joins the allowed
    // files.
    if (!path.starts_with('/') || path.find('\0') != std::string::npos)
        return fail("Not a local file: " + path);
    assets::allowed_files().add(path);
    return {};
}

// An unset variable and one that is not valid UTF-8 both give nullopt, so callers have one case to
// handle. The value is copied at once, since a later change to the environment may invalidate the
// pointer from getenv.
static std::optional<std::string> unicode_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    std::string text(value);
    if (is_valid_utf8(text))
        return text;
    return std::nullopt;
}

// A variable that is set but not valid UTF-8 is passed over like an unset one. With USERPROFILE
// unset and HOME=/home/u the answer is /home/u; with neither usable it is the root folder, so this
// never fails.
std::string start_path() {
    // The Windows variable first, so a profile that sets it behaves the same everywhere.
    if (auto profile = unicode_env("USERPROFILE"))
        return *profile;
    if (auto home = unicode_env("HOME"))
        return *home;
    return "/";
}

// Grants `key` only when the permission set holds it and the call comes from the window that set
// names; both refusals read the same. The pointer leads into the static set below, so callers may
// keep it without owning it.
Result<const config::Permission*> permitted(const CallingWindow& window, std::string_view key) {
    // Built on the first call and kept until the program ends, which is what keeps the returned
    // pointers valid. The language makes this first initialisation safe across threads.
    static const config::PermissionSet permissions = config::permission_set();
    const config::Permission* grant = permissions.find(key);
    if (!grant || window.label != permissions.window_label)
        return fail(std::string(key) + " not allowed. Permissions associated with this command: none");
    return grant;
}

// Apart from start_path, each command asks permitted() for its own name before doing anything
// else. The key is spelled out twice, in the registration and in the check, and the two must stay
// equal when a command is renamed.
void register_core_commands(CommandTable& table) {
    table.sync("start_path", {}, []() -> Result<std::string> { return start_path(); });

    table.sync("plugin:app|version", {}, [](const CallingWindow& window) -> Result<std::string> {
        TRY(permitted(window, "plugin:app|version"));
        return std::string(config::kVersion);
    });
    table.sync("plugin:app|name", {}, [](const CallingWindow& window) -> Result<std::string> {
        TRY(permitted(window, "plugin:app|name"));
        return std::string(config::kProductName);
    });
    table.async("plugin:opener|open_url", {"url"},
                [](const CallingWindow& window, std::string url) -> Result<void> {
                    auto grant = TRY(permitted(window, "plugin:opener|open_url"));
                    // One matching pattern is enough. A grant with an empty scope matches nothing,
                    // so it opens no address at all.
                    bool in_scope = std::any_of(grant->url_scope.begin(), grant->url_scope.end(),
                                                [&](const std::string& p) { return config::matches_scope(p, url); });
                    if (!in_scope)
                        return fail("Not allowed to open url " + url);
                    return opener::open_url(url);
                });
    table.async("plugin:opener|open_path", {"path"},
                [](const CallingWindow& window, std::string path) -> Result<void> {
                    TRY(permitted(window, "plugin:opener|open_path"));
                    return opener::open_path(name_bytes(path));
                });
    table.async("plugin:opener|reveal_item_in_dir", {"path"},
                [](const CallingWindow& window, std::string path) -> Result<void> {
                    TRY(permitted(window, "plugin:opener|reveal_item_in_dir"));
                    return opener::reveal_item(name_bytes(path));
                });
    table.async("plugin:menu|popup", {"items", "x", "y"},
                [](App& app, const CallingWindow& window, std::vector<desktop::MenuEntry> items, std::uint64_t x,
                   std::uint64_t y) -> Task<std::optional<std::string>> {
                    CO_TRY(permitted(window, "plugin:menu|popup"));
                    auto services = app.shell().window_services();
                    if (!services)
                        co_return fail("The window is not available");
                    using Choice = Result<std::optional<std::string>>;
                    // `done` is the way back into the waiting coroutine. The coordinates are
                    // capped before the cast to int: x = 5000000000 becomes 1048576, where a plain
                    // cast could give a wrong or negative position.
                    auto start = [&app, services, native = window.native, items = std::move(items),
                                  px = static_cast<int>(std::min<std::uint64_t>(x, 1 << 20)),
                                  py = static_cast<int>(std::min<std::uint64_t>(y, 1 << 20))](
                                     std::function<void(Choice)> done) mutable {
                        // The menu is opened on the main thread, and the choice comes later
                        // through the callback, so everything the closure needs is captured by
                        // value apart from the app.
                        app.shell().run_on_main([services, native, items = std::move(items), px, py, done] {
                            auto shown = services->popup_menu(native, items, px, py,
                                                              [done](std::optional<std::string> id) { done(id); });
                            // A menu that could not be shown is answered here, or the coroutine
                            // would be left waiting for a choice.
                            if (!shown)
                                done(std::unexpected(shown.error()));
                        });
                    };
                    co_return co_await await_completion<Choice>(std::move(start));
                });
    table.sync("plugin:window|claim_keys", {"keys"},
               [](App& app, const CallingWindow& window, std::vector<std::string> keys) -> Result<void> {
                   TRY(permitted(window, "plugin:window|claim_keys"));
                   auto services = app.shell().window_services();
                   if (!services)
                       return fail("The window is not available");
                   return services->claim_keys(window.native, keys);
               });
    // The viewer's address for a local file; only files registered here are ever served.
    table.sync("plugin:asset|register", {"path"}, [](const CallingWindow& window, std::string path) -> Result<std::string> {
        // The permission check comes first, so a refused window cannot add a file to the allowed
        // list. The address is handed out only once the file has been added.
        TRY(permitted(window, "plugin:asset|register"));
        TRY(allow_viewer_file(path));
        return assets::address_of(path);
    });
    // The same for audio and video, which the engine's player reads only over http.
    table.sync("plugin:asset|media", {"path"}, [](const CallingWindow& window, std::string path) -> Result<std::string> {
        TRY(permitted(window, "plugin:asset|media"));
        // The server is looked up before the file is allowed, so a call that fails for want of a
        // server leaves no new entry among the allowed files.
        auto server = assets::media_server();
        if (!server)
            return fail("Media playback is not available");
        TRY(allow_viewer_file(path));
        return server->address_of(path);
    });
    table.sync("plugin:process|restart", {}, [](const CallingWindow& window) -> Result<void> {
        TRY(permitted(window, "plugin:process|restart"));
        return opener::restart_process();
    });
}

} // namespace qv
