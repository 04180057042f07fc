// Reading, setting and watching the main window's place on the screen where the display allows it.
#pragma once

#include "platform/window_state.hpp"

#include <functional>
#include <optional>

typedef struct _GtkWindow GtkWindow;

namespace qv::window_position {

// The outer frame's top-left corner in screen pixels; empty where the display cannot tell (Wayland),
// or before the window has a surface.
std::optional<WindowPosition> read(GtkWindow* window);

// Moves the window there when the display allows it and the window would then show at least a
// corner on one of the monitors (a screen that was unplugged since leaves the window where the
// system puts it).
void place(GtkWindow* window, WindowPosition position, int width, int height);

// Calls `moved` after each move or resize that the display reports; nothing on Wayland.
void watch(GtkWindow* window, std::function<void()> moved);

} // namespace qv::window_position
