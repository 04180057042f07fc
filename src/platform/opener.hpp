// Handing paths and addresses to the desktop: default applications, the file manager, restart.
#pragma once

#include "platform/error.hpp"

#include <string>

namespace qv::opener {

// Opens an address with the desktop's default application for its scheme.
Result<void> open_url(const std::string& url);
// Opens a file or folder with its default application.
Result<void> open_path(const std::string& path);
// Shows the item selected in the file manager, or opens its folder where none can select.
Result<void> reveal_item(const std::string& path);
// Replaces this process with a fresh start of the same executable.
Result<void> restart_process();

} // namespace qv::opener
