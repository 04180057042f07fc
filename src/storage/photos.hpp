// The "photos://" folder: the photo items as one flat folder of entries.
#pragma once

#include "storage/photo_items.hpp"
#include "storage/storage.hpp"

#include <memory>

namespace qv::storage {

// The listing of the photos folder, whatever follows "photos://"; never fails.
Listing list_photos_dir(PhotoItems& items);

// The photos folder as a storage: it lists, and holds no file of its own.
std::unique_ptr<Storage> photos_storage(std::shared_ptr<PhotoItems> items);

} // namespace qv::storage
