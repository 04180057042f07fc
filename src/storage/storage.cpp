// Which storage holds a place.
#include "storage/storage.hpp"

#include "storage/drives.hpp"
#include "storage/local.hpp"
#include "storage/zip.hpp"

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

Result<std::unique_ptr<Storage>> storage_for(const Place& place) {
    switch (place.kind) {
    case PlaceKind::Local:
        return local_storage();
    case PlaceKind::Archive:
        return zip_storage();
    case PlaceKind::Drives:
        return drives_storage();
    case PlaceKind::Photos:
    case PlaceKind::Remote:
        break;
    }
    return fail(kind_not_available(place.kind));
}

} // namespace qv::storage
