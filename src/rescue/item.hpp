// One rescue item, its three JSON forms and the numbering of items by capture date.
#pragma once

#include "base/strict_json.hpp"
#include "rescue/media.hpp"

#include <boost/describe/class.hpp>
#include <boost/json/fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// Where an item stands.
enum class ItemState : std::uint8_t { Pending, Queued, Verified, Failed, Deleted };

// A verdict as `Item::verdict` holds it: its name in lower case, "sizemismatch".
std::string verdict_item_text(rescue::Verdict verdict);

// One photo or video of the online library, keyed by `media_key`.
struct Item {
    std::string media_key;
    std::string label;
    std::string size_text;
    std::uint64_t size_bytes = 0;
    std::uint64_t taken_ms = 0;
    bool taken_has_time = false;
    std::optional<ItemState> state;
    std::string local_path;
    std::uint64_t downloaded_bytes = 0;
    std::string verdict;
    std::string detail;
    bool approved = false;
    std::string dest_dir;
    bool delete_after = false;
    std::uint32_t attempts = 0;
    std::string file_error;
    std::uint32_t seq = 0;
};
BOOST_DESCRIBE_STRUCT(Item, (),
                      (media_key, label, size_text, size_bytes, taken_ms, taken_has_time, state, local_path,
                       downloaded_bytes, verdict, detail, approved, dest_dir, delete_after, attempts,
                       file_error, seq))

// The rescue file's text: the items in store order, one member a line.
std::string items_file_text(const std::vector<Item>& items);
// The page's view: the items in store order, compact.
std::string items_answer_text(const std::vector<Item>& items);
// One item as a value of the bridge's queue answer: compact, keys in ascending byte order.
std::string item_value_text(const Item& item);
// The items of a rescue file; the first item that does not fit fails the whole list.
json::ReadResult<std::vector<Item>> read_items(std::string_view text);

// The state as its word, for answers written by the command bridge.
void tag_invoke(const boost::json::value_from_tag&, boost::json::value& json, ItemState state);

// The local capture date, with the time of day when the item has one; none for 0 and for
// instants past 9999-12-30 22:00 UTC.
std::optional<std::string> taken_label(std::uint64_t taken_ms, bool taken_has_time);
// Numbers the unnumbered items of each capture date after the highest number the date uses.
void assign_day_seq(std::vector<Item>& items);

} // namespace qv

namespace qv::json {

template <> struct RecordInfo<Item> {
    static constexpr std::string_view name = "Item";
    static constexpr std::array<std::string_view, 1> required{"media_key"};
};

template <> struct EnumWords<ItemState> {
    static constexpr std::array<std::string_view, 5> words{"pending", "queued", "verified", "failed",
                                                           "deleted"};
};

} // namespace qv::json
