// The window shell on GTK 4 and WebKitGTK: one window, the embedded page, the command channel.
#pragma once

#include "platform/shell.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;

namespace qv::gtk {

// What the shell needs to open the window and serve the page.
struct WindowSpec {
    std::string label;
    std::string title;
    std::string page; // the embedded file the window opens
    int width = 0, height = 0, min_width = 0, min_height = 0;
};

struct PageFile {
    std::string mime;
    Bytes data;
};

// How the window and the page are drawn.
enum class Drawing { Gpu, Software };

struct ShellSpec {
    std::string identifier;
    std::string version;
    WindowSpec window;
    std::string content_security_policy;
    // Answers a request path of the program's own origin; none only when nothing can be served.
    std::function<std::optional<PageFile>(std::string_view path)> serve;
    bool automation = false;
    Drawing drawing = Drawing::Gpu;
    // Automation builds only: how long the window and the setup step wait after the page starts
    // loading, so a test can make calls that arrive before them.
    unsigned setup_delay_ms = 0;
};

// Picks the drawing this system can do well and prepares GTK for it. It may set an environment
// variable, so it runs before GTK starts and before the process has other threads.
Drawing choose_drawing();

class GtkShell final : public Shell {
public:
    // Returns whether the name was recognised; unrecognised calls are answered here.
    using Dispatch = std::function<bool(Call)>;
    using Setup = std::function<void()>;

    explicit GtkShell(std::string identifier);
    ~GtkShell() override;

    // Starts loading the page, creates the window, runs `setup` once, and runs the event loop until the
    // window closes. Calls the page makes before `setup` has run are held and made, in order, right after.
    Result<int> run(ShellSpec spec, Dispatch dispatch, Setup setup);

    void for_each_web_view(const std::function<void(WebKitWebView*)>& visit);

    void emit(std::string_view event, std::string payload_json) override;
    void run_on_main(std::function<void()> work) override;
    Result<std::filesystem::path> config_dir() override;
    Result<std::filesystem::path> data_dir() override;
    std::shared_ptr<desktop::WindowServices> window_services() override;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// Keeps WebKit's own key handling (F7 caret browsing) away from keys the page uses.
void disable_browser_accelerator_keys(WebKitWebView* view);

} // namespace qv::gtk
