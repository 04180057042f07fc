// The setup step: key handling of every web view, then the photos rescue services.
#include "app/setup.hpp"

#include "app/app.hpp"
#include "platform/gtk/gtk_shell.hpp"

namespace qv {

// NOTE: the rescue store (loading, re-checking failed items, the filing worker) and the bridge's
// autostart attach here; until they exist there is nothing to start.
static void start_photos_rescue(App& app, const std::filesystem::path& data_dir) {
    (void)app;
    (void)data_dir;
}

void setup_app(App& app, gtk::GtkShell& shell) {
    shell.for_each_web_view(gtk::disable_browser_accelerator_keys);
    auto data_dir = app.data_dir();
    if (!data_dir)
        return; // no rescue store file and no bridge this run
    start_photos_rescue(app, *data_dir);
}

} // namespace qv
