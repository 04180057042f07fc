// Descriptions of JSON mismatches, and the rejection frame around them.
#include "app/binding.hpp"

#include <boost/json/serialize.hpp>

#include <cmath>
#include <sstream>

namespace qv::binding {

std::string describe_value(const json::value& value) {
    switch (value.kind()) {
    case json::kind::null:
        return "null";
    case json::kind::bool_:
        return std::string("boolean `") + (value.get_bool() ? "true" : "false") + "`";
    case json::kind::int64:
        return "integer `" + std::to_string(value.get_int64()) + "`";
    case json::kind::uint64:
        return "integer `" + std::to_string(value.get_uint64()) + "`";
    case json::kind::double_: {
        std::ostringstream text;
        text << value.get_double();
        return "floating point `" + text.str() + "`";
    }
    case json::kind::string:
        return "string " + json::serialize(value);
    case json::kind::array:
        return "sequence";
    case json::kind::object:
        return "map";
    }
    return "value";
}

std::string invalid_type(const json::value& value, std::string_view expected) {
    return "invalid type: " + describe_value(value) + ", expected " + std::string(expected);
}

std::expected<std::string, std::string> Reader<std::string>::read(const json::value& value) {
    if (!value.is_string())
        return std::unexpected(invalid_type(value, "a string"));
    return std::string(value.get_string());
}

std::expected<bool, std::string> Reader<bool>::read(const json::value& value) {
    if (!value.is_bool())
        return std::unexpected(invalid_type(value, "a boolean"));
    return value.get_bool();
}

std::expected<std::uint64_t, std::string> read_unsigned(const json::value& value, std::uint64_t max,
                                                        std::string_view name) {
    auto out_of_range = [&] {
        return std::unexpected("invalid value: " + describe_value(value) + ", expected " + std::string(name));
    };
    if (value.is_uint64())
        return value.get_uint64() <= max ? std::expected<std::uint64_t, std::string>(value.get_uint64())
                                         : out_of_range();
    if (value.is_int64()) {
        auto number = value.get_int64();
        if (number < 0 || static_cast<std::uint64_t>(number) > max)
            return out_of_range();
        return static_cast<std::uint64_t>(number);
    }
    return std::unexpected(invalid_type(value, name));
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(detail);
}

std::string missing_key(std::string_view key, std::string_view command) {
    return invalid_args(key, command,
                        "command " + std::string(command) + " missing required key " + std::string(key));
}

std::string bytes_payload(std::string_view key, std::string_view command) {
    return invalid_args(key, command,
                        "command " + std::string(command) + " expected a value for key " + std::string(key) +
                            " but the IPC call used a bytes payload");
}

} // namespace qv::binding
