// The per-user folders the program keeps its files in.
#pragma once

#include "base/error.hpp"

#include <filesystem>

namespace qv::folders {

// $XDG_CONFIG_HOME/<identifier>, else ~/.config/<identifier>. Not created here.
Result<std::filesystem::path> config_dir(std::string_view identifier);
// The configuration folder, created with its parents when missing.
Result<std::filesystem::path> ensure_config_dir(std::string_view identifier);
// $TMPDIR, else the system's temporary folder.
std::filesystem::path temp_dir();

} // namespace qv::folders
