// Reading one command argument of each kind out of the page's argument object.
#pragma once

#include "base/error.hpp"
#include "base/strict_json.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace qv::binding {

namespace json = boost::json;

// A type whose argument is read by rules of its own (a saved record the page sends back) says so
// here; every other argument is read by the records' reader, in the page's wording.
template <class T>
struct Reader {
    static std::expected<T, std::string> read(const json::value& value) {
        auto read = qv::json::read<T>(value, qv::json::Wording::Arguments);
        if (!read)
            return std::unexpected(std::move(read.error().message));
        return std::move(*read);
    }
};

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

// The rejection frame of an argument that could not be bound.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail);
std::string missing_key(std::string_view key, std::string_view command);
std::string bytes_payload(std::string_view key, std::string_view command);

// Binds argument `key` of `command` from the call's argument object (none for a byte body).
template <class T>
Result<T> bind(const std::optional<json::object>& args, std::string_view key, std::string_view command) {
    if (!args)
        return fail(bytes_payload(key, command));
    const json::value* value = args->if_contains(key);
    if (!value) {
        if constexpr (is_optional<T>)
            return T{};
        return fail(missing_key(key, command));
    }
    auto item = Reader<T>::read(*value);
    if (!item)
        return fail(invalid_args(key, command, item.error()));
    return std::move(*item);
}

} // namespace qv::binding
