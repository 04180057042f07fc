// Folder questions and folder making over any storage.
#include "storage/folders.hpp"

#include "base/text.hpp"

#include <cerrno>

namespace qv::storage {

namespace {

// The path a place's levels are read from: the inner path of a remote place, else the file.
std::string& level_path(Place& place) {
    return place.kind == PlaceKind::Remote ? place.inner : place.file;
}

} // namespace

Place folder_form(Place place) {
    if (place.kind != PlaceKind::Remote)
        return place;
    auto path = without_trailing_slashes(place.inner);
    place.inner = path.empty() ? std::string() : std::string(path) + "/";
    return place;
}

Result<Listing> list_folder(Storage& storage, const Place& folder) {
    return storage.list(folder_form(folder));
}

Result<bool> is_folder(Storage& storage, const Place& place) {
    auto info = storage.stat(folder_form(place), Follow::Yes);
    if (!info && info.error().is_not_found())
        return false;
    if (!info)
        return std::unexpected(info.error());
    return info->type == ItemType::Folder;
}

Result<void> make_folder_levels(Storage& storage, const Place& folder) {
    Place at = folder;
    std::string path(without_trailing_slashes(level_path(at)));
    if (folder.kind == PlaceKind::Remote && path.empty())
        return {}; // the connection's top is always there
    // Each level from the top down; levels that exist are passed, only the last must be a folder.
    std::size_t start = 0;
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        std::size_t end = slash == std::string::npos ? path.size() : slash;
        std::string level = path.substr(0, end);
        start = end + 1;
        if (level.empty() || level.ends_with('/'))
            continue;
        level_path(at) = level;
        auto made = storage.make_folder(at);
        if (made || made.error().os_code() == EEXIST)
            continue;
        // Above the last level a refusal may only mean the folder is there but not ours to make.
        if (end < path.size())
            continue;
        return made;
    }
    level_path(at) = path;
    if (TRY(is_folder(storage, at)))
        return {};
    if (folder.kind != PlaceKind::Remote)
        return fail(Error(name_text(path) + ": " + system_error_text(EEXIST), EEXIST));
    return fail(Error("AlreadyExists (permanent) at create_dir, context: { path: " + path +
                          "/ } => a file has that name",
                      EEXIST));
}

} // namespace qv::storage
