// UTF-8 checks for names and texts that come from outside.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// True when the bytes are valid UTF-8 as they stand.
bool is_valid_utf8(std::string_view bytes);

} // namespace qv
