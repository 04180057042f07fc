// Reading and writing `Connection` records, new ids and the order of the saved list.
#include "conn/connection.hpp"

#include "base/text.hpp"

#include <boost/json/value.hpp>
#include <boost/mp11/algorithm.hpp>

#include <glib.h>

#include <algorithm>
#include <optional>
#include <set>

namespace qv::conn {

namespace {

constexpr std::size_t kFieldCount = boost::mp11::mp_size<
    boost::describe::describe_members<Connection, boost::describe::mod_public>>::value;

bool is_ascii_alnum(gunichar c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The name lower-cased by the full mapping, each character that is not an ASCII letter or digit
// turned into "-".
std::string id_characters(std::string_view name) {
    std::string out;
    const char* at = name.data();
    const char* end = name.data() + name.size();
    while (at < end) {
        gunichar c = g_utf8_get_char_validated(at, end - at);
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            out += '-';
            ++at;
            continue;
        }
        at = g_utf8_next_char(at);
        // NOTE: the one unconditional full mapping longer than one character: U+0130 lower-cases to
        // "i" and a combining dot above. The simple mapping is locale-free, unlike g_utf8_strdown.
        if (c == 0x130) {
            out += "i-";
            continue;
        }
        gunichar lower = g_unichar_tolower(c);
        out += is_ascii_alnum(lower) ? static_cast<char>(lower) : '-';
    }
    return out;
}

bool id_taken(const Connections& list, std::string_view id) {
    return std::ranges::any_of(list, [&](const Connection& record) { return record.id == id; });
}

} // namespace

std::expected<Connection, std::string> read_connection(const boost::json::value& value) {
    // NOTE: in a file an array of more than 13 values ends the record early ("trailing characters");
    // a value the bridge already holds is refused for its length.
    if (value.is_array() && value.get_array().size() > kFieldCount)
        return std::unexpected("invalid length " + std::to_string(value.get_array().size()) +
                               ", expected fewer elements in array");
    auto read = qv::json::read<Connection>(qv::json::write_sorted(value));
    if (!read)
        return std::unexpected(std::move(read.error().message));
    return std::move(*read);
}

std::string file_json(const Connections& list) { return qv::json::write_indented_list(list); }

bool is_blank_name(std::string_view name) { return trim_white_space(name).empty(); }

bool holds_user_info(std::string_view endpoint) {
    auto scheme_end = endpoint.find("://");
    if (scheme_end != std::string_view::npos)
        endpoint.remove_prefix(scheme_end + 3);
    // NOTE: URL parsers differ on "\\" and where a server part ends; any "@" before the path is enough.
    auto server = endpoint.substr(0, endpoint.find_first_of("/?#"));
    return server.find('@') != std::string_view::npos;
}

std::expected<std::string, std::string> place_record(Connections& list, Connection record) {
    if (record.id.empty())
        record.id = new_connection_id(record.name, list);
    std::string id = record.id;
    auto saved = std::ranges::find(list, id, &Connection::id);
    if (saved != list.end()) {
        *saved = std::move(record);
        return id;
    }
    if (!fits_id_rule(id))
        return std::unexpected("Invalid connection id: " + id);
    list.push_back(std::move(record));
    return id;
}

std::string new_connection_id(std::string_view name, const Connections& taken) {
    std::string stem = id_characters(name);
    auto first = stem.find_first_not_of('-');
    stem = first == std::string::npos ? "conn" : stem.substr(first, stem.find_last_not_of('-') - first + 1);
    std::string candidate = stem;
    for (unsigned counter = 2; id_taken(taken, candidate); ++counter)
        candidate = stem + "-" + std::to_string(counter);
    return candidate;
}

bool fits_id_rule(std::string_view id) {
    if (id.empty() || id.front() == '-' || id.back() == '-')
        return false;
    return std::ranges::all_of(id, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

Connections reordered(const Connections& list, const std::vector<std::string>& ids) {
    Connections out;
    out.reserve(list.size());
    std::set<std::string_view> placed;
    for (const auto& id : ids) {
        if (!placed.insert(id).second)
            continue;
        for (const auto& record : list)
            if (record.id == id)
                out.push_back(record);
    }
    for (const auto& record : list)
        if (!placed.contains(record.id))
            out.push_back(record);
    return out;
}

} // namespace qv::conn
