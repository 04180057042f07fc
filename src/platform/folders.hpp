// The per-user folders the program keeps its files in.
#pragma once

#include "base/error.hpp"

#include <filesystem>

namespace qv::folders {

// $XDG_CONFIG_HOME/<identifier>, else $HOME/.config/<identifier>; "unknown path" when neither
// gives an absolute path. Not created here.
Result<std::filesystem::path> config_dir(std::string_view identifier);
// The configuration folder, created with its parents when missing.
Result<std::filesystem::path> ensure_config_dir(std::string_view identifier);
// Creates each missing folder of `dir`, itself included, readable by the user alone; folders that
// exist already keep the permissions their owner gave them.
Result<void> make_private_dirs(const std::filesystem::path& dir);
// $TMPDIR, else the system's temporary folder.
std::filesystem::path temp_dir();

} // namespace qv::folders
