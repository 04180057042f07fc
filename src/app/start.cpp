// Start-up builds the state objects and the context, opens the window and runs the setup step once.
#include "app/start.hpp"

#include "app/command_groups.hpp"
#include "app/commands.hpp"
#include "app/context.hpp"
#include "app/setup.hpp"
#include "platform/gtk/desktop_gtk.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "platform/media_server.hpp"
#include "platform/posix.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace qv {

static constexpr std::size_t kContextStack = 8 * 1024 * 1024;
static constexpr int kStartupFailure = 101;
// One arena for the main thread, one shared by every pool thread.
static constexpr int kHeapArenas = 2;

[[noreturn]] static void startup_failed(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(kStartupFailure);
}

struct ContextJob {
    AssetTable assets;
    std::span<const ScriptHash> hashes;
    std::optional<AppContext> context;
};

static void* run_context_thread(void* data) {
    auto* job = static_cast<ContextJob*>(data);
    try {
        job->context = build_app_context(job->assets, job->hashes);
    } catch (...) {
        job->context.reset();
    }
    return nullptr;
}

// The context is built on a thread with a large stack, as the generated tables may need it.
static AppContext build_context_on_own_thread(AssetTable assets, std::span<const ScriptHash> hashes) {
    ContextJob job{assets, hashes, std::nullopt};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kContextStack);
    pthread_t thread;
    int error = pthread_create(&thread, &attributes, run_context_thread, &job);
    pthread_attr_destroy(&attributes);
    if (error != 0)
        startup_failed("unable to create thread with 8MiB stack: " + system_error_text(error));
    pthread_setname_np(thread, "qv-context");
    pthread_join(thread, nullptr);
    if (!job.context)
        startup_failed("the generated context failed during its creation");
    return std::move(*job.context);
}

// Automation builds let a test hold the window and the setup step back for a while.
static unsigned setup_delay_ms() {
#ifdef QUORVEL_AUTOMATION
    const char* text = std::getenv("QUORVEL_TEST_SETUP_DELAY_MS");
    return text ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : 0;
#else
    return 0;
#endif
}

static gtk::ShellSpec shell_spec(const AppContext& context, std::string_view media_origin,
                                 gtk::Drawing drawing) {
    const config::WindowSettings& window = context.config.windows.front();
    AssetTable assets = context.assets;
    return gtk::ShellSpec{
        .identifier = context.config.identifier,
        .version = context.config.version,
        .window = {window.label, window.title, window.page, static_cast<int>(window.width),
                   static_cast<int>(window.height), static_cast<int>(window.min_width),
                   static_cast<int>(window.min_height)},
        .content_security_policy =
            config::with_media_origin(context.config.security.content_security_policy, media_origin),
        .serve = [assets](std::string_view path) -> std::optional<gtk::PageFile> {
            auto file = assets.resolve(path);
            if (!file)
                return std::nullopt;
            return gtk::PageFile{std::string(mime_type(file->key)), std::move(file->data)};
        },
#ifdef QUORVEL_AUTOMATION
        .automation = true,
#else
        .automation = false,
#endif
        .drawing = drawing,
        .setup_delay_ms = setup_delay_ms(),
    };
}

int run_app() {
    gtk::Drawing drawing = gtk::choose_drawing();
    posix::limit_heap_arenas(kHeapArenas);
    Runtime runtime;
    gtk::GtkShell shell(std::string(config::kIdentifier));
    StateObjects state; // Transfers, Finds, Registry, Store, Bridge: all empty
    // The home folder is read while the window and the page load, and the page's first look at it is
    // answered from that read.
    state.early_listing->start(runtime.interactive(), start_path());
    App app(shell, runtime, state);

    CommandTable commands;
    register_all_commands(commands);
    auto dispatch = [&](Call call) { return commands.dispatch_invoke(app, std::move(call)); };
    auto setup = [&] { setup_app(app, shell); };

    AppContext context = build_context_on_own_thread(embedded_assets(), embedded_script_hashes());

    // Without it the program still runs; only audio and video do not play.
    auto media = assets::MediaServer::start({runtime.async().get_executor(), runtime.interactive().get_executor()},
                                            assets::allowed_files());
    if (media)
        assets::install_media_server(*media);
    else
        std::fprintf(stderr, "%s\n", media.error().message().c_str());

    auto status =
        shell.run(shell_spec(context, media ? (*media)->origin() : std::string(), drawing), dispatch, setup);
    if (!status)
        startup_failed("error while running the application: " + status.error().message());
    // Searches and transfers end with the window.
    state.finds.cancel_all();
    state.transfers.cancel_all();
    assets::install_media_server(nullptr);
    if (media)
        (*media)->stop();
    // Workers still use the shell and the state objects: they end before those go.
    runtime.stop();
    return *status;
}

} // namespace qv
