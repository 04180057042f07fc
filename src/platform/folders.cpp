// Per-user folders on Linux, after the XDG base directory rules.
#include "platform/folders.hpp"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::folders {

static std::optional<std::filesystem::path> home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home);
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && *entry->pw_dir)
        return std::filesystem::path(entry->pw_dir);
    return std::nullopt;
}

Result<std::filesystem::path> config_dir(std::string_view identifier) {
    // Relative values are invalid by the XDG rules and must be ignored.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        return std::filesystem::path(xdg) / identifier;
    auto home = home_dir();
    if (!home)
        return fail("no home folder");
    return *home / ".config" / identifier;
}

Result<std::filesystem::path> ensure_config_dir(std::string_view identifier) {
    auto dir = TRY(config_dir(identifier));
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error)
        return fail(Error::from_errno(error.value(), dir.string()));
    return dir;
}

std::filesystem::path temp_dir() {
    if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp == '/')
        return tmp;
    return "/tmp";
}

} // namespace qv::folders
