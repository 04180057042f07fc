// Records written as JSON text straight into one buffer, sized exactly before it is filled.
#pragma once

#include "base/text.hpp"

#include <boost/describe/members.hpp>
#include <boost/describe/modifiers.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value_from.hpp>
#include <boost/mp11/algorithm.hpp>

#include <charconv>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qv::json_text {

// NOTE: a listing of a million entries built as a document first and then serialised spends a
// third of its time in allocation; writing the records themselves needs two passes over them (one
// to count, one to fill) and a single allocation. The text is the one `boost::json::serialize` of
// `boost::json::value_from` gives, so the page reads the same answer either way.

// A value already written as JSON text, answered as it is: a large listing is written by its own
// writer, on several threads, rather than built as records first.
struct Written {
    std::string text;
};

namespace detail {

// Counts what a write would add; nothing is stored.
struct Counter {
    std::size_t size = 0;
    void put(char) { ++size; }
    void put(std::string_view text) { size += text.size(); }
};

// Fills a buffer that the count made large enough.
struct Filler {
    char* at;
    void put(char c) { *at++ = c; }
    void put(std::string_view text) {
        if (!text.empty())
            std::memcpy(at, text.data(), text.size());
        at += text.size();
    }
};

template <class T>
concept Described = boost::describe::has_describe_members<T>::value && !std::is_union_v<T>;

template <class T>
concept Text = std::is_convertible_v<const T&, std::string_view> && !std::is_same_v<T, std::nullptr_t>;

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <class T>
struct is_string_map : std::false_type {};
template <class V, class C, class A>
struct is_string_map<std::map<std::string, V, C, A>> : std::true_type {};

// Appends to a string that grows as it goes.
struct Appender {
    std::string& out;
    void put(char c) { out += c; }
    void put(std::string_view text) { out += text; }
};

template <class Sink>
void write_text(Sink& sink, std::string_view text) {
    sink.put('"');
    std::size_t plain = 0; // start of the run of characters that need no escape
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        sink.put(text.substr(plain, i - plain));
        plain = i + 1;
        switch (c) {
        case '"': sink.put("\\\""); continue;
        case '\\': sink.put("\\\\"); continue;
        case '\b': sink.put("\\b"); continue;
        case '\f': sink.put("\\f"); continue;
        case '\n': sink.put("\\n"); continue;
        case '\r': sink.put("\\r"); continue;
        case '\t': sink.put("\\t"); continue;
        }
        sink.put("\\u00");
        sink.put(hex_encode(text.substr(i, 1)));
    }
    sink.put(text.substr(plain));
    sink.put('"');
}

template <class Sink, std::integral T>
void write_integer(Sink& sink, T number) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    sink.put(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

template <class Sink, class T>
void write(Sink& sink, const T& value);

template <class Sink, class T>
void write_members(Sink& sink, const T& record) {
    using Members = boost::describe::describe_members<T, boost::describe::mod_public | boost::describe::mod_inherited>;
    sink.put('{');
    bool first = true;
    boost::mp11::mp_for_each<Members>([&](auto member) {
        if (!first)
            sink.put(',');
        first = false;
        write_text(sink, member.name);
        sink.put(':');
        write(sink, record.*member.pointer);
    });
    sink.put('}');
}

template <class Sink, class T>
void write(Sink& sink, const T& value) {
    if constexpr (std::is_same_v<T, Written>) {
        sink.put(std::string_view(value.text));
    } else if constexpr (std::is_same_v<T, bool>) {
        sink.put(value ? std::string_view("true") : std::string_view("false"));
    } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, char>) {
        write_integer(sink, value);
    } else if constexpr (Text<T>) {
        write_text(sink, std::string_view(value));
    } else if constexpr (std::is_same_v<T, std::nullptr_t> || std::is_same_v<T, std::nullopt_t>) {
        sink.put("null");
    } else if constexpr (is_optional<T>::value) {
        if (value)
            write(sink, *value);
        else
            sink.put("null");
    } else if constexpr (is_vector<T>::value) {
        sink.put('[');
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (i)
                sink.put(',');
            write(sink, value[i]);
        }
        sink.put(']');
    } else if constexpr (is_string_map<T>::value) {
        sink.put('{');
        bool first = true;
        for (const auto& [key, item] : value) {
            if (!first)
                sink.put(',');
            first = false;
            write_text(sink, key);
            sink.put(':');
            write(sink, item);
        }
        sink.put('}');
    } else if constexpr (Described<T> && std::is_class_v<T>) {
        write_members(sink, value);
    } else {
        // Numbers with a fraction, enums and anything rarer: the library's own conversion.
        sink.put(std::string_view(boost::json::serialize(boost::json::value_from(value))));
    }
}

} // namespace detail

// The text as a JSON string, quotes included: the two-character escapes where JSON has them, other
// control characters as "\u00XX", everything else byte for byte.
inline void append_string(std::string& out, std::string_view text) {
    detail::Appender appender{out};
    detail::write_text(appender, text);
}

// The JSON text of a value.
template <class T>
std::string to_text(const T& value) {
    if constexpr (std::is_same_v<T, Written>)
        return value.text;
    detail::Counter counter;
    detail::write(counter, value);
    std::string text;
    // NOTE: GCC 12's library hands the operation the buffer's capacity rather than the size asked
    // for, so the length written is the count's, not the argument's.
    text.resize_and_overwrite(counter.size, [&](char* buffer, std::size_t) {
        detail::Filler filler{buffer};
        detail::write(filler, value);
        return counter.size;
    });
    return text;
}

} // namespace qv::json_text
