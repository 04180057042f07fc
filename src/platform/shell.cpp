// Rules every shell shares.
#include "platform/shell.hpp"

#include "base/text.hpp"

#include <boost/json/parse.hpp>

#include <optional>

namespace qv {

// The value of the four hexadecimal digits at `at`, or none.
static std::optional<unsigned> hex4(std::string_view text, std::size_t at) {
    if (at + 4 > text.size())
        return std::nullopt;
    unsigned value = 0;
    for (char c : text.substr(at, 4)) {
        int digit = hex_digit_value(c);
        if (digit < 0)
            return std::nullopt;
        // Each digit moves the earlier ones up four bits: "D83D" grows as 0xD, 0xD8, 0xD83,
        // 0xD83D.
        value = value << 4 | static_cast<unsigned>(digit);
    }
    return value;
}

// True when a "\u" escape of the JSON text is half of a surrogate pair without its other half.
static bool has_lone_surrogate(std::string_view text) {
    for (std::size_t at = 0; at + 1 < text.size(); ++at) {
        if (text[at] != '\\')
            continue;
        auto unit = text[at + 1] == 'u' ? hex4(text, at + 2) : std::nullopt;
        ++at; // the escaped character is never the start of another escape
        if (!unit || *unit < 0xD800 || *unit > 0xDFFF)
            continue;
        // `at` is now on the "u", so its digits end at `at + 4` and a partner's backslash would be
        // at `at + 5`. Four digits were read, so that start is at most the text's size and
        // `substr` cannot throw.
        auto next = text.substr(at + 5, 2) == "\\u" ? hex4(text, at + 7) : std::nullopt;
        if (*unit >= 0xDC00 || !next || *next < 0xDC00 || *next > 0xDFFF)
            return true;
        // Moves to the last digit of the second half; the loop's own step then leaves the pair.
        at += 10;
    }
    return false;
}

Result<CallText> read_call(std::string_view text) {
    boost::json::parse_options options;
    options.max_depth = kMaxCallDepth;
    boost::system::error_code error;
    auto value = boost::json::parse(text, error, {}, options);
    if (error == boost::json::error::too_deep)
        return fail("The call's arguments are nested more than " + std::to_string(kMaxCallDepth) + " levels deep");
    // The scan runs only after a failed parse: it picks a clearer message and never refuses a text
    // the parser took.
    if (error && has_lone_surrogate(text))
        return fail("The call's arguments hold a lone surrogate, which is not a character");
    if (error)
        return fail("The call is not a JSON text (" + error.message() + ")");
    CallText call;
    // Missing or non-object "args" leave this empty object, since none is kept for a byte body.
    call.args = boost::json::object{};
    const auto* message = value.if_object();
    // Valid JSON that is no object, such as `[1]`, still succeeds, with an empty name.
    if (!message)
        return call;
    if (const auto* name = message->if_contains("cmd"); name && name->is_string())
        call.name = std::string(name->get_string());
    // Only a literal true counts, and it wins over any "args" beside it.
    if (const auto* bytes = message->if_contains("bytes"); bytes && bytes->is_bool() && bytes->get_bool()) {
        call.args = std::nullopt;
        return call;
    }
    if (const auto* args = message->if_contains("args"); args && args->is_object())
        call.args = args->get_object();
    return call;
}

bool is_valid_event_name(std::string_view name) {
    // The loop below would let an empty name through.
    if (name.empty())
        return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '/' || c == ':' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace qv
