// The desktop services that need GTK: clipboard, app chooser, properties window, raising a window.
#pragma once

#include "platform/desktop.hpp"

#include <memory>

namespace qv::gtk {

std::shared_ptr<desktop::WindowServices> make_window_services();

} // namespace qv::gtk
