// The setup step: key handling of every web view, then the photos rescue services.
#include "app/setup.hpp"

#include "app/app.hpp"
#include "archive/archive.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "rescue/filing.hpp"
#include "rescue/operations.hpp"
#include "rescue/state.hpp"

#include <boost/asio/post.hpp>

namespace qv {

static void start_photos_rescue(App& app, const std::filesystem::path& data_dir) {
    auto store = app.store();
    set_store_path(*store, data_dir / "photos-rescue.json");
    load_store(*store);
    // The re-check reads whole files, so it leaves the window free; the filing worker and the
    // bridge's autostart belong after it in this same task, so downloads that verify now are filed.
    auto& runtime = app.runtime();
    boost::asio::post(runtime.blocking(), [store, &runtime] {
        reverify_failed_items(*store);
        start_filing_worker(store, runtime.async(), runtime.blocking());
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
