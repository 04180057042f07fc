// Listing a folder of any kind: the path parsed once, the listing from its storage.
#include "fs/listing.hpp"

#include "storage/storage.hpp"

namespace qv::fs {

Result<Listing> list_dir(std::string_view path, std::shared_ptr<storage::PhotoItems> photos) {
    auto place = TRY(parse_place(path));
    auto storage = TRY(storage::storage_for(place, {std::move(photos)}));
    return storage->list(place);
}

Result<json_text::Written> list_dir_text(std::string_view path, std::shared_ptr<storage::PhotoItems> photos) {
    auto place = TRY(parse_place(path));
    auto storage = TRY(storage::storage_for(place, {std::move(photos)}));
    return storage->list_text(place);
}

} // namespace qv::fs
