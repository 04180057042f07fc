// The photos folder's listing, one file row per photo item.
#include "storage/photos.hpp"

#include "storage/walk_clock.hpp"

#include <cerrno>

namespace qv::storage {

// Turns the photo items into a flat listing and wraps it in a storage whose other operations find
// nothing. Each listing asks the shared PhotoItems for its rows again, so no rows are kept here
// between calls. No parent or space figures are set, so those stay null. The clock starts before
// the rows are fetched, so walk_ms covers the fetch as well as the building of the rows.
Listing list_photos_dir(PhotoItems& items) {
    WalkClock clock;
    Listing listing;
    listing.path = "photos://";
    // The returned vector lives until the loop ends, so the strings can be moved out of its
    // entries.
    for (auto& entry : items.photo_entries())
        listing.entries.push_back({.name = std::move(entry.name),
                                   .ext = std::move(entry.status),
                                   .is_dir = false,
                                   .size = entry.size,
                                   .mtime_ms = entry.taken_ms,
                                   .hidden = false});
    listing.walk_ms = clock.elapsed_ms();
    return listing;
}

namespace {

// The entries stand for items of the online library: nothing here is a file to read or write.
class PhotosStorage final : public Storage {
  public:
    explicit PhotosStorage(std::shared_ptr<PhotoItems> items) : m_items(std::move(items)) {}
    Result<Listing> list(const Place&) override { return list_photos_dir(*m_items); }
    // Fails with ENOENT even for a name that list has just returned.
    Result<Info> stat(const Place& item, Follow) override { return fail(nothing_here(item)); }
    Result<std::unique_ptr<Reader>> open_read(const Place& file) override { return fail(nothing_here(file)); }
    // Succeeds without calling the visitor, so a recursive walk comes out empty even while list
    // shows rows.
    Result<void> walk(const Place&, const WalkVisitor&) override { return {}; }
    Result<std::unique_ptr<Writer>> create(const Place& file, mode_t) override {
        return fail(nothing_here(file));
    }
    Result<void> make_folder(const Place& folder) override { return fail(nothing_here(folder)); }
    Result<void> remove(const Place& item) override { return fail(nothing_here(item)); }
    Result<void> rename(const Place& from, const Place&) override { return fail(nothing_here(from)); }

  private:
    static Error nothing_here(const Place& place) { return Error::from_errno(ENOENT, place_text(place)); }
    std::shared_ptr<PhotoItems> m_items;
};

} // namespace

std::unique_ptr<Storage> photos_storage(std::shared_ptr<PhotoItems> items) {
    return std::make_unique<PhotosStorage>(std::move(items));
}

} // namespace qv::storage
