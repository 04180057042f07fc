// The "photos://" folder: the rescue items as one flat folder of entries.
#pragma once

#include "storage/storage.hpp"

#include <memory>

namespace qv {
class Store;
}

namespace qv::storage {

// The listing of the photos folder, whatever follows "photos://"; never fails.
Listing list_photos_dir(Store& store);

// The photos folder as a storage: it lists, and holds no file of its own.
std::unique_ptr<Storage> photos_storage(std::shared_ptr<Store> store);

} // namespace qv::storage
