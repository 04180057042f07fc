// Reading one command argument of each kind out of the page's argument object.
#pragma once

#include "base/error.hpp"

#include <boost/describe.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <boost/mp11/algorithm.hpp>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qv::binding {

namespace json = boost::json;

// How the reader names a JSON value it did not expect, e.g. `string "12"` or `integer `-1``.
std::string describe_value(const json::value& value);
std::string invalid_type(const json::value& value, std::string_view expected);

// A reader returns the converted value or the description of the mismatch.
template <class T>
struct Reader;

template <>
struct Reader<std::string> {
    static std::expected<std::string, std::string> read(const json::value& value);
};
template <>
struct Reader<bool> {
    static std::expected<bool, std::string> read(const json::value& value);
};

std::expected<std::uint64_t, std::string> read_unsigned(const json::value& value, std::uint64_t max,
                                                        std::string_view name);

template <>
struct Reader<std::uint64_t> {
    static std::expected<std::uint64_t, std::string> read(const json::value& value) {
        return read_unsigned(value, std::numeric_limits<std::uint64_t>::max(), "u64");
    }
};
template <>
struct Reader<std::uint16_t> {
    static std::expected<std::uint16_t, std::string> read(const json::value& value) {
        auto number = read_unsigned(value, 65535, "u16");
        if (!number)
            return std::unexpected(number.error());
        return static_cast<std::uint16_t>(*number);
    }
};

template <>
struct Reader<std::uint32_t> {
    static std::expected<std::uint32_t, std::string> read(const json::value& value) {
        auto number = read_unsigned(value, std::numeric_limits<std::uint32_t>::max(), "u32");
        if (!number)
            return std::unexpected(number.error());
        return static_cast<std::uint32_t>(*number);
    }
};

template <class T>
struct Reader<std::vector<T>> {
    static std::expected<std::vector<T>, std::string> read(const json::value& value) {
        if (!value.is_array())
            return std::unexpected(invalid_type(value, "a sequence"));
        std::vector<T> out;
        out.reserve(value.get_array().size());
        for (const auto& element : value.get_array()) {
            auto item = Reader<T>::read(element);
            if (!item)
                return std::unexpected(item.error());
            out.push_back(std::move(*item));
        }
        return out;
    }
};

template <class T>
struct Reader<std::map<std::string, T>> {
    static std::expected<std::map<std::string, T>, std::string> read(const json::value& value) {
        if (!value.is_object())
            return std::unexpected(invalid_type(value, "a map"));
        std::map<std::string, T> out;
        for (const auto& member : value.get_object()) {
            auto item = Reader<T>::read(member.value());
            if (!item)
                return std::unexpected(item.error());
            out.insert_or_assign(std::string(member.key()), std::move(*item));
        }
        return out;
    }
};

// Optional values: absent or null give none; anything else must read as T.
template <class T>
struct Reader<std::optional<T>> {
    static std::expected<std::optional<T>, std::string> read(const json::value& value) {
        if (value.is_null())
            return std::optional<T>{};
        auto item = Reader<T>::read(value);
        if (!item)
            return std::unexpected(item.error());
        return std::optional<T>(std::move(*item));
    }
};

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

// Whether a record's field must be given. A record that lists its required fields (`kRequired`)
// lets every other field keep its default when absent; without the list every field that is
// not optional is required.
template <class T, class Field>
constexpr bool is_required_field(std::string_view name) {
    if constexpr (requires { T::kRequired; }) {
        for (std::string_view required : T::kRequired)
            if (required == name)
                return true;
        return false;
    } else {
        return !is_optional<Field>;
    }
}

// Records: every described member by its own name; unknown members are ignored. A record that
// names itself (`kRecordName`) is also read from an array of its fields in declared order, where
// a missing element is refused unless its field has a default.
template <class T>
    requires boost::describe::has_describe_members<T>::value
struct Reader<T> {
    using Members = boost::describe::describe_members<T, boost::describe::mod_public>;

    static std::expected<T, std::string> read(const json::value& value) {
        if constexpr (requires { T::kRecordName; }) {
            if (value.is_array())
                return read_elements(value.get_array());
        }
        if (!value.is_object())
            return std::unexpected(invalid_type(value, "a map"));
        const auto& object = value.get_object();
        T out{};
        std::optional<std::string> error;
        boost::mp11::mp_for_each<Members>([&](auto member) {
            if (error)
                return;
            using Field = std::remove_cvref_t<decltype(out.*member.pointer)>;
            const json::value* field = object.if_contains(member.name);
            if (!field) {
                if (is_required_field<T, Field>(member.name))
                    error = std::string("missing field `") + member.name + "`";
                return;
            }
            auto item = Reader<Field>::read(*field);
            if (!item) {
                error = item.error();
                return;
            }
            out.*member.pointer = std::move(*item);
        });
        if (error)
            return std::unexpected(*error);
        return out;
    }

    static std::expected<T, std::string> read_elements(const json::array& elements) {
        constexpr std::size_t count = boost::mp11::mp_size<Members>::value;
        auto invalid_length = [&] {
            return "invalid length " + std::to_string(elements.size()) + ", expected struct " +
                   std::string(T::kRecordName) + " with " + std::to_string(count) + " elements";
        };
        if (elements.size() > count)
            return std::unexpected(invalid_length());
        T out{};
        std::optional<std::string> error;
        std::size_t index = 0;
        boost::mp11::mp_for_each<Members>([&](auto member) {
            std::size_t at = index++;
            if (error)
                return;
            using Field = std::remove_cvref_t<decltype(out.*member.pointer)>;
            if (at >= elements.size()) {
                if (is_optional<Field> || is_required_field<T, Field>(member.name))
                    error = invalid_length();
                return;
            }
            auto item = Reader<Field>::read(elements[at]);
            if (!item) {
                error = item.error();
                return;
            }
            out.*member.pointer = std::move(*item);
        });
        if (error)
            return std::unexpected(*error);
        return out;
    }
};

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
