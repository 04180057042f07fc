// Local item commands: new folder, rename, duplicate and the trash.
#include "fs/items.hpp"

#include "fs/path_kind.hpp"
#include "platform/posix.hpp"
#include "platform/trash.hpp"
#include "xfer/local_copy.hpp"

#include <algorithm>
#include <cerrno>
#include <optional>

namespace qv::fs {

static constexpr const char* kLocalOnly = "That operation is local-only for now";

Result<void> require_local(const std::vector<std::string>& paths) {
    if (std::any_of(paths.begin(), paths.end(), [](const std::string& p) { return is_remote_path(p); }))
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
    auto mount = posix::is_mount_root(path);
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

static bool exists(const std::string& path) {
    return posix::stat(path, posix::Follow::Yes).has_value();
}

Result<void> make_dir(const std::string& parent, const std::string& name) {
    TRY(require_local({parent}));
    if (!is_valid_name(name))
        return fail("Invalid folder name");
    std::string target = xfer::join_path(parent, name);
    if (exists(target))
        return fail(name + " already exists");
    return posix::make_dir(target, 0777);
}

// The folder that holds `path`, or none for a root or an empty text.
static std::optional<std::string> parent_folder(const std::string& path) {
    if (has_no_parent(path))
        return std::nullopt;
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    auto slash = trimmed.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    return slash == 0 ? "/" : trimmed.substr(0, slash);
}

Result<void> rename_path(const std::string& path, const std::string& new_name) {
    TRY(require_local({path}));
    if (!is_valid_name(new_name))
        return fail("Invalid name");
    auto folder = parent_folder(path);
    if (!folder)
        return fail("Cannot rename root");
    std::string target = xfer::join_path(*folder, new_name);
    if (exists(target))
        return fail(new_name + " already exists");
    auto renamed = posix::rename_noreplace(path, target);
    if (!renamed && renamed.error().os_code() == EEXIST)
        return fail(new_name + " already exists");
    return renamed;
}

Result<void> duplicate_paths(const std::vector<std::string>& paths) {
    TRY(require_local(paths));
    TRY(refuse_whole_drives(paths, RelativePaths::Allowed));
    const xfer::Progress quiet = [](xfer::TransferContext&, const std::string&) {};
    for (const auto& path : paths) {
        xfer::TransferContext context;
        context.targets = xfer::Targets::CreateOnly;
        TRY(xfer::copy_tree_local(path, xfer::free_name(path), context, quiet));
    }
    return {};
}

Result<void> delete_to_trash(const std::vector<std::string>& paths) {
    TRY(require_local(paths));
    TRY(refuse_whole_drives(paths, RelativePaths::Allowed));
    return send_to_recycle_bin(paths);
}

} // namespace qv::fs
