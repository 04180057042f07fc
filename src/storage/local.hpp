// The local disk as a storage: every path reached as the system names it, walks by folder handle.
#pragma once

#include "platform/posix.hpp"
#include "storage/storage.hpp"

#include <string>

namespace qv::storage {

std::unique_ptr<Storage> local_storage();

// The volume figures of the file system that holds `path`.
Result<VolumeSpace> volume_space(const std::string& path);

// The regular file at `path` opened for reading, links followed. A folder, pipe, socket or device
// is refused before it is opened ("<shown>: not a regular file"), so a read can neither hang nor
// stream for ever; `shown` is the path as the page wrote it.
Result<posix::Fd> open_regular_file(const std::string& path, std::string_view shown);

} // namespace qv::storage
