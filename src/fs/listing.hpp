// Folder listings of every kind of place, through the storage that holds the place.
#pragma once

#include "base/error.hpp"
#include "base/json_text.hpp"
#include "storage/records.hpp"

#include <memory>
#include <string_view>

namespace qv::storage {
class PhotoItems;
}

namespace qv::fs {

using storage::extension_of;
using storage::ListEntry;
using storage::Listing;

// The folder a path text names: a local folder (canonical path, links to folders as folder rows,
// broken links as file rows, the volume's figures, "drives://" above "/"), a folder inside a zip
// archive, the drive list, or the photos folder of `photos` (every path that begins with "photos://").
// A relative or empty path is refused with the system's text for a missing one; connections are not
// available in this build.
Result<Listing> list_dir(std::string_view path, std::shared_ptr<storage::PhotoItems> photos = nullptr);

// The same listing as the text the page is answered with, written without the records where the
// storage can.
Result<json_text::Written> list_dir_text(std::string_view path,
                                         std::shared_ptr<storage::PhotoItems> photos = nullptr);

} // namespace qv::fs
