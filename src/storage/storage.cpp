// Which storage holds a place.
#include "storage/storage.hpp"

#include "storage/drives.hpp"
#include "storage/local.hpp"
#include "storage/photos.hpp"
#include "storage/zip.hpp"

#include <vector>

namespace qv::storage {

Error kind_not_available(PlaceKind kind) {
    switch (kind) {
    case PlaceKind::Archive:
        return Error("Zip archives cannot be opened in this version");
    case PlaceKind::Photos:
        return Error("The photos folder is not available in this version");
    case PlaceKind::Remote:
        return Error("Remote connections are not available in this version");
    case PlaceKind::Drives:
    case PlaceKind::Local:
        break;
    }
    return Error("That kind of place is not available in this version");
}

Result<std::unique_ptr<Storage>> storage_for(const Place& place, const Stores& stores) {
    switch (place.kind) {
    case PlaceKind::Local:
        return local_storage();
    case PlaceKind::Archive:
        return zip_storage();
    case PlaceKind::Drives:
        return drives_storage();
    case PlaceKind::Photos:
        if (stores.rescue)
            return photos_storage(stores.rescue);
        break;
    case PlaceKind::Remote:
        break;
    }
    return fail(kind_not_available(place.kind));
}

Result<void> Storage::remove_tree(const Place& folder) {
    std::vector<Place> files;
    std::vector<Place> folders;
    auto place_below = [&](const WalkItem& item) {
        Place place = folder;
        if (!item.folder.empty())
            place = child_place(place, item.folder);
        return child_place(place, item.name);
    };
    TRY(walk(folder, [&](const WalkItem& item) {
        (item.info.type == ItemType::Folder ? folders : files).push_back(place_below(item));
        return Enter::Yes;
    }));
    for (const auto& file : files)
        TRY(remove(file));
    // Folders came before what they hold, so the reverse order empties each before it goes.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it)
        TRY(remove(*it));
    return remove(folder);
}

} // namespace qv::storage
