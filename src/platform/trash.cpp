// Moving items to the freedesktop trash through GIO.
#include "platform/trash.hpp"

#include "base/text.hpp"
#include "platform/posix.hpp"

#include <gio/gio.h>

#include <cerrno>

namespace qv {

static Error trash_error(const std::string& path, const std::string& reason) {
    return Error("Couldn't move " + path + " to the Recycle Bin: " + reason);
}

Result<std::string> prepare_for_trash(const std::string& path) {
    std::string absolute = path;
    if (!absolute.starts_with('/')) {
        auto cwd = posix::current_dir();
        if (!cwd)
            return fail(trash_error(path, cwd.error().message()));
        absolute = *cwd + "/" + absolute;
    }
    // NOTE: the root itself keeps its one "/".
    auto trimmed = without_trailing_slashes(absolute);
    absolute = trimmed.empty() ? std::string("/") : std::string(trimmed);
    auto slash = absolute.rfind('/');
    std::string name = absolute.substr(slash + 1);
    // NOTE: "." and ".." name the folder itself or its parent; once the folder part is
    // resolved they would point somewhere else than the text says.
    if (name.empty() || name == "." || name == "..")
        return fail(trash_error(path, system_error_text(EINVAL)));
    auto folder = posix::real_path(slash == 0 ? "/" : absolute.substr(0, slash));
    if (!folder)
        return fail(trash_error(path, folder.error().message()));
    std::string prepared = (*folder == "/" ? "" : *folder) + "/" + name;
    if (auto present = posix::stat(prepared, posix::Follow::No); !present)
        return fail(trash_error(path, present.error().message()));
    return prepared;
}

static Result<void> trash_one(const std::string& path, const std::string& prepared) {
    g_autoptr(GFile) file = g_file_new_for_path(prepared.c_str());
    g_autoptr(GError) error = nullptr;
    if (!g_file_trash(file, nullptr, &error))
        return fail(trash_error(path, error ? error->message : "unknown error"));
    return {};
}

Result<void> send_to_recycle_bin(const std::vector<std::string>& paths) {
    std::vector<std::string> prepared;
    prepared.reserve(paths.size());
    for (const auto& path : paths)
        prepared.push_back(TRY(prepare_for_trash(path)));
    for (std::size_t i = 0; i < paths.size(); ++i)
        TRY(trash_one(paths[i], prepared[i]));
    return {};
}

} // namespace qv
