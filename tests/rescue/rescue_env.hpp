// Stores on real temporary folders, items built field by field, and a whole photo to download.
#pragma once

#include "../fs/fixture.hpp"

#include "rescue/operations.hpp"

#include <cstdlib>
#include <string>

namespace qv::test {

inline Item item_of(std::string key, std::optional<ItemState> state = ItemState::Pending) {
    Item item;
    item.media_key = std::move(key);
    item.state = state;
    return item;
}

// `item` as `edit` leaves it.
template <class F> Item with(Item item, F edit) {
    edit(item);
    return item;
}

// A store kept in its folder's "photos-rescue.json", holding `items` as given.
struct StoreEnv {
    TempDir dir;
    Store store;
    explicit StoreEnv(std::vector<Item> items = {}) {
        set_store_path(store, file());
        store.change(0, [&](std::vector<Item>& held) { held = std::move(items); });
    }
    std::string file() const { return dir / "photos-rescue.json"; }
    // The items a start would load from the disk: the rescue file with its journal.
    std::string saved() const { return stored_items_text(file()).value_or(""); }
};

inline std::string whole_photo() {
    return read_file(std::string(QV_MEDIA_FIXTURES) + "/photo.jpg");
}

// Every item as the bridge would show it, one a line, for comparisons that name the field that differs.
inline std::string shown(const std::vector<Item>& items) {
    std::string out;
    for (const auto& item : items)
        out += item_value_text(item) + "\n";
    return out;
}

} // namespace qv::test
