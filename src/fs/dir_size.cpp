// Folder sizes through the storage's walk.
#include "fs/dir_size.hpp"

#include "base/paths.hpp"
#include "storage/storage.hpp"

namespace qv::fs {

static constexpr std::string_view kSkippedName = ".DS_Store";

static void count_file(const storage::Info& info, DirSize& total) {
    if (info.type != storage::ItemType::File)
        return; // links, pipes, sockets and devices hold no bytes of their own
    total.files += 1;
    total.bytes += info.size;
}

Result<DirSize> dir_size(std::string_view path) {
    DirSize total;
    PlaceKind kind = place_kind(path);
    if (kind == PlaceKind::Drives || kind == PlaceKind::Photos)
        return total;
    auto place = parse_place(path);
    if (!place)
        return total;
    auto storage = TRY(storage::storage_for(*place));
    if (base_name(*place) == kSkippedName)
        return total;
    auto count = [&](const storage::WalkItem& item) {
        if (item.name == kSkippedName)
            return storage::Enter::No;
        count_file(item.info, total);
        return storage::Enter::Yes;
    };
    // An archive that cannot be read says why; a member path that matches nothing counts nothing.
    if (kind == PlaceKind::Archive) {
        TRY(storage->walk(*place, count));
        return total;
    }
    auto own = storage->stat(*place, storage::Follow::No);
    if (!own)
        return total;
    if (own->type != storage::ItemType::Folder) {
        count_file(*own, total);
        return total;
    }
    // A local walk never fails the count: a root that went meanwhile counts nothing.
    if (!storage->walk(*place, count))
        return DirSize{};
    return total;
}

Result<DirSize> dir_size_in(storage::Storage& storage, const Place& folder) {
    DirSize total;
    TRY(storage.walk(folder, [&](const storage::WalkItem& item) {
        count_file(item.info, total);
        return storage::Enter::Yes;
    }));
    return total;
}

} // namespace qv::fs
