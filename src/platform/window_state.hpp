// The window's remembered size and maximized state, in ".window-state.json".
#pragma once

#include "base/error.hpp"

#include <filesystem>

namespace qv {

struct WindowState {
    int width = 0;
    int height = 0;
    bool maximized = false;
};

inline constexpr const char* kWindowStateFile = ".window-state.json";

// Missing or unreadable files give the zero state (the window's own defaults).
WindowState load_window_state(const std::filesystem::path& dir);
// Written to a temporary file and renamed, so a crash never leaves half a file.
// Written atomically: a crash never leaves a half-written state file.
[[nodiscard]] Result<void> save_window_state(const std::filesystem::path& dir, const WindowState& state);

} // namespace qv
