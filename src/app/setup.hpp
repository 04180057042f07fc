// The setup step, run once on the main thread when the window exists.
#pragma once

namespace qv {

class App;
namespace gtk {
class GtkShell;
}

void setup_app(App& app, gtk::GtkShell& shell);

} // namespace qv
