// Handing paths and addresses to the desktop: default applications, the file manager, restart.
#pragma once

#include "base/error.hpp"

#include <filesystem>
#include <string>

namespace qv::opener {

// Opens an address with the desktop's default application for its scheme.
Result<void> open_url(const std::string& url);
// The file: URI of a path (its bytes percent-encoded as they are).
std::string file_uri(const std::string& path);
// Opens a file or folder with its default application.
Result<void> open_path(const std::string& path);
// Shows the item selected in the file manager, or opens its folder where none can select.
Result<void> reveal_item(const std::string& path);
// Replaces this process with a fresh start of the program's file, which is the new program after
// an update has been put in its place.
Result<void> restart_process();
// The path of this program's file, as it was when first asked.
Result<std::filesystem::path> program_file();

} // namespace qv::opener
