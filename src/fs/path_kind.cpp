// Telling path kinds apart by their text alone.
#include "fs/path_kind.hpp"

#include "archive/archive.hpp"

#include <cerrno>

namespace qv::fs {

// Sorts a path text by fixed prefixes and the archive form, with local as the fallback, and
// supplies the errors for kinds that cannot be served and for local paths that must not reach the
// system.
static constexpr std::string_view kPhotosPrefix = "photos://";
static constexpr std::string_view kRemotePrefix = "qv://";
static constexpr std::string_view kDrives = "drives://";

bool is_remote_path(std::string_view path) {
    return path.starts_with(kRemotePrefix);
}

bool is_archive_path(std::string_view path) {
    return archive::split_archive_path(path).has_value();
}

PathKind path_kind(std::string_view path) {
    if (path.starts_with(kPhotosPrefix))
        return PathKind::Photos;
    if (is_remote_path(path))
        return PathKind::Remote;
    if (path == kDrives)
        return PathKind::Drives;
    if (is_archive_path(path))
        return PathKind::Archive;
    return PathKind::Local;
}

Error kind_not_available(PathKind kind) {
    switch (kind) {
    case PathKind::Archive:
        return Error("Zip archives cannot be opened in this version");
    case PathKind::Photos:
        return Error("The photos folder is not available in this version");
    case PathKind::Remote:
        return Error("Remote connections are not available in this version");
    case PathKind::Drives:
    case PathKind::Local:
        break;
    }
    return Error("That kind of place is not available in this version");
}

Result<void> check_local_path(std::string_view path) {
    // Tested first, so a relative path that holds a NUL gets EINVAL, not ENOENT.
    if (path.find('\0') != std::string_view::npos)
        return fail(Error::from_errno(EINVAL, path));
    if (!path.starts_with('/'))
        return fail(Error::from_errno(ENOENT, path));
    return {};
}

} // namespace qv::fs
