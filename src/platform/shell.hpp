// What the program needs of its window shell, without knowing which toolkit provides it.
#pragma once

#include "base/bytes.hpp"
#include "base/error.hpp"

#include <boost/json/object.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::desktop {
class WindowServices;
} // namespace qv::desktop

namespace qv {

// The one answer a page call gets: a JSON text, raw bytes, or a message text.
struct Answer {
    enum class Kind { Json, Bytes, Failure };
    Kind kind = Kind::Json;
    std::string text; // the JSON text, or the failure text
    Bytes bytes;

    static Answer json(std::string text) { return {Kind::Json, std::move(text), {}}; }
    static Answer raw(Bytes bytes) { return {Kind::Bytes, {}, std::move(bytes)}; }
    static Answer failure(std::string text) { return {Kind::Failure, std::move(text), {}}; }
};

// A one-shot channel back to the page. `send` may be called from any thread; the shell
// drops answers for a page that has gone away.
class Reply {
public:
    virtual ~Reply() = default;
    virtual void send(Answer answer) = 0;
};

// The window whose web view made a call.
struct CallingWindow {
    std::string label;
    void* native = nullptr; // the toolkit's window object; null when it cannot be given
};

// One call from the page.
struct Call {
    std::string name;
    // The argument object; none when the call carried a byte body instead.
    std::optional<boost::json::object> args;
    std::shared_ptr<const CallingWindow> window;
    std::shared_ptr<Reply> reply;
};

class Shell {
public:
    virtual ~Shell() = default;
    // Delivers an event to every listener of that name in every window. Callable from any thread.
    virtual void emit(std::string_view event, std::string payload_json) = 0;
    // Runs `work` on the main thread: at once when called there, else soon.
    virtual void run_on_main(std::function<void()> work) = 0;
    // The per-user configuration and data folder (one folder here), created when missing.
    virtual Result<std::filesystem::path> config_dir() = 0;
    virtual Result<std::filesystem::path> data_dir() = 0;
    // What needs the window toolkit (clipboard, dialogs, menus, keys), called on the main thread
    // only; none in a run without a window.
    virtual std::shared_ptr<desktop::WindowServices> window_services() { return nullptr; }
};

// A call as the page's bridge sends it: one JSON text {"cmd": name, "args": {...}}, or
// {"cmd": name, "bytes": true} for a byte body. Every character of the name is kept (an unknown name
// is answered as such); a text that cannot be taken gives the reason as the error.
struct CallText {
    std::string name;
    std::optional<boost::json::object> args;
};
inline constexpr std::size_t kMaxCallDepth = 64;
Result<CallText> read_call(std::string_view text);

// Event names are letters, digits and "-/:_"; anything else is refused.
bool is_valid_event_name(std::string_view name);

} // namespace qv
