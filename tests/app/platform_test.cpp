// Error texts, UTF-8 repair and the window state file.
#include "platform/error.hpp"
#include "platform/text.hpp"
#include "platform/window_state.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace qv {
namespace {

TEST(Errors, SystemTextCarriesTheCode) {
    EXPECT_EQ(system_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(Error::from_errno(EACCES, "/x").message(), "/x: Permission denied (os error 13)");
    EXPECT_TRUE(Error::from_errno(ENOENT).is_not_found());
    EXPECT_TRUE(Error::from_errno(EACCES).is_access_denied());
}

TEST(Text, LossyUtf8) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},         // overlong "/"
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // surrogate
        {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},         // cut short
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(lossy_utf8(in), out);
        EXPECT_EQ(is_valid_utf8(in), in == out);
    }
}

TEST(WindowState, RoundTripAndBadFiles) {
    auto dir = std::filesystem::temp_directory_path() / ("qv-ws-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    EXPECT_EQ(load_window_state(dir).width, 0); // no file: defaults
    save_window_state(dir, {1400, 900, true});
    auto state = load_window_state(dir);
    EXPECT_EQ(state.width, 1400);
    EXPECT_EQ(state.height, 900);
    EXPECT_TRUE(state.maximized);
    std::ofstream(dir / kWindowStateFile) << "{\"width\": \"big\", \"height\": -5";
    state = load_window_state(dir);
    EXPECT_EQ(state.width, 0);
    EXPECT_EQ(state.height, 0);
    EXPECT_FALSE(state.maximized);
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace qv
