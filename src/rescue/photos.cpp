// Naming rescue items for the photos folder: the download's file name, else the capture date, else the
// library's label, else the key, made unique with the key's tail.
#include "rescue/photos.hpp"

#include "rescue/operations.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>
#include <unordered_set>

namespace qv {

namespace {

// Turns the store's items into uniquely named folder rows, and chosen names back into media keys.
// A listing starts as a filtered, sorted copy of the items; each item then takes its name against
// one shared set of names already used, so an earlier item keeps the plain name and a later one
// with the same name gets a suffix. Names are worked out anew for each listing and not stored, so
// a name leads back to its item only through the listing it is looked up in.
constexpr std::string_view kKeyPrefix = "AF1Qip";
constexpr std::size_t kKeyHead = 12;
constexpr std::size_t kKeyTail = 6;

// An item without a state counts as pending. Either a size or a date is enough to show a pending
// item, and a queued, verified or failed one shows even with neither.
bool shown(const Item& item) {
    if (item.state == ItemState::Deleted)
        return false;
    bool told_nothing = item.size_bytes == 0 && item.taken_ms == 0;
    return !(told_nothing && (!item.state || item.state == ItemState::Pending));
}

bool continuation_byte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The byte at which the text's first `count` characters end (its size when it has fewer).
std::size_t after_characters(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    // Each outer step passes one lead byte and the inner loop its continuation bytes, so a cut
    // never splits a character: for "éa" and a count of 1, `at` goes from 0 to 2.
    for (std::size_t seen = 0; at < text.size() && seen < count; ++seen)
        for (++at; at < text.size() && continuation_byte(text[at]);)
            ++at;
    return at;
}

std::string first_characters(std::string_view text, std::size_t count) {
    return std::string(text.substr(0, after_characters(text, count)));
}

std::string last_characters(std::string_view text, std::size_t count) {
    std::size_t characters = 0;
    for (char c : text)
        characters += continuation_byte(c) ? 0 : 1;
    if (characters <= count)
        return std::string(text);
    // Skips the surplus from the front: 8 characters with a count of 6 lose the first 2.
    return std::string(text.substr(after_characters(text, characters - count)));
}

// The text as one name: every "/", NUL and control character becomes "_". None when nothing fit for a
// name is left ("", "." or "..").
// NOTE: texts from the extension become names the page turns into paths, and names lead back to items.
std::optional<std::string> as_name(std::string_view text) {
    std::string name(text);
    for (char& c : name)
        if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '_';
    if (name.empty() || name == "." || name == "..")
        return std::nullopt;
    return name;
}

std::string key_name(const std::string& key) {
    std::string_view rest = key;
    if (rest.starts_with(kKeyPrefix))
        rest.remove_prefix(kKeyPrefix.size());
    // The "item " in front rules out "", "." and "..", so `as_name` always has a value to
    // dereference here.
    return *as_name("item " + first_characters(rest, kKeyHead));
}

std::string base_name(const Item& item) {
    if (!item.local_path.empty()) {
        // A path that ends in a separator leaves an empty file name, which `as_name` refuses, so
        // naming falls through to the capture date.
        auto slash = item.local_path.find_last_of("/\\");
        auto file = slash == std::string::npos ? std::string_view(item.local_path)
                                               : std::string_view(item.local_path).substr(slash + 1);
        if (auto name = as_name(file))
            return *name;
    }
    if (auto label = taken_label(item.taken_ms, item.taken_has_time))
        return *label + (item.seq >= 2 ? " (" + std::to_string(item.seq) + ")" : "");
    if (auto name = as_name(item.label))
        return *name;
    return key_name(item.media_key);
}

std::string unique_name(const Item& item, std::unordered_set<std::string>& used) {
    std::string name = base_name(item);
    if (used.insert(name).second)
        return name;
    // A second "a.jpg" whose key ends in "xyz123" becomes "a.jpg (xyz123)"; the whole key is added
    // only when that is taken too.
    std::string tail = as_name(last_characters(item.media_key, kKeyTail)).value_or("_");
    std::string second = name + " (" + tail + ")";
    if (used.insert(second).second)
        return second;
    std::string third = second + " (" + as_name(item.media_key).value_or("_") + ")";
    used.insert(third);
    return third;
}

} // namespace

std::vector<NamedItem> named_photo_items(Store& store) {
    auto items = rescue_items(store);
    std::erase_if(items, [](const Item& item) { return !shown(item); });
    std::stable_sort(items.begin(), items.end(),
                     [](const Item& a, const Item& b) { return a.size_bytes > b.size_bytes; });
    std::vector<NamedItem> named;
    named.reserve(items.size());
    std::unordered_set<std::string> used;
    for (auto& item : items) {
        // The name is made first, because the next line moves the item away.
        std::string name = unique_name(item, used);
        named.push_back({std::move(name), std::move(item)});
    }
    return named;
}

std::vector<std::string> media_keys_for_names(const std::vector<NamedItem>& named,
                                              const std::vector<std::string>& names) {
    // The set drops repeated names, and a name that is not in the listing simply yields no key.
    std::unordered_set<std::string> wanted(names.begin(), names.end());
    std::vector<std::string> keys;
    for (const auto& entry : named)
        if (wanted.contains(entry.name))
            keys.push_back(entry.item.media_key);
    return keys;
}

std::vector<storage::PhotoEntry> Store::photo_entries() {
    std::vector<storage::PhotoEntry> entries;
    for (auto& [name, item] : named_photo_items(*this))
        entries.push_back({.name = std::move(name),
                           .status = photo_status_word(item),
                           .size = item.size_bytes,
                           .taken_ms = item.taken_ms});
    return entries;
}

std::string photo_status_word(const Item& item) {
    // No state reads as pending and so gives an empty word; approval shows only once the item is
    // verified.
    switch (item.state.value_or(ItemState::Pending)) {
    case ItemState::Failed:
        return "failed";
    case ItemState::Verified:
        return item.approved ? "approved" : "saved";
    case ItemState::Queued:
        return "queued";
    case ItemState::Pending:
    case ItemState::Deleted:
        break;
    }
    return "";
}

} // namespace qv
