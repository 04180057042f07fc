// Per-user folders on Linux, after the XDG base directory rules.
#include "platform/folders.hpp"

#include "platform/posix.hpp"

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace qv::folders {

Result<std::filesystem::path> config_dir(std::string_view identifier) {
    // Relative values are invalid by the XDG rules and must be ignored.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        return std::filesystem::path(xdg) / identifier;
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return std::filesystem::path(home) / ".config" / identifier;
    return fail("unknown path");
}

Result<std::filesystem::path> ensure_config_dir(std::string_view identifier) {
    auto dir = TRY(config_dir(identifier));
    TRY(make_private_dirs(dir));
    return dir;
}

Result<void> make_private_dirs(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> missing;
    for (auto at = dir; !at.empty(); at = at.parent_path()) {
        if (posix::stat(at.string(), posix::Follow::Yes))
            break;
        missing.push_back(at);
        if (at == at.parent_path())
            break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        auto made = posix::make_dir(it->string(), 0700);
        // NOTE: another thread or program may make the same folder meanwhile; that is no fault.
        if (!made && made.error().os_code() != EEXIST)
            return fail(made.error().with_context(it->string()));
    }
    return {};
}

std::filesystem::path temp_dir() {
    if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp == '/')
        return tmp;
    return "/tmp";
}

} // namespace qv::folders
