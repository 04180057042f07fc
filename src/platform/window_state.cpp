// Reading and writing the window state file.
#include "platform/window_state.hpp"

#include "platform/atomic_file.hpp"

#include <boost/json.hpp>

#include <fstream>
#include <iterator>

namespace qv {

WindowState load_window_state(const std::filesystem::path& dir) {
    std::ifstream in(dir / kWindowStateFile, std::ios::binary);
    if (!in)
        return {};
    std::string text{std::istreambuf_iterator<char>(in), {}};
    boost::system::error_code error;
    auto value = boost::json::parse(text, error);
    if (error || !value.is_object())
        return {};
    const auto& object = value.get_object();
    auto number = [&](const char* key) -> int {
        const auto* v = object.if_contains(key);
        if (!v || !v->is_number())
            return 0;
        auto n = v->to_number<double>();
        return n >= 0 && n < 100000 ? static_cast<int>(n) : 0;
    };
    WindowState state{number("width"), number("height"), false};
    if (const auto* v = object.if_contains("maximized"); v && v->is_bool())
        state.maximized = v->get_bool();
    return state;
}

Result<void> save_window_state(const std::filesystem::path& dir, const WindowState& state) {
    boost::json::object object{{"width", state.width}, {"height", state.height}, {"maximized", state.maximized}};
    return write_file_atomically(dir / kWindowStateFile, boost::json::serialize(object));
}

} // namespace qv
