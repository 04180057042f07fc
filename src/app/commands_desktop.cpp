// The clipboard, opening items with other programs, the terminal, and the shell's dialogs.
#include "app/await.hpp"
#include "app/command_groups.hpp"
#include "app/commands.hpp"
#include "fs/items.hpp"
#include "platform/desktop.hpp"
#include "platform/posix.hpp"

#include <cerrno>
#include <utility>

namespace qv {

static constexpr const char* kNoWindow = "The window is not available";
// Answers a main-thread call exactly once: with its result, or, when the shell drops the work unrun
// (a main loop that has ended), with the closed-channel text.
template <class T> class MainThreadAnswer {
  public:
    // Takes over the callback, which must not be empty, since calling the object invokes it
    // without a test.
    explicit MainThreadAnswer(std::function<void(Result<T>)> done) : m_done(std::move(done)) {}
    // Two copies would each hold the callback and could answer twice, so the object is not
    // copyable and closures share it through a shared_ptr.
    MainThreadAnswer(const MainThreadAnswer&) = delete;
    MainThreadAnswer& operator=(const MainThreadAnswer&) = delete;
    // The callback is still set only when operator() never ran, so this branch speaks for work
    // that was dropped. After a normal answer it does nothing.
    ~MainThreadAnswer() {
        if (m_done)
            m_done(fail("receiving on a closed channel"));
    }
    // The exchange empties m_done before the callback runs, so the destructor later finds nothing
    // to send. Call it once only: a second call would invoke an empty std::function, which throws.
    void operator()(Result<T> result) { std::exchange(m_done, nullptr)(std::move(result)); }

  private:
    // Empty once the answer has been given; the destructor relies on that.
    std::function<void(Result<T>)> m_done;
};

// Runs `work` on the main thread through the shell, the one way there; the coroutine waits without
// holding a thread.
template <class T> static Task<T> on_main_thread(App& app, std::function<Result<T>()> work) {
    auto start = [&app, work = std::move(work)](std::function<void(Result<T>)> done) {
        // Copies of the closure below share this one answer, so the closed-channel text goes out
        // only when the last copy is destroyed without having run.
        auto answer = std::make_shared<MainThreadAnswer<T>>(std::move(done));
        app.shell().run_on_main([answer, work] { (*answer)(work()); });
    };
    co_return co_await await_completion<Result<T>>(std::move(start));
}

// The window's services through the shell, the one way to the window; `missing` where there is none.
static Result<std::shared_ptr<desktop::WindowServices>> services(App& app, const char* missing) {
    // Turns a null pointer into an error carrying the caller's text, so callers can use the result
    // with TRY and dereference it without another test.
    auto found = app.shell().window_services();
    if (!found)
        return fail(missing);
    return found;
}

// NOTE: everything by value: the coroutine starts after the caller's arguments are gone.
static Task<void> copy_files(App& app, void* native, std::vector<std::string> paths) {
    if (paths.empty())
        co_return fail("Nothing selected");
    CO_TRY(fs::require_local(paths));
    // The whole selection is checked before the clipboard is touched: with three paths and the
    // second one gone, nothing is copied. Links are followed, so a link whose target is missing
    // counts as gone too.
    for (const auto& path : paths) {
        if (!posix::stat(path, posix::Follow::Yes))
            co_return fail(path + " is no longer there");
    }
    auto files = CO_TRY(desktop::clipboard_files(paths));
    // NOTE: a named local, not a temporary inside co_await (GCC 12).
    std::function<Result<void>()> work = [&app, native, files = std::move(files)]() -> Result<void> {
        auto clipboard = TRY(services(app, "The clipboard refused the data"));
        return clipboard->set_clipboard_files(native, files);
    };
    co_return co_await on_main_thread<void>(app, std::move(work));
}

// Our own window stands in where no file manager answers; the text stays the one the page knows.
static Result<void> show_properties(App& app, void* native, const std::string& path) {
    // Each way of failing gives this one text, so the page cannot tell a bad path from a window
    // that would not open.
    auto refused = [&] { return fail("Windows wouldn't show the properties of " + path); };
    if (!path.starts_with('/'))
        return refused();
    auto facts = desktop::item_facts(path);
    if (!facts)
        return refused();
    if (desktop::show_item_properties(path))
        return {};
    auto window = services(app, kNoWindow);
    // The order of the test matters: *window may be read only after it is known to hold services.
    if (!window || !(*window)->show_properties_window(native, *facts))
        return refused();
    return {};
}

static constexpr const char* kNoTerminal = "No terminal emulator found; install one or set TERMINAL";

// `app` does not choose the program: the terminal found on this system is started whatever was
// asked for. It only picks the error text, so "wt" with no terminal gives the Windows Terminal
// message and other names give kNoTerminal.
static Result<void> open_terminal(const std::string& app, const std::string& dir) {
    TRY(fs::require_local({dir}));
    auto terminal = desktop::terminal_emulator();
    if (!terminal) {
        if (app == "wt")
            return fail("Windows Terminal isn't installed");
        return fail(kNoTerminal);
    }
    // The command list holds the emulator alone; the folder travels separately, as an absolute
    // path.
    return desktop::spawn_program({*terminal}, desktop::absolute_path(dir));
}

static void register_clipboard_commands(CommandTable& table) {
    table.sync("copy_text", {"text"}, [](App& app, const CallingWindow& window, std::string text) -> Result<void> {
        auto clipboard = TRY(services(app, "The clipboard refused the data"));
        return clipboard->set_clipboard_text(window.native, text);
    });
    table.async("copy_files", {"paths"},
                [](App& app, const CallingWindow& window, std::vector<std::string> paths) -> Task<void> {
                    // The native handle is copied out here, while `window` is still valid; the
                    // coroutine keeps the handle and not the reference.
                    return copy_files(app, window.native, std::move(paths));
                });
}

static void register_dialog_commands(CommandTable& table) {
    table.sync("open_with_dialog", {"path"},
               [](App& app, const CallingWindow& window, std::string path) -> Result<void> {
                   TRY(fs::require_local({path}));
                   // System calls would cut the path at the NUL and act on another file, so it is
                   // answered as an invalid argument before the chooser is looked up.
                   if (path.find('\0') != std::string::npos)
                       return fail(Error::from_errno(EINVAL, path));
                   auto chooser = TRY(services(app, kNoWindow));
                   return chooser->show_app_chooser(window.native, desktop::absolute_path(path));
               });
    table.async("native_info", {"path"}, [](App& app, const CallingWindow& window, std::string path) -> Task<void> {
        // The work runs later on the main thread, so it carries the handle and its own copy of the
        // path instead of references to the arguments.
        void* native = window.native;
        std::function<Result<void>()> work = [&app, native, path] { return show_properties(app, native, path); };
        return on_main_thread<void>(app, std::move(work));
    });
    table.sync("bring_to_front", {}, [](App& app, const CallingWindow& window) -> Result<void> {
        auto shell = TRY(services(app, kNoWindow));
        return shell->bring_to_front(window.native);
    });
}

static void register_program_commands(CommandTable& table) {
    table.sync("open_in_editor", {"path"}, [](std::string path) -> Result<std::string> {
        TRY(fs::require_local({path}));
        return desktop::open_in_editor(path);
    });
    table.async("open_terminal", {"app", "dir"},
                [](std::string app, std::string dir) { return open_terminal(app, dir); });
    // Asks the same question as open_terminal, so it is true just when that command has a terminal
    // to start, whatever kind it is.
    table.sync("windows_terminal_installed", {},
               []() -> Result<bool> { return desktop::terminal_emulator().has_value(); });
    table.async("open_with", {"app", "paths"},
                [](std::string app, std::vector<std::string> paths) -> Result<void> {
                    TRY(fs::require_local(paths));
                    return desktop::launch_app(app, paths);
                });
    table.async("open_with_apps", {"path"}, [](std::string path) -> Result<std::vector<desktop::AppChoice>> {
        TRY(fs::require_local({path}));
        return desktop::apps_for_file(path);
    });
    // This command and quick_look stay registered with a fixed refusal, so a page that calls them
    // gets a readable text.
    table.async("choose_app", {},
                []() -> Result<void> { return fail("Choosing an app this way is Mac only"); });
    table.sync("quick_look", {"path"},
               [](std::string) -> Result<void> { return fail("Quick Look is macOS-only"); });
}

void register_desktop_commands(CommandTable& table) {
    register_clipboard_commands(table);
    register_dialog_commands(table);
    register_program_commands(table);
}

} // namespace qv
