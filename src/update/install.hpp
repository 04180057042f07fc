// Putting a new program file in place of the old one in one step.
#pragma once

#include "base/error.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

namespace qv::update {

// Writes the new file beside `target` (through `write`, into the open descriptor of the file at `path`),
// flushes it to disk, lets `check` read back exactly what was written, gives it the target's permissions and
// renames it over the target's real file. On any failure the new file is removed and the target is
// untouched; nobody ever sees the target missing or half written.
Result<void> replace_file(const std::filesystem::path& target,
                          const std::function<Result<void>(int fd, const std::string& path)>& write,
                          const std::function<Result<void>(std::span<const std::byte>)>& check);

} // namespace qv::update
