// The item's forms and capture dates.
#include "rescue/item.hpp"

#include <boost/json/value.hpp>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <unordered_map>

namespace qv {

namespace {

// 9999-12-30 22:00:00 UTC: no later instant has a date of four digits in every time zone.
constexpr std::uint64_t kLastLabelledMs = 253'402'207'200'000;

} // namespace

// Turns items into JSON text and back through the shared JSON helpers, and gives them date labels
// and sequence numbers. The writers take the same items and differ in layout and key order.
// Numbering groups items by their label text, so a change to the label format also changes which
// items share a count.
std::string verdict_item_text(rescue::Verdict verdict) {
    std::string text(rescue::verdict_name(verdict));
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string items_file_text(const std::vector<Item>& items) {
    return json::write_indented_list(items);
}

std::string items_answer_text(const std::vector<Item>& items) {
    return json::write_compact(items);
}

std::string item_value_text(const Item& item) {
    return json::write_sorted(item);
}

json::ReadResult<std::vector<Item>> read_items(std::string_view text) {
    return json::read<std::vector<Item>>(text);
}

void tag_invoke(const boost::json::value_from_tag&, boost::json::value& out, ItemState state) {
    // The state's value is the index, so the words must stand in enum order.
    out = json::EnumWords<ItemState>::words[static_cast<std::size_t>(state)];
}

std::optional<std::string> taken_label(std::uint64_t taken_ms, bool taken_has_time) {
    // Zero stands for no capture date. The upper limit keeps the year at four digits, so the
    // longest text, 19 characters, fits the buffer.
    if (taken_ms == 0 || taken_ms > kLastLabelledMs)
        return std::nullopt;
    auto seconds = static_cast<std::time_t>(taken_ms / 1000);
    std::tm local{};
    // NOTE: without a readable zone the C library counts in UTC, which is the offset we want then.
    if (!localtime_r(&seconds, &local))
        return std::nullopt;
    char buffer[32];
    auto length =
        std::strftime(buffer, sizeof buffer, taken_has_time ? "%Y-%m-%d %H:%M:%S" : "%Y-%m-%d", &local);
    return std::string(buffer, length);
}

void assign_day_seq(std::vector<Item>& items) {
    std::unordered_map<std::string, std::uint32_t> counters;
    // Items without a label share one counter, and timed items share one only within the same
    // second.
    auto group = [](const Item& item) {
        return taken_label(item.taken_ms, item.taken_has_time).value_or("");
    };
    // This pass must finish before a number is given out: with 0, 3, 0 under one label the counter
    // first reaches 3, and the zeros then become 4 and 5 in list order.
    for (const auto& item : items) {
        if (item.seq == 0)
            continue;
        auto& counter = counters[group(item)];
        counter = std::max(counter, item.seq);
    }
    for (auto& item : items) {
        if (item.seq != 0)
            continue;
        item.seq = ++counters[group(item)];
    }
}

} // namespace qv
