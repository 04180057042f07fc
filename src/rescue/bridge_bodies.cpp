// Decoding the extension's JSON bodies and query strings, with the refusals it gets instead.
#include "rescue/bridge_bodies.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <cctype>

namespace qv {

namespace {

bool is_token_char(char c) {
    // The cast matters: a negative char passed to isalnum is undefined behaviour.
    if (std::isalnum(static_cast<unsigned char>(c)))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_space_or_tab(char c) {
    return c == ' ' || c == '\t';
}

// Reads one token at `at`; empty when none stands there.
std::string_view take_token(std::string_view text, std::size_t& at) {
    auto start = at;
    while (at < text.size() && is_token_char(text[at]))
        ++at;
    return text.substr(start, at - start);
}

void skip_space(std::string_view text, std::size_t& at) {
    while (at < text.size() && is_space_or_tab(text[at]))
        ++at;
}

// On success `at` stands just past the closing quote. Without an opening quote it does not move;
// after an unclosed text it is at the end.
bool take_quoted(std::string_view text, std::size_t& at) {
    if (at >= text.size() || text[at] != '"')
        return false;
    for (++at; at < text.size(); ++at) {
        if (text[at] == '\\') {
            // A backslash takes the next character whatever it is, so "a\"b" is one text; with
            // nothing after it, the text is unclosed.
            if (++at == text.size())
                return false;
            continue;
        }
        if (text[at] == '"') {
            ++at;
            return true;
        }
    }
    return false;
}

// "; name=value" pairs up to the end, the value a token or a quoted text.
bool parameters_well_formed(std::string_view text, std::size_t at) {
    // Each round takes one pair: for `; charset=utf-8` the semicolon, the space, the name, the
    // equals sign, the value. A trailing semicolon fails for want of a name, and so does a space
    // before the equals sign.
    while (true) {
        skip_space(text, at);
        if (at == text.size())
            return true;
        if (text[at++] != ';')
            return false;
        skip_space(text, at);
        if (take_token(text, at).empty() || at == text.size() || text[at++] != '=')
            return false;
        // An empty token leaves `at` in place, so the quoted form is tried from the same
        // character.
        if (take_token(text, at).empty() && !take_quoted(text, at))
            return false;
    }
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    // Sizes are compared first because std::equal reads as many characters from `b` as `a` has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool ends_with_ignoring_case(std::string_view text, std::string_view tail) {
    // The size check keeps the subtraction from wrapping below zero.
    return text.size() >= tail.size() && equals_ignoring_case(text.substr(text.size() - tail.size()), tail);
}

Rejection query_rejection(std::string error) {
    return {400, "Failed to deserialize query string: " + error};
}

// Why a query value is no unsigned 64-bit number.
std::string number_fault(std::string_view value) {
    // Tested first, since all_of is true for an empty text and would call it too large.
    if (value.empty())
        return "cannot parse integer from empty string";
    // Reached only for values parse_u64 refused, so digits alone mean overflow, as with
    // 18446744073709551616.
    if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return "number too large to fit in target type";
    return "invalid digit found in string";
}

std::string form_decode(std::string_view text) {
    std::string spaced(text);
    // Plus signs become spaces before percent decoding, so an encoded plus survives: `a+b%2Bc`
    // gives `a b+c`.
    std::replace(spaced.begin(), spaced.end(), '+', ' ');
    return lossy_utf8(percent_decode_bytes(spaced));
}

} // namespace

bool is_json_content_type(std::string_view value) {
    // Quoted parameter values take any character further down, so control and non-ASCII bytes are
    // refused here for the whole value.
    bool visible = std::all_of(value.begin(), value.end(), [](char c) {
        return c == '\t' || (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) <= 0x7e);
    });
    if (!visible)
        return false;
    std::size_t at = 0;
    skip_space(value, at);
    auto type = take_token(value, at);
    if (at == value.size() || value[at++] != '/')
        return false;
    auto subtype = take_token(value, at);
    if (!equals_ignoring_case(type, "application") || subtype.empty())
        return false;
    // `application/problem+json` passes as well as `application/json`; `text/json` has already
    // failed on its type.
    if (!equals_ignoring_case(subtype, "json") && !ends_with_ignoring_case(subtype, "+json"))
        return false;
    return parameters_well_formed(value, at);
}

std::optional<Rejection> refuse_content_type(std::optional<std::string_view> value) {
    // A missing header is refused just like a wrong one.
    if (value && is_json_content_type(*value))
        return std::nullopt;
    return Rejection{415, "Expected request with `Content-Type: application/json`"};
}

Rejection body_too_large() {
    return {413, "Failed to buffer the request body: length limit exceeded"};
}

namespace detail {

Rejection json_rejection(const json::ReadError& error) {
    switch (error.kind) {
    case json::FaultKind::Syntax:
        return {400, "Failed to parse the request body as JSON: " + error.text()};
    case json::FaultKind::Content:
        return {422, "Failed to deserialize the JSON body into the target type: " + error.text()};
    }
    return {400, error.text()};
}

} // namespace detail

Decoded<QueueQuery> decode_queue_query(std::optional<std::string_view> query) {
    QueueQuery decoded;
    if (!query)
        return decoded;
    std::string_view rest = *query;
    while (!rest.empty()) {
        auto end = rest.find('&');
        // Without a further `&`, `end` is npos and the pair is all that remains. Empty pairs are
        // skipped, so `limit=5&&wait_ms=100` sets both fields.
        auto pair = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (pair.empty())
            continue;
        auto equals = pair.find('=');
        // Names are compared after decoding, so `%6Cimit` counts as `limit`. A name without an
        // equals sign gets an empty value.
        auto key = form_decode(pair.substr(0, equals));
        auto value = equals == std::string_view::npos ? std::string() : form_decode(pair.substr(equals + 1));
        std::optional<std::uint64_t>* field = key == "limit"     ? &decoded.limit
                                              : key == "wait_ms" ? &decoded.wait_ms
                                                                 : nullptr;
        // Unknown names are ignored, even when repeated or holding no number.
        if (!field)
            continue;
        // Looked at before the value is parsed: `limit=5&limit=x` is refused as a duplicate, not
        // for its bad digit.
        if (field->has_value())
            return std::unexpected(query_rejection("duplicate field `" + key + "`"));
        auto number = parse_u64(value);
        if (!number)
            return std::unexpected(query_rejection(key + ": " + number_fault(value)));
        *field = number;
    }
    return decoded;
}

} // namespace qv
