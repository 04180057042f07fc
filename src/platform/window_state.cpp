// Reading and writing the window state file.
#include "platform/window_state.hpp"

#include "platform/atomic_file.hpp"

#include <boost/json.hpp>

#include <fstream>
#include <iterator>

namespace qv {

namespace {

// Screens reach at most a few ten thousand pixels in any direction; anything further is damage.
constexpr double kCoordinateLimit = 100000;

// A missing key, a value that is no number and one outside `low` to just under the limit all give
// nothing. A fraction is cut toward zero: 1280.7 becomes 1280.
std::optional<int> whole_number(const boost::json::object& object, const char* key, double low) {
    const auto* v = object.if_contains(key);
    if (!v || !v->is_number())
        return std::nullopt;
    auto n = v->to_number<double>();
    // Checked before the cast, since converting a double that does not fit an int is undefined.
    if (!(n >= low && n < kCoordinateLimit))
        return std::nullopt;
    return static_cast<int>(n);
}

} // namespace

WindowState load_window_state(const std::filesystem::path& dir) {
    std::ifstream in(dir / kWindowStateFile, std::ios::binary);
    if (!in)
        return {};
    std::string text{std::istreambuf_iterator<char>(in), {}};
    // With an error code, bad syntax, an empty file included, is reported here instead of thrown.
    boost::system::error_code error;
    auto value = boost::json::parse(text, error);
    if (error || !value.is_object())
        return {};
    const auto& object = value.get_object();
    // Width and height fall back to 0 separately, so one damaged value does not lose the other.
    WindowState state{whole_number(object, "width", 0).value_or(0), whole_number(object, "height", 0).value_or(0),
                      false, std::nullopt};
    if (const auto* v = object.if_contains("maximized"); v && v->is_bool())
        state.maximized = v->get_bool();
    auto x = whole_number(object, "x", -kCoordinateLimit);
    auto y = whole_number(object, "y", -kCoordinateLimit);
    // One bad coordinate drops both; negative ones such as -1920 are kept.
    if (x && y)
        state.position = WindowPosition{*x, *y};
    return state;
}

Result<void> save_window_state(const std::filesystem::path& dir, const WindowState& state) {
    boost::json::object object{{"width", state.width}, {"height", state.height}};
    // Without a position both keys are left out, which loading reads back as no position.
    if (state.position) {
        object["x"] = state.position->x;
        object["y"] = state.position->y;
    }
    object["maximized"] = state.maximized;
    return write_file_atomically(dir / kWindowStateFile, boost::json::serialize(object));
}

} // namespace qv
