// The rescue items as the entries of the "photos://" folder: which are shown, in what order, and the
// one naming rule by which a panel's entry names lead back to items.
#pragma once

#include "rescue/state.hpp"

#include <string>
#include <vector>

namespace qv {

// An item as the photos folder shows it, under a name unique within one listing.
struct NamedItem {
    std::string name;
    Item item;
};

// The items of the photos folder, largest first (equal sizes in store order): every item but the
// deleted ones and the pending ones the library has told nothing about (no size and no date). A name
// never holds "/", NUL or a control character and is never "." or "..".
std::vector<NamedItem> named_photo_items(Store& store);

// The media keys of the named items whose name is one of `names`, in listing order, each once.
std::vector<std::string> media_keys_for_names(const std::vector<NamedItem>& named,
                                              const std::vector<std::string>& names);

// What the photos folder shows in an entry's `ext`: "failed", "approved", "saved", "queued", or "".
std::string photo_status_word(const Item& item);

} // namespace qv
