// Stored member names as text.
#pragma once

#include <string>
#include <string_view>

namespace qv::archive {

// A name flagged as UTF-8; invalid sequences become U+FFFD.
std::string utf8_name(std::string_view raw);
// The one form of a member path that listings, reads and copies all use: "\" as "/", and no empty or
// "." components ("dir/./x", "./x", "/x" and "dir//x" name "dir/x", "x", "x" and "dir/x"). A folder
// keeps one trailing "/" ("./" is "/", the top); ".." stays, for the checks that refuse it.
std::string member_name(std::string_view name);
// A name without the UTF-8 flag, read as code page 437 (the zip format's original character set).
std::string cp437_name(std::string_view raw);

} // namespace qv::archive
