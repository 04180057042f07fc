// Which storage holds a place.
#include "storage/storage.hpp"

#include "storage/drives.hpp"
#include "storage/local.hpp"
#include "storage/photos.hpp"
#include "storage/zip.hpp"

#include <vector>
#include <cerrno>

namespace qv::storage {

// Supplies the default behaviour of the storage interface and picks the storage that serves a
// place's kind. The defaults build the larger operations from the calls a storage must provide: a
// tree delete is a stat, a walk and single removes, and an item is a wrapper that passes its calls
// on by place. walk_items joins each walked folder and name to the root, makes the item and hands
// both to the visitor. Failures travel back as results, and the first one ends the operation.
Result<void> Writer::commit_as(const Place& target, Replace) {
    return fail(Error::from_errno(EOPNOTSUPP, place_text(target)));
}

// None, not a count of 0: it says nothing was written this way, so the bytes still have to go
// through write.
Result<std::optional<std::size_t>> Writer::copy_from(Reader&, std::uint64_t, std::size_t) {
    return std::optional<std::size_t>();
}

namespace {

// An item reached by its place alone, for storages that hold no folders open.
class PlaceItem final : public Item {
  public:
    PlaceItem(Storage& storage, Place place) : m_storage(storage), m_place(std::move(place)) {}

    Result<Info> stat(Follow follow) override { return m_storage.stat(m_place, follow); }
    Result<std::unique_ptr<Reader>> open_read() override { return m_storage.open_read(m_place); }
    Result<void> rename(const Place& to, Replace replace) override {
        // Storage::rename never replaces, so this refuses before anything is touched, with the
        // code the interface sets for a move that cannot be done in one step.
        if (replace == Replace::Yes)
            return fail(Error::from_errno(EXDEV, place_text(m_place)));
        return m_storage.rename(m_place, to);
    }
    bool is(const Place& other) override { return place_text(other) == place_text(m_place); }
    bool holds(const Place& other) override {
        std::string self = place_text(m_place);
        std::string text = place_text(other);
        // The added "/" keeps neighbours apart: "a/b" holds "a/b" and "a/b/c", but not "a/bc".
        return text == self || text.starts_with(self.ends_with('/') ? self : self + "/");
    }
    Result<void> remove_empty_folder() override { return m_storage.remove(m_place); }
    Result<void> remove_moved() override { return m_storage.remove(m_place); }

  private:
    // Not owned: the storage has to outlive the items it hands out.
    Storage& m_storage;
    Place m_place;
};

// The place of a walked item below `root`.
Place walked_place(const Place& root, const WalkItem& item) {
    Place folder = item.folder.empty() ? root : child_place(root, item.folder);
    return child_place(folder, item.name);
}

} // namespace

Result<json_text::Written> Storage::list_text(const Place& folder) {
    auto listing = TRY(list(folder));
    return json_text::Written{json_text::to_text(listing)};
}

Result<std::unique_ptr<Item>> Storage::item(const Place& place) {
    return std::make_unique<PlaceItem>(*this, place);
}

Result<void> Storage::walk_items(const Place& root, const ItemVisitor& visit) {
    // Links are not followed here, so a root that is a link to a folder is visited as a link and
    // its target is never walked.
    auto info = TRY(stat(root, Follow::No));
    auto top = TRY(item(root));
    Enter enter = TRY(visit(WalkItem{{}, {}, info}, *top));
    if (info.type != ItemType::Folder || enter == Enter::No)
        return {};
    // A walk's visitor can only answer whether to enter, so a failure is kept here and returned
    // after the walk.
    std::optional<Error> failed;
    TRY(walk(root, [&](const WalkItem& walked) {
        // The walk may go on reporting items after a failure; No for each keeps it out of further
        // folders and the visitor is not called again.
        if (failed)
            return Enter::No;
        auto below = item(walked_place(root, walked));
        auto visited = below ? visit(walked, **below) : Result<Enter>(fail(below.error()));
        if (!visited) {
            failed = visited.error();
            return Enter::No;
        }
        return *visited;
    }));
    if (failed)
        return fail(*failed);
    return {};
}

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
        // Without the photo items this ends in the same failure as a kind that has no storage.
        if (stores.photos)
            return photos_storage(stores.photos);
        break;
    // Stores brings nothing to reach a server with; an SFTP storage comes from open_sftp_storage,
    // which takes the reach and the secret.
    case PlaceKind::Remote:
        break;
    }
    return fail(kind_not_available(place.kind));
}

Result<void> Storage::remove_tree(const Place& folder) {
    // A link named as the tree goes as a link: walking it would empty the folder it points to.
    auto own = TRY(stat(folder, Follow::No));
    if (own.type != ItemType::Folder)
        return remove(folder);
    // The whole tree is gathered before the first delete, so the walk never runs over folders that
    // are changing. A failed remove stops the rest, and what went before it stays deleted.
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
