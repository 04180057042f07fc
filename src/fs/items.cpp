// Local item commands: new folder, rename, duplicate and the trash.
#include "fs/items.hpp"

#include "base/paths.hpp"
#include "platform/mount.hpp"
#include "platform/posix.hpp"
#include "platform/trash.hpp"
#include "storage/local.hpp"

#include <algorithm>
#include <cerrno>
#include <optional>

namespace qv::fs {

static constexpr const char* kLocalOnly = "That operation is local-only for now";

Result<void> require_local(const std::vector<std::string>& paths) {
    if (std::any_of(paths.begin(), paths.end(), [](const std::string& p) { return place_kind(p) == PlaceKind::Remote; }))
        return fail(kLocalOnly);
    return {};
}

// Empty, or only separators (and "." steps) after the root: nothing above it to hold it.
static bool has_no_parent(const std::string& path) {
    std::string_view rest = path;
    while (!rest.empty() && (rest.back() == '/' || rest.ends_with("/.")))
        rest.remove_suffix(rest.back() == '/' ? 1 : 2);
    return rest.empty();
}

static bool is_whole_drive(const std::string& path, RelativePaths relative) {
    if (path == "drives://" || has_no_parent(path))
        return true;
    if (relative == RelativePaths::WholeDrive && !path.starts_with('/'))
        return true;
    // A network share's top folder lives inside the one FUSE mount of all shares, so the system
    // does not see it as a mount root; it stands for the whole share all the same.
    if (platform::is_network_mount_root(path))
        return true;
    auto mount = posix::is_mount_root(name_bytes(path));
    return mount && *mount;
}

Result<void> refuse_whole_drives(const std::vector<std::string>& paths, RelativePaths relative) {
    for (const auto& path : paths) {
        if (path.find('\0') != std::string::npos)
            return fail(Error::from_errno(EINVAL, path));
        if (is_whole_drive(path, relative))
            return fail(path + " is a whole drive");
    }
    return {};
}

static bool is_valid_name(const std::string& name) {
    return !name.empty() && name.find_first_of("/\\") == std::string::npos;
}

// The local place a path names; relative and empty paths are refused as the listing refuses them.
static Result<Place> local_place(const std::string& path) {
    auto place = TRY(parse_place(path));
    if (place.kind != PlaceKind::Local)
        return fail(Error::from_errno(ENOENT, path));
    return place;
}

static Result<std::string> local_file(const std::string& path) {
    return TRY(local_place(path)).file;
}

static bool exists(storage::Storage& disk, const Place& place) {
    return disk.stat(place, storage::Follow::Yes).has_value();
}

Result<void> make_dir(const std::string& parent, const std::string& name) {
    TRY(require_local({parent}));
    if (!is_valid_name(name))
        return fail("Invalid folder name");
    auto folder = TRY(local_place(parent));
    auto disk = storage::local_storage();
    Place target = child_place(folder, name_bytes(name));
    if (exists(*disk, target))
        return fail(name + " already exists");
    return disk->make_folder(target);
}

Result<void> rename_path(const std::string& path, const std::string& new_name) {
    TRY(require_local({path}));
    if (!is_valid_name(new_name))
        return fail("Invalid name");
    if (has_no_parent(path) || platform::is_network_mount_root(path))
        return fail("Cannot rename root");
    auto item = TRY(local_place(path));
    auto disk = storage::local_storage();
    Place target{PlaceKind::Local, join_path(split_path(item.file).folder, name_bytes(new_name)), {}, {}};
    if (exists(*disk, target))
        return fail(new_name + " already exists");
    auto renamed = disk->rename(item, target);
    if (!renamed && renamed.error().os_code() == EEXIST)
        return fail(new_name + " already exists");
    return renamed;
}

Result<std::vector<std::string>> local_item_files(const std::vector<std::string>& paths) {
    TRY(require_local(paths));
    TRY(refuse_whole_drives(paths, RelativePaths::Allowed));
    std::vector<std::string> files;
    files.reserve(paths.size());
    for (const auto& path : paths)
        files.push_back(TRY(local_file(path)));
    return files;
}

Result<void> delete_to_trash(const std::vector<std::string>& paths) {
    auto files = TRY(local_item_files(paths));
    return send_to_recycle_bin(files);
}

} // namespace qv::fs
