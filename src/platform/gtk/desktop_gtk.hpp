// The desktop services that need GTK: clipboard, app chooser, properties window, raising a window.
#pragma once

#include "platform/desktop.hpp"

#include <memory>

namespace qv::gtk {

std::shared_ptr<desktop::WindowServices> make_window_services();

// Keys the window takes from the engine and any frame of the page and hands to the page; empty gives
// them back. The claims end when the page reloads.
void set_claimed_keys(void* window, const std::vector<std::string>& keys);

// Shows a context menu over the window's content at (x, y); `done` hears the choice once.
Result<void> show_popup_menu(void* window, const std::vector<desktop::MenuEntry>& entries, int x, int y,
                             desktop::MenuChoice done);

} // namespace qv::gtk
