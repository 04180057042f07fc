// The page's permission list, as the bodies of shell operations check it.
#pragma once

#include "app_config.hpp"
#include "base/error.hpp"
#include "platform/shell.hpp"

#include <string_view>

namespace qv {

// A shell operation runs only when the page's permission list grants it to the calling window.
Result<const config::Permission*> permitted(const CallingWindow& window, std::string_view key);

} // namespace qv
