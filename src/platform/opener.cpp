// The desktop's default applications through GIO; the file manager over D-Bus.
#include "platform/opener.hpp"

#include <gio/gio.h>

#include <cerrno>
#include <filesystem>
#include <unistd.h>

namespace qv::opener {

static Error gerror_text(GError* error) {
    Error out(error ? error->message : "unknown error");
    g_clear_error(&error);
    return out;
}

Result<void> open_url(const std::string& url) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error))
        return fail(gerror_text(error));
    return {};
}

std::string file_uri(const std::string& path) {
    g_autoptr(GFile) file = g_file_new_for_path(path.c_str());
    g_autofree char* uri = g_file_get_uri(file);
    return uri;
}

Result<void> open_path(const std::string& path) {
    return open_url(file_uri(path));
}

Result<void> reveal_item(const std::string& path) {
    g_autoptr(GFile) file = g_file_new_for_path(path.c_str());
    g_autofree char* uri = g_file_get_uri(file);
    GError* error = nullptr;
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus) {
        const char* uris[] = {uri, nullptr};
        g_autoptr(GVariant) result = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
        if (result)
            return {};
    }
    g_clear_error(&error);
    // No file manager answered: open the folder that holds the item.
    return open_path(std::filesystem::path(path).parent_path().string());
}

Result<std::filesystem::path> program_file() {
    // NOTE: read once: after an update is renamed over the file, the link names the old, deleted one.
    static const Result<std::filesystem::path> file = []() -> Result<std::filesystem::path> {
        std::error_code error;
        auto path = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error)
            return fail(Error::from_errno(error.value(), "/proc/self/exe"));
        return path;
    }();
    return file;
}

Result<void> restart_process() {
    char* const argv[] = {const_cast<char*>("quorvel"), nullptr};
    // By path, so that an update put in place of the file is what starts; the running image is
    // the fallback when the path no longer runs.
    if (auto file = program_file())
        execv(file->c_str(), argv);
    execv("/proc/self/exe", argv);
    return fail(Error::from_errno(errno, "restart"));
}

} // namespace qv::opener
