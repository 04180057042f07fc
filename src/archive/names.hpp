// Stored member names as text.
#pragma once

#include <string>
#include <string_view>

namespace qv::archive {

// A name flagged as UTF-8; invalid sequences become U+FFFD.
std::string utf8_name(std::string_view raw);
// A name without the UTF-8 flag, read as code page 437 (the zip format's original character set).
std::string cp437_name(std::string_view raw);

} // namespace qv::archive
