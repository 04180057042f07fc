// Programs, applications, terminals, clipboard payloads and properties through GLib and GIO.
#include "platform/desktop.hpp"

#include "platform/posix.hpp"

#include <cctype>
#include <gio/gio.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace qv::desktop {

// Connects the viewer to the desktop: it builds clipboard payloads, starts programs and
// applications, and collects the facts of a properties view. Paths handed on as URIs or GFile
// objects go through absolute_path first, and strings with an embedded NUL are refused before they
// reach a C interface. launch_app accepts an id only after installed_app and offers confirm it,
// then shares launch_with_files with open_in_editor, which tries a program found in PATH first. No
// state is kept between calls, and GLib errors come back as text in a failed Result.
static constexpr int kPropertiesTimeoutMs = 1500;

// A std::string may hold a NUL, but c_str() readers stop there, so "/a\0b" would silently act on
// "/a". The callers refuse such strings instead.
static bool has_nul(const std::string& text) {
    return text.find('\0') != std::string::npos;
}

static std::string gerror_text(const GError* error) {
    return error ? error->message : "unknown error";
}

// Joins only and does not tidy: "../x" in "/home/u" becomes "/home/u/../x". When the working
// directory cannot be read the result is "./../x", still relative, and file_uri reports an error
// because g_filename_to_uri takes absolute paths only.
std::string absolute_path(const std::string& path) {
    if (path.starts_with('/'))
        return path;
    auto cwd = posix::current_dir();
    return (cwd ? *cwd : ".") + "/" + path;
}

Result<std::string> file_uri(const std::string& absolute) {
    if (has_nul(absolute))
        return fail(Error::from_errno(EINVAL, absolute));
    g_autoptr(GError) error = nullptr;
    g_autofree char* uri = g_filename_to_uri(absolute.c_str(), nullptr, &error);
    if (!uri)
        return fail(absolute + ": " + gerror_text(error));
    return std::string(uri);
}

// Each URI ends in CRLF, the last one included, as the text/uri-list format asks.
std::string uri_list(const std::vector<std::string>& uris) {
    std::string out;
    for (const auto& uri : uris)
        out += uri + "\r\n";
    return out;
}

// The first line names the operation and each URI follows on its own line, with no newline at the
// end: two files give "copy\nURI1\nURI2".
std::string gnome_copied_files(const std::vector<std::string>& uris) {
    std::string out = "copy";
    for (const auto& uri : uris)
        out += "\n" + uri;
    return out;
}

// Both payloads are made from the same URIs in the same order. The first path that cannot be
// converted fails the whole call, so the clipboard never gets part of a selection.
Result<ClipboardFiles> clipboard_files(const std::vector<std::string>& paths) {
    std::vector<std::string> uris;
    for (const auto& path : paths)
        uris.push_back(TRY(file_uri(absolute_path(path))));
    return ClipboardFiles{uri_list(uris), gnome_copied_files(uris)};
}

// ---- Programs

Result<void> spawn_program(const std::vector<std::string>& argv, const std::optional<std::string>& work_dir) {
    // The test for an empty argv comes first and is what makes argv[0] valid further down.
    if (argv.empty() || std::any_of(argv.begin(), argv.end(), has_nul) || (work_dir && has_nul(*work_dir)))
        return fail(Error::from_errno(EINVAL));
    // Checked here so the answer is the system's text, as for any other failed call.
    if (work_dir) {
        auto info = TRY(posix::stat(*work_dir, posix::Follow::Yes));
        if (!S_ISDIR(info.st_mode))
            return fail(Error::from_errno(ENOTDIR));
    }
    // access() does not search PATH, and neither does g_spawn_async with the default flags, so
    // argv[0] has to be a path, such as the one find_program returns.
    if (::access(argv[0].c_str(), X_OK) != 0)
        return fail(Error::from_errno(errno));
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    // The array must end in a null pointer. Its entries point into the strings of argv, which
    // outlive the call; GLib's signature wants char* but the strings are not modified.
    args.push_back(nullptr);
    g_autoptr(GError) error = nullptr;
    // No child pid asked for: GLib reaps the child itself, and closes every descriptor above 2.
    if (!g_spawn_async(work_dir ? work_dir->c_str() : nullptr, args.data(), nullptr, G_SPAWN_DEFAULT, nullptr,
                       nullptr, nullptr, &error))
        return fail(gerror_text(error));
    // Success means the program was started, not that it has finished or done its work.
    return {};
}

std::optional<std::string> find_program(const std::string& name) {
    if (name.empty() || has_nul(name))
        return std::nullopt;
    g_autofree char* found = g_find_program_in_path(name.c_str());
    if (!found)
        return std::nullopt;
    return std::string(found);
}

// The order is the priority: find_terminal takes the first entry that the lookup finds.
const std::vector<std::string> kKnownTerminals = {
    "gnome-terminal", "konsole", "xfce4-terminal", "mate-terminal", "tilix",   "terminator", "lxterminal",
    "qterminal",      "kitty",   "alacritty",      "foot",          "wezterm", "urxvt",      "xterm",
};

// The system-wide alternative wins over the caller's terminal_env, and the known names come last.
// The lookup is passed in, so the order can be exercised without depending on what is installed.
std::optional<std::string> find_terminal(const ProgramLookup& lookup,
                                         const std::optional<std::string>& terminal_env) {
    if (auto found = lookup("x-terminal-emulator"))
        return found;
    if (terminal_env && !terminal_env->empty()) {
        if (auto found = lookup(*terminal_env))
            return found;
    }
    for (const auto& name : kKnownTerminals) {
        if (auto found = lookup(name))
            return found;
    }
    return std::nullopt;
}

std::optional<std::string> terminal_emulator() {
    const char* terminal = std::getenv("TERMINAL");
    // getenv returns null for an unset variable, and building a std::string from null is
    // undefined, hence the explicit nullopt.
    return find_terminal(find_program, terminal ? std::optional<std::string>(terminal) : std::nullopt);
}

// ---- Applications

static std::string content_type_of(const std::string& path) {
    g_autoptr(GFile) file = g_file_new_for_path(path.c_str());
    g_autoptr(GFileInfo) info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                                  G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
    if (info && g_file_info_get_content_type(info))
        return g_file_info_get_content_type(info);
    g_autofree char* name = g_path_get_basename(path.c_str());
    g_autofree char* guessed = g_content_type_guess(name, nullptr, 0, nullptr);
    return guessed ? guessed : "application/octet-stream";
}

static std::string app_id(GAppInfo* app) {
    const char* id = g_app_info_get_id(app);
    return id ? id : "";
}

std::vector<AppChoice> apps_for_file(const std::string& path) {
    if (has_nul(path))
        return {};
    std::string type = content_type_of(absolute_path(path));
    g_autoptr(GAppInfo) fallback = g_app_info_get_default_for_type(type.c_str(), FALSE);
    // Without a default application, or with one lacking an id, this stays empty and marks no
    // choice as the default, because entries with an empty id are skipped below.
    std::string default_id = fallback ? app_id(fallback) : "";
    std::vector<AppChoice> choices;
    GList* apps = g_app_info_get_all_for_type(type.c_str());
    for (GList* item = apps; item; item = item->next) {
        auto* app = G_APP_INFO(item->data);
        std::string id = app_id(app);
        // launch_app finds applications by id, so an entry without one could be shown but never
        // started.
        if (id.empty())
            continue;
        choices.push_back(
            {g_app_info_get_display_name(app), id, id == default_id, std::nullopt, std::nullopt});
    }
    // The list and one reference per element belong to the caller, so both are released here,
    // after the names and ids have been used.
    g_list_free_full(apps, g_object_unref);
    return choices;
}

// Queries the applications afresh instead of relying on an earlier list, so the answer fits the
// type the file has now.
static bool offers(const std::string& id, const std::string& path) {
    auto choices = apps_for_file(path);
    return std::any_of(choices.begin(), choices.end(), [&](const AppChoice& c) { return c.path == id; });
}

// The installed application with this id, a new reference; null when there is none.
static GAppInfo* installed_app(const std::string& id) {
    GAppInfo* found = nullptr;
    GList* apps = g_app_info_get_all();
    for (GList* item = apps; item && !found; item = item->next) {
        // The extra reference keeps the match alive when the list and its own references are freed
        // below; the caller must release it.
        if (app_id(G_APP_INFO(item->data)) == id)
            found = G_APP_INFO(g_object_ref(item->data));
    }
    g_list_free_full(apps, g_object_unref);
    return found;
}

static Result<void> launch_with_files(GAppInfo* app, const std::vector<std::string>& paths) {
    GList* files = nullptr;
    for (const auto& path : paths)
        files = g_list_append(files, g_file_new_for_path(absolute_path(path).c_str()));
    // The GFile objects are ours and are freed whether or not the launch worked; the error is read
    // only afterwards.
    g_autoptr(GError) error = nullptr;
    bool launched = g_app_info_launch(app, files, nullptr, &error);
    g_list_free_full(files, g_object_unref);
    if (!launched)
        return fail(gerror_text(error));
    return {};
}

Result<void> launch_app(const std::string& id, const std::vector<std::string>& paths) {
    if (id.empty() || has_nul(id) || std::any_of(paths.begin(), paths.end(), has_nul))
        return fail(id + ": " + system_error_text(EINVAL));
    g_autoptr(GAppInfo) app = installed_app(id);
    if (!app)
        return fail(id + ": " + system_error_text(ENOENT));
    // Each path is checked before anything starts, so one unsuitable file stops the whole launch.
    // With no paths the loop is skipped and the application starts without files.
    for (const auto& path : paths) {
        if (!offers(id, path))
            return fail(id + ": not an application for " + path);
    }
    if (auto launched = launch_with_files(app, paths); !launched)
        return fail(launched.error().with_context(id));
    return {};
}

Result<std::string> open_in_editor(const std::string& path) {
    if (has_nul(path))
        return fail(Error::from_errno(EINVAL, path));
    std::string absolute = absolute_path(path);
    // If "code" is found but cannot be started, TRY returns that error; the default text editor is
    // tried only when the program is not found at all.
    if (auto code = find_program("code")) {
        TRY(spawn_program({*code, absolute}, std::nullopt));
        return std::string("VS Code");
    }
    g_autoptr(GAppInfo) editor = g_app_info_get_default_for_type("text/plain", FALSE);
    if (!editor)
        return fail("no-editor");
    TRY(launch_with_files(editor, {absolute}));
    return std::string(g_app_info_get_display_name(editor));
}

// ---- Properties

Result<void> show_item_properties(const std::string& path) {
    auto uri = TRY(file_uri(absolute_path(path)));
    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus)
        return fail(gerror_text(error));
    // The "^as" in the format reads a C array of strings up to a null pointer, so the terminator
    // is required.
    const char* uris[] = {uri.c_str(), nullptr};
    // Blocks the calling thread until the file manager answers or the timeout of 1500 ms passes; a
    // missing service or a timeout arrives as an error.
    g_autoptr(GVariant) result = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItemProperties", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
        kPropertiesTimeoutMs, nullptr, &error);
    if (!result)
        return fail(gerror_text(error));
    return {};
}

static std::string local_time(std::int64_t seconds) {
    std::time_t when = static_cast<std::time_t>(seconds);
    std::tm parts{};
    if (!localtime_r(&when, &parts))
        return "";
    char text[64];
    std::size_t size = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return std::string(text, size);
}

// The mode settles everything but regular files, for which the description comes from the name
// alone; the contents are not read. Links are recognised only because item_facts does not follow
// them.
static std::string kind_of(const std::string& name, mode_t mode) {
    if (S_ISDIR(mode))
        return "Folder";
    if (S_ISLNK(mode))
        return "Link";
    if (S_ISFIFO(mode))
        return "Pipe";
    if (S_ISSOCK(mode))
        return "Socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "Device";
    g_autofree char* type = g_content_type_guess(name.c_str(), nullptr, 0, nullptr);
    if (!type || g_content_type_is_unknown(type))
        return "File";
    g_autofree char* description = g_content_type_get_description(type);
    return description ? description : "File";
}

// The mask starts at the owner's read bit, 0400, and moves right through nine bits: 0640 gives
// "rw-r----- (0640)". Set-id and sticky bits show only in the octal part, so 04755 reads
// "rwxr-xr-x (4755)".
static std::string permission_text(mode_t mode) {
    static constexpr char kLetters[] = "rwxrwxrwx";
    std::string text;
    for (int bit = 0; bit < 9; ++bit)
        text += (mode & (0400 >> bit)) ? kLetters[bit] : '-';
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode & 07777));
    return text + " (" + octal + ")";
}

static std::string owner_text(uid_t uid, gid_t gid) {
    // The numbers stand in when no account has the id or the lookup fails, for example when the
    // entry does not fit the buffer.
    std::string user_name = std::to_string(uid), group_name = std::to_string(gid);
    char buffer[4096];
    struct passwd user {};
    struct passwd* user_found = nullptr;
    if (getpwuid_r(uid, &user, buffer, sizeof buffer, &user_found) == 0 && user_found)
        user_name = user.pw_name;
    struct group group {};
    struct group* group_found = nullptr;
    if (getgrgid_r(gid, &group, buffer, sizeof buffer, &group_found) == 0 && group_found)
        group_name = group.gr_name;
    return user_name + ":" + group_name;
}

Result<ItemFacts> item_facts(const std::string& path) {
    std::string absolute = absolute_path(path);
    struct statx info {};
    if (has_nul(absolute))
        return fail(Error::from_errno(EINVAL, path));
    // AT_SYMLINK_NOFOLLOW makes size, times and owner those of a link itself, not of what it
    // points to, so a dangling link can be described too.
    if (::statx(AT_FDCWD, absolute.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &info) != 0)
        return fail(Error::from_errno(errno, path));
    g_autofree char* name = g_path_get_basename(absolute.c_str());
    g_autofree char* folder = g_path_get_dirname(absolute.c_str());
    ItemFacts facts;
    facts.name = name;
    facts.kind = kind_of(facts.name, info.stx_mode);
    facts.location = folder;
    facts.size = std::to_string(info.stx_size) + " bytes";
    facts.modified = local_time(info.stx_mtime.tv_sec);
    facts.accessed = local_time(info.stx_atime.tv_sec);
    facts.changed = local_time(info.stx_ctime.tv_sec);
    // NOTE: some file systems answer a birth time of 0 rather than none.
    if ((info.stx_mask & STATX_BTIME) && info.stx_btime.tv_sec != 0)
        facts.created = local_time(info.stx_btime.tv_sec);
    facts.permissions = permission_text(info.stx_mode);
    facts.owner = owner_text(info.stx_uid, info.stx_gid);
    if (S_ISLNK(info.stx_mode)) {
        // The target is reported as stored in the link, possibly relative; if it cannot be read
        // the field stays unset and the other facts are still returned.
        g_autofree char* target = g_file_read_link(absolute.c_str(), nullptr);
        if (target)
            facts.link_target = std::string(target);
    }
    return facts;
}

} // namespace qv::desktop

namespace qv::desktop {

// Translates a menu hint to GTK's accelerator syntax, one part between plus signs at a time:
// "Ctrl+Shift+S" adds "<Control>", then "<Shift>", then "s". Modifier names are case-sensitive,
// and an unknown part rejects the whole text.
std::optional<std::string> accelerator_name(std::string_view reminder) {
    if (reminder.empty())
        return std::nullopt;
    std::string out;
    std::size_t start = 0;
    for (;;) {
        auto plus = reminder.find('+', start);
        std::string_view part = reminder.substr(start, plus == std::string_view::npos ? plus : plus - start);
        bool last = plus == std::string_view::npos;
        if (!last) {
            if (part == "Ctrl")
                out += "<Control>";
            else if (part == "Shift")
                out += "<Shift>";
            else if (part == "Alt")
                out += "<Alt>";
            else
                return std::nullopt;
            start = plus + 1;
            continue;
        }
        // Only the last part may be a key. "Ctrl+" leaves an empty last part, which matches none
        // of the cases and gives nullopt. The casts matter because the ctype functions are
        // undefined for negative char values.
        if (part.size() == 1 && std::isalnum(static_cast<unsigned char>(part[0])))
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(part[0])));
        else if (part == "Enter")
            out += "Return";
        else if (part == "Delete" || (part.size() >= 2 && part[0] == 'F' && std::isdigit(static_cast<unsigned char>(part[1]))))
            out += part;
        else
            return std::nullopt;
        return out;
    }
}

} // namespace qv::desktop
