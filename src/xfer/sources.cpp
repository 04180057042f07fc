// Telling a transfer's paths apart, and the checks a local source passes before anything is written.
#include "xfer/sources.hpp"

#include "archive/archive.hpp"
#include "platform/posix.hpp"
#include "xfer/detail.hpp"

#include <fcntl.h>

namespace qv::xfer {

static bool is_remote_path(std::string_view path) {
    return place_kind(path) == PlaceKind::Remote;
}

bool is_remote_request(const std::vector<std::string>& sources, const std::string& dest_dir) {
    for (const auto& source : sources)
        if (is_remote_path(source))
            return true;
    return is_remote_path(dest_dir);
}

Result<std::vector<std::string>> source_files(const std::vector<std::string>& sources) {
    std::vector<std::string> files;
    files.reserve(sources.size());
    for (const auto& source : sources) {
        if (!source.empty())
            TRY(parse_place(source));
        files.push_back(name_bytes(source));
    }
    return files;
}

Result<std::string> destination_folder(const std::string& dest_dir) {
    auto place = parse_place(dest_dir);
    if (!place || place->kind != PlaceKind::Local)
        return fail("Destination is not a directory: " + dest_dir);
    return place->file;
}

static bool same_item(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The folder `path` names or, when it is not there yet, the nearest one above it.
static Result<posix::Fd> open_nearest_folder(std::string path) {
    for (;;) {
        auto folder = posix::open(path, O_PATH | O_DIRECTORY);
        if (folder)
            return folder;
        auto above = split_path(path);
        if (above.name.empty() || above.folder.empty())
            return folder;
        path = std::move(above.folder);
    }
}

namespace detail {

// The walk goes up through "..", which the system resolves on the real folders whatever path led down.
bool inside_folder(const struct stat& folder, const std::string& path) {
    auto current = open_nearest_folder(path);
    if (!current)
        return false;
    for (;;) {
        auto here = posix::stat_fd(current->get());
        if (!here)
            return false;
        if (same_item(*here, folder))
            return true;
        auto parent = posix::open_at(current->get(), "..", O_PATH | O_DIRECTORY);
        if (!parent)
            return false;
        auto above = posix::stat_fd(parent->get());
        if (!above || same_item(*above, *here))
            return false;
        current = std::move(parent);
    }
}

Error into_itself(const std::string& source) {
    return Error(source + ": a folder cannot be copied or moved into itself");
}

Result<void> refuse_link_into(const std::string& source, const struct stat& source_info,
                              const std::string& target) {
    auto info = posix::stat(target, posix::Follow::No);
    if (info && S_ISLNK(info->st_mode) && inside_folder(source_info, target))
        return fail(into_itself(source));
    return {};
}

} // namespace detail

Result<std::string> local_target(const std::string& source, const std::string& dest_dir) {
    std::string name = split_path(source).name;
    if (name.empty())
        return fail("bad source path: " + source);
    std::string target = join_path(dest_dir, name);
    if (same_path_text(source, target))
        return fail("Source and destination are the same");
    auto info = posix::stat(source, posix::Follow::No);
    // A source that cannot be read is reported by the walk that reads it.
    if (!info)
        return target;
    // NOTE: by device and inode, so another spelling of the path, a link or a second mount of the same
    // folder is caught too: the routines would otherwise replace the source with itself, or copy a
    // folder into its own copy without end.
    if (same_file(source, target))
        return fail("Source and destination are the same");
    if (!S_ISDIR(info->st_mode))
        return target;
    if (detail::inside_folder(*info, dest_dir))
        return fail(detail::into_itself(source));
    TRY(detail::refuse_link_into(source, *info, target));
    return target;
}

} // namespace qv::xfer
