// The window's remembered size, position and maximized state, in ".window-state.json".
#pragma once

#include "base/error.hpp"

#include <filesystem>
#include <optional>

namespace qv {

// Where the window's outer frame sat on the screen, in screen pixels. Only X11 lets a program
// read or set it; on Wayland it stays empty.
struct WindowPosition {
    int x = 0;
    int y = 0;
    bool operator==(const WindowPosition&) const = default;
};

struct WindowState {
    int width = 0;
    int height = 0;
    bool maximized = false;
    std::optional<WindowPosition> position;
};

inline constexpr const char* kWindowStateFile = ".window-state.json";

// Missing or unreadable files give the zero state (the window's own defaults); a file without a
// usable position gives the size and maximized state alone.
WindowState load_window_state(const std::filesystem::path& dir);
// Written atomically: a crash never leaves a half-written state file.
[[nodiscard]] Result<void> save_window_state(const std::filesystem::path& dir, const WindowState& state);

} // namespace qv
