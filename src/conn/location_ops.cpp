// Location operations over the storage of the location's kind.
#include "conn/location_ops.hpp"

#include "base/remote_path.hpp"
#include "storage/local.hpp"
#include "storage/storage.hpp"

#include <cerrno>

namespace qv::conn {

namespace {

// The storage that serves the location: the local disk, or the connection's shared handle.
std::shared_ptr<storage::Storage> storage_of(const Location& location) {
    if (location.kind == LocationKind::Remote)
        return location.backend.storage;
    return std::shared_ptr<storage::Storage>(storage::local_storage());
}

std::string_view without_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/')
        text.remove_suffix(1);
    return text;
}

// The folder form a storage back-end is asked about: "a/b/" for a, a/ and a//.
Location folder_form(const Location& location) {
    Location folder = location;
    if (location.kind == LocationKind::Remote && location.backend.kind == BackendKind::Storage)
        folder.path = std::string(without_trailing_slashes(location.path)) + "/";
    return folder;
}

} // namespace

Result<bool> is_dir_at(const Location& location) {
    auto folder = folder_form(location);
    auto info = storage_of(folder)->stat(folder.place(), storage::Follow::Yes);
    if (!info && info.error().is_not_found())
        return false;
    if (!info)
        return std::unexpected(info.error());
    return info->type == storage::ItemType::Folder;
}

std::optional<std::uint64_t> file_size_at(const Location& location) {
    auto info = storage_of(location)->stat(location.place(), storage::Follow::Yes);
    if (!info || info->type == storage::ItemType::Folder)
        return std::nullopt;
    return info->size;
}

Result<bool> location_exists(const Location& location) {
    auto info = storage_of(location)->stat(location.place(), storage::Follow::No);
    if (!info && info.error().is_not_found())
        return false;
    if (!info)
        return std::unexpected(info.error());
    return true;
}

Result<std::vector<WalkedFile>> walk_files(const Location& folder) {
    std::vector<WalkedFile> files;
    TRY(storage_of(folder)->walk(folder.place(), [&](const storage::WalkItem& item) {
        if (item.info.type == storage::ItemType::Folder)
            return storage::Enter::Yes;
        std::string path = item.folder.empty() ? std::string(item.name)
                                               : std::string(item.folder) + "/" + std::string(item.name);
        if (folder.kind == LocationKind::Local)
            path = name_text(path);
        files.push_back({std::move(path), item.info.size});
        return storage::Enter::Yes;
    }));
    return files;
}

Result<void> make_dir_at(const Location& folder) {
    auto storage = storage_of(folder);
    std::string path(without_trailing_slashes(folder.path));
    if (folder.kind == LocationKind::Remote && path.empty())
        return {}; // the connection's top is always there
    // Each level from the top down; levels that exist are passed, only the last must be a folder.
    std::string level;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        std::size_t end = slash == std::string::npos ? path.size() : slash;
        level = path.substr(0, end);
        start = end + 1;
        if (level.empty() || level.ends_with('/'))
            continue;
        Location at = folder;
        at.path = level;
        auto made = storage->make_folder(at.place());
        if (made || made.error().os_code() == EEXIST)
            continue;
        // Above the last level a refusal may only mean the folder is there but not ours to make.
        if (end < path.size())
            continue;
        return made;
    }
    Location last = folder;
    last.path = path;
    auto is_dir = TRY(is_dir_at(last));
    if (!is_dir)
        return fail(Error(last.kind == LocationKind::Local
                              ? path + ": " + system_error_text(EEXIST)
                              : "AlreadyExists (permanent) at create_dir, context: { path: " + path +
                                    "/ } => a file has that name",
                          EEXIST));
    return {};
}

Result<void> remove_tree_at(const Location& folder) {
    auto folder_place = folder_form(folder).place();
    return storage_of(folder)->remove_tree(folder_place);
}

Result<void> delete_file(const Location& file) {
    auto removed = storage_of(file)->remove(file.place());
    // NOTE: a remote failure names its path in the layer's own form; a local one names none by itself.
    if (!removed && file.kind == LocationKind::Local)
        return fail(removed.error().with_context(file.path));
    return removed;
}

} // namespace qv::conn
