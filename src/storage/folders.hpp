// Folder questions and folder making over any storage, for the commands that take a path of any kind.
#pragma once

#include "storage/storage.hpp"

namespace qv::storage {

// The place as a folder is asked about: a remote path with one trailing "/" ("a/" for a, a/ and
// a//; "" stays the top), which is how a server of folders-as-prefixes knows it is meant as a folder.
Place folder_form(Place place);

// The folder's listing, asked for in the folder form; its path and parent come from the storage.
Result<Listing> list_folder(Storage& storage, const Place& folder);

// Whether the place is a folder. Only "not found" answers false; any other failure is an error,
// so a delete never picks the wrong way to remove something it could not look at.
Result<bool> is_folder(Storage& storage, const Place& place);

// The folder and every missing folder above it; an existing folder is no failure, a file of its
// name is.
Result<void> make_folder_levels(Storage& storage, const Place& folder);

} // namespace qv::storage
