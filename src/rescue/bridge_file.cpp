// Reading and rewriting "bridge-token.json" whole, and making tokens.
#include "rescue/bridge_file.hpp"

#include "base/strict_json.hpp"
#include "base/text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/folders.hpp"
#include "platform/posix.hpp"

#include <chrono>
#include <cstdio>
#include <mutex>

namespace qv {

namespace {

constexpr std::size_t kTokenBytes = 16;

// NOTE: the start command on a worker and the settings command on the main thread both read,
// change and rewrite the file; one lock keeps either from dropping the other's keys.
std::mutex g_file_cycle;

// Wall-clock time, since the time of issue is stored and compared across runs; a clock set before
// 1970 gives 0 instead of wrapping to a huge number.
std::uint64_t now_ms() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// A JSON integer written without sign, fraction or exponent.
std::optional<std::uint64_t> plain_unsigned(const boost::json::object& object, std::string_view key) {
    const auto* value = object.if_contains(key);
    // A missing key and a value held as another kind, such as a string or a double, both give
    // none; nothing is converted.
    if (!value || !value->is_uint64())
        return std::nullopt;
    return value->get_uint64();
}

// For ensure_bridge_token, whose new token is usable even unsaved: the failure goes to stderr and
// the caller carries on.
void write_or_say(const std::filesystem::path& folder, const boost::json::object& object) {
    if (auto written = write_bridge_file(folder, object); !written)
        std::fputs(("rescue: could not save " + (folder / kBridgeFileName).string() + ": " +
                    written.error().message() + "\n")
                       .c_str(),
                   stderr);
}

} // namespace

// Takes no lock itself: the functions that change settings or token hold g_file_cycle across their
// read and write, and one thread cannot take a std::mutex twice.
boost::json::object read_bridge_file(const std::filesystem::path& folder) {
    auto content = posix::read_file((folder / kBridgeFileName).string());
    if (!content)
        return {};
    auto value = json::read<boost::json::value>(*content);
    if (!value || !value->is_object())
        return {};
    return std::move(value->get_object());
}

Result<void> write_bridge_file(const std::filesystem::path& folder, const boost::json::object& object) {
    TRY(folders::make_private_dirs(folder));
    // Mode 0600: the file holds the token, so only its owner may read it.
    return write_file_atomically(folder / kBridgeFileName, json::write_sorted(boost::json::value(object)),
                                 0600);
}

BridgeSettings read_bridge_settings(const std::filesystem::path& folder) {
    auto object = read_bridge_file(folder);
    BridgeSettings settings;
    if (const auto* autostart = object.if_contains("autostart"); autostart && autostart->is_bool())
        settings.autostart = autostart->get_bool();
    // Clamped before the narrowing cast: 70000 becomes 65535, where the cast alone would give
    // 4464.
    if (auto port = plain_unsigned(object, "port"))
        settings.port = static_cast<std::uint16_t>(std::min<std::uint64_t>(*port, 65535));
    return settings;
}

Result<void> write_bridge_settings(const std::filesystem::path& folder, const BridgeSettings& settings) {
    std::lock_guard lock(g_file_cycle);
    // Starts from the whole stored object, so the token and its time of issue survive a change of
    // settings.
    auto object = read_bridge_file(folder);
    object["autostart"] = settings.autostart;
    object["port"] = static_cast<std::uint64_t>(settings.port);
    return write_bridge_file(folder, object);
}

Result<std::string> ensure_bridge_token(const std::filesystem::path& folder, std::uint64_t now_ms) {
    std::lock_guard lock(g_file_cycle);
    auto object = read_bridge_file(folder);
    const auto* token = object.if_contains("token");
    auto issued = plain_unsigned(object, "issued_ms");
    // A token without a usable time of issue is replaced, since its age cannot be told.
    if (token && token->is_string() && !token->get_string().empty() && issued) {
        // A time of issue ahead of the clock gives age 0 instead of an unsigned wrap, so a clock
        // set back keeps the token. An age of exactly 7'776'000'000 still passes; one millisecond
        // more does not.
        auto age = now_ms > *issued ? now_ms - *issued : 0;
        if (age <= kTokenLifetimeMs)
            return std::string(token->get_string());
    }
    Bytes random(kTokenBytes);
    TRY(posix::random_bytes(std::as_writable_bytes(std::span(random))));
    std::string fresh;
    append_hex(random, fresh);
    object["token"] = fresh;
    object["issued_ms"] = now_ms;
    write_or_say(folder, object);
    return fresh;
}

Result<std::string> ensure_bridge_token(const std::filesystem::path& folder) {
    return ensure_bridge_token(folder, now_ms());
}

void append_hex(const Bytes& bytes, std::string& text) {
    qv::append_hex(text, std::as_bytes(std::span(bytes)));
}

bool token_matches(std::string_view bridge_token, std::string_view given) {
    // Also keeps the modulo below from dividing by zero.
    if (bridge_token.empty())
        return false;
    // Without this bit a repeated token would pass: for "abc", the text "abcabc" leaves every XOR
    // at 0 because the index wraps round. The loop has no early exit, so its rounds follow the
    // length of `given` alone.
    unsigned difference = bridge_token.size() != given.size() ? 1 : 0;
    for (std::size_t i = 0; i < given.size(); ++i)
        difference |= static_cast<unsigned char>(given[i]) ^
                      static_cast<unsigned char>(bridge_token[i % bridge_token.size()]);
    return difference == 0;
}

} // namespace qv
