// The setup step: key handling of every web view, then the photos rescue services.
#include "app/setup.hpp"

#include "app/app.hpp"
#include "archive/archive.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "rescue/bridge.hpp"
#include "rescue/bridge_file.hpp"
#include "rescue/filing.hpp"
#include "rescue/operations.hpp"
#include "rescue/state.hpp"

#include <boost/asio/post.hpp>

namespace qv {

static void start_photos_rescue(App& app, const std::filesystem::path& data_dir) {
    auto store = app.store();
    set_store_path(*store, data_dir / kStoreFileName);
    load_store(*store);
    BridgeServices services{store, app.bridge(), {&app.runtime().async(), &app.runtime().blocking()}};
    // The re-check reads whole files, so it leaves the window free; the filing worker and the
    // bridge belong after it in this same task, so downloads that verify now are filed and the
    // extension never hears of a failure that the re-check is about to clear.
    boost::asio::post(app.runtime().blocking(), [services, data_dir] {
        reverify_failed_items(*services.store);
        start_filing_worker(services.store, *services.pools.async, *services.pools.blocking);
        auto settings = read_bridge_settings(data_dir);
        if (!settings.autostart)
            return;
        auto token = ensure_bridge_token(data_dir);
        if (!token)
            return; // no randomness: the page's start says why
        boost::asio::post(*services.pools.async, [services, token = *token, port = settings.port] {
            autostart_bridge(services, token, port);
        });
    });
}

void setup_app(App& app, gtk::GtkShell& shell) {
    shell.for_each_web_view(gtk::disable_browser_accelerator_keys);
    boost::asio::post(app.runtime().blocking(), archive::remove_stale_copies);
    auto data_dir = app.data_dir();
    if (!data_dir)
        return; // no rescue store file and no bridge this run
    start_photos_rescue(app, *data_dir);
}

} // namespace qv
