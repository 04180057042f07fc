/*
 * Turns a host and share name into a local folder, first by looking for a matching folder name
 * under the GVfs FUSE root and, failing that, by asking GIO to mount the share. The mount is
 * asynchronous in GIO but is driven to its end here on a private main context, with one state
 * object on the stack shared by the callbacks and the waiting loop. Matching relies on the same
 * splitting of the share that builds the location, so a share mounted here can be found again
 * later. After a mount, GIO's own path is preferred and the folder search is the fallback.
 */
#include "platform/mount.hpp"

#include "base/text.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

namespace qv::platform {

namespace {

// Drops the one reference the pointer owns; a unique_ptr skips its deleter on null, which
// g_object_unref would complain about.
template <class T> struct GObjectFree {
    void operator()(T* object) const { g_object_unref(object); }
};
template <class T> using GObjectPtr = std::unique_ptr<T, GObjectFree<T>>;
// Memory that GLib hands out must go back through g_free, not delete.
struct GFree {
    void operator()(void* memory) const { g_free(memory); }
};
using GString = std::unique_ptr<char, GFree>;

// Works byte by byte. The cast to unsigned char is needed because tolower is undefined for
// negative values, which a plain char holds for bytes above 127.
std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The result is a view into the caller's text, so it is valid only as long as that text is. Blank
// text gives an empty view.
std::string_view trim_blank(std::string_view text) {
    auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// One value of a GVfs mount name, with its escapes undone; "" when the key is absent.
std::string mount_value(std::string_view fields, std::string_view key) {
    while (!fields.empty()) {
        auto comma = fields.find(',');
        auto field = fields.substr(0, comma);
        // The rest is cut off before the field is looked at, so that `continue` moves on. With
        // "server=nas,share=media" and the key "share", the first round drops "server=nas" and the
        // second answers "media".
        fields = comma == std::string_view::npos ? std::string_view() : fields.substr(comma + 1);
        auto equals = field.find('=');
        if (equals == std::string_view::npos || field.substr(0, equals) != key)
            continue;
        std::string escaped(field.substr(equals + 1));
        // Undone only after the split at commas, so an escaped comma (%2C) stays part of its
        // value. An invalid escape makes GLib answer null, which becomes "" here.
        GString plain(g_uri_unescape_string(escaped.c_str(), nullptr));
        return plain ? std::string(plain.get()) : std::string();
    }
    return {};
}

// A root that doesn't exist or can't be read gives an empty list, which callers take as nothing
// being mounted. An error on the way ends the listing with the names read so far; the error_code
// forms keep it from throwing.
std::vector<std::string> fuse_folder_names(const std::string& root) {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    return names;
}

// The password request is answered once; a second request means the server refused the login,
// and asking again with the same values would only loop.
struct MountState {
    std::string user;
    std::string domain;
    std::string password;
    // Set when both user and password came in empty; used only if the server offers anonymous
    // access.
    bool anonymous = false;
    // Counts the password requests. More than one also tells the caller afterwards that the login
    // was refused.
    int asked = 0;
    // Ends the waiting loop; set only by on_mounted.
    bool done = false;
    // Filled by on_mounted when the mount fails and owned by whoever reads the state afterwards;
    // null means success.
    GError* error = nullptr;
};

// Answers GIO's request for a login from the state instead of showing a dialog. Both ways out send
// a reply, because the mount stays pending until one arrives.
void on_ask_password(GMountOperation* op, const char* /*message*/, const char* /*default_user*/,
                     const char* /*default_domain*/, GAskPasswordFlags flags, gpointer data) {
    auto& state = *static_cast<MountState*>(data);
    if (++state.asked > 1) {
        g_mount_operation_reply(op, G_MOUNT_OPERATION_ABORTED);
        return;
    }
    // Without anonymous support on the server, the empty user name and password are sent as they
    // are.
    if (state.anonymous && (flags & G_ASK_PASSWORD_ANONYMOUS_SUPPORTED)) {
        g_mount_operation_set_anonymous(op, TRUE);
    } else {
        g_mount_operation_set_username(op, state.user.c_str());
        g_mount_operation_set_domain(op, state.domain.c_str());
        g_mount_operation_set_password(op, state.password.c_str());
    }
    // Keeps the password out of the desktop's keyring.
    g_mount_operation_set_password_save(op, G_PASSWORD_SAVE_NEVER);
    g_mount_operation_reply(op, G_MOUNT_OPERATION_HANDLED);
}

// There is nobody to put a question to on this blocking thread, so the mount is given up rather
// than left waiting for a choice.
void on_ask_question(GMountOperation* op, const char* /*message*/, const char** /*choices*/, gpointer /*data*/) {
    g_mount_operation_reply(op, G_MOUNT_OPERATION_ABORTED);
}

// Runs for success, failure and cancellation alike, which is why the loop may wait for this
// callback alone. The finish call leaves the error null on success.
void on_mounted(GObject* file, GAsyncResult* result, gpointer data) {
    auto& state = *static_cast<MountState*>(data);
    g_file_mount_enclosing_volume_finish(G_FILE(file), result, &state.error);
    state.done = true;
}

// Only cancels; the loop goes on until GIO reports the cancelled mount through on_mounted, so no
// callback is left that would touch a dead state.
gboolean on_time_out(gpointer cancellable) {
    g_cancellable_cancel(G_CANCELLABLE(cancellable));
    return G_SOURCE_REMOVE;
}

constexpr unsigned mount_time_limit_s = 60;

// Mounts on a private main context of this thread, so the window's main loop is never needed
// and a slow server holds only this blocking thread.
Result<void> mount_location_now(const std::string& location, std::string_view user, std::string_view password) {
    MountState state;
    // "WORK\anna" gives the domain "WORK" and the user "anna"; without a backslash the domain is
    // empty and the whole text is the user.
    auto backslash = user.find('\\');
    state.domain = backslash == std::string_view::npos ? std::string() : std::string(user.substr(0, backslash));
    state.user = std::string(backslash == std::string_view::npos ? user : user.substr(backslash + 1));
    state.password = std::string(password);
    state.anonymous = user.empty() && password.empty();

    GMainContext* context = g_main_context_new();
    // GIO delivers an asynchronous result to the context that was the thread's default when the
    // call began, so this must come before the mount is started.
    g_main_context_push_thread_default(context);
    {
        GObjectPtr<GFile> file(g_file_new_for_uri(location.c_str()));
        GObjectPtr<GMountOperation> op(g_mount_operation_new());
        GObjectPtr<GCancellable> cancel(g_cancellable_new());
        g_signal_connect(op.get(), "ask-password", G_CALLBACK(on_ask_password), &state);
        g_signal_connect(op.get(), "ask-question", G_CALLBACK(on_ask_question), &state);
        GSource* timer = g_timeout_source_new_seconds(mount_time_limit_s);
        // The timer borrows the cancellable without a reference of its own, so it has to be
        // destroyed before the block ends and releases it.
        g_source_set_callback(timer, on_time_out, cancel.get(), nullptr);
        g_source_attach(timer, context);
        g_file_mount_enclosing_volume(file.get(), G_MOUNT_MOUNT_NONE, op.get(), cancel.get(), on_mounted, &state);
        // Each round sleeps until the context has something to run: a request for the login, the
        // timer or the final result.
        while (!state.done)
            g_main_context_iteration(context, TRUE);
        g_source_destroy(timer);
        g_source_unref(timer);
        // The handlers point at the local state; cut here in case something else still holds the
        // operation.
        g_signal_handlers_disconnect_by_data(op.get(), &state);
    }
    // The block above has released the GIO objects by now; push and pop must pair up on the same
    // thread.
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    // Overwrites this function's own copy; the caller's password is left as it was.
    std::fill(state.password.begin(), state.password.end(), '\0');

    if (!state.error)
        return {};
    std::unique_ptr<GError, decltype(&g_error_free)> error(state.error, g_error_free);
    // Someone else, such as the file manager, may have mounted the share in the meantime; that
    // serves just as well.
    if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_ALREADY_MOUNTED))
        return {};
    // The cancellable is private to this call and only the timer cancels it, so this error stands
    // for the time-out.
    if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return fail(location + ": no answer from the server within " + std::to_string(mount_time_limit_s) + " s");
    // Tested before the general message because the second request was aborted by on_ask_password,
    // and GIO's text for that wouldn't mention the login.
    if (state.asked > 1)
        return fail(location + ": the server refused the user name or password");
    return fail(location + ": " + error->message);
}

// The local folder GVfs gives the location, or nothing when it offers none (no FUSE).
std::optional<std::string> local_path_of(const std::string& location) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    std::optional<std::string> answer;
    {
        GObjectPtr<GFile> file(g_file_new_for_uri(location.c_str()));
        GString path(g_file_get_path(file.get()));
        // g_file_get_path answers null for a location without a local path, which leaves the
        // answer empty.
        if (path)
            answer = path.get();
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return answer;
}

// GIO reports a mount a moment before the FUSE daemon shows it under its folder: a folder answered
// earlier would look empty. Waits a little for it, and answers the path either way.
void wait_until_shown(const std::string& path) {
    using namespace std::chrono_literals;
    // At most about 100 looks, 50 ms apart. The steady clock keeps the limit true when the system
    // time is changed.
    auto until = std::chrono::steady_clock::now() + 5s;
    std::error_code ignored;
    while (!std::filesystem::is_directory(path, ignored) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(50ms);
}

} // namespace

// A share of nothing but separators gives two empty parts, which callers treat as no share name.
SharePath split_share(std::string_view share) {
    std::string path(share);
    std::ranges::replace(path, '\\', '/');
    path = std::string(without_trailing_slashes(without_leading_slashes(path)));
    if (path.empty())
        return {};
    auto slash = path.find('/');
    if (slash == std::string::npos)
        return {path, ""};
    return {path.substr(0, slash), path.substr(slash + 1)};
}

std::string mount_location(std::string_view scheme, std::string_view host, std::uint16_t port, std::string_view share) {
    auto parts = split_share(share);
    std::string path = "/" + parts.name;
    if (!parts.sub.empty())
        path += "/" + parts.sub;
    std::string scheme_text(scheme), host_text(trim_blank(host));
    // GLib takes -1 for "no port", which leaves it out of the text. The parts go in unescaped and
    // are escaped when the URI is written, so a space in a folder name becomes %20.
    GUri* uri = g_uri_build(G_URI_FLAGS_NONE, scheme_text.c_str(), nullptr, host_text.c_str(), port == 0 ? -1 : port, path.c_str(),
                            nullptr, nullptr);
    GString text(g_uri_to_string(uri));
    g_uri_unref(uri);
    return text.get();
}

// Each type of mount keeps host and share under keys of its own; any other type doesn't match, nor
// does a name without a colon.
bool mount_matches(std::string_view mount_name, std::string_view host, std::string_view share) {
    auto colon = mount_name.find(':');
    if (colon == std::string_view::npos)
        return false;
    auto type = mount_name.substr(0, colon);
    auto fields = mount_name.substr(colon + 1);
    std::string server, name;
    if (type == "smb-share") {
        server = mount_value(fields, "server");
        name = mount_value(fields, "share");
    } else if (type == "nfs") {
        server = mount_value(fields, "host");
        // The volume is a path such as "/export/media", so it goes through the same split as the
        // wanted share and both sides compare their first folder.
        name = split_share(mount_value(fields, "volume")).name;
    } else {
        return false;
    }
    auto wanted_host = lower(trim_blank(host));
    auto wanted_share = lower(split_share(share).name);
    // Without this, an absent key, which reads as "", would equal an empty host or share and match
    // a mount that wasn't asked for.
    if (wanted_host.empty() || wanted_share.empty())
        return false;
    return lower(server) == wanted_host && lower(name) == wanted_share;
}

// Only names are compared; whether the sub-folder exists inside the mount isn't checked here.
std::optional<std::string> find_mount_in(const std::string& fuse_root, const std::vector<std::string>& mount_names,
                                         std::string_view host, std::string_view share) {
    for (const auto& name : mount_names) {
        if (!mount_matches(name, host, share))
            continue;
        std::string folder = fuse_root + "/" + name;
        auto sub = split_share(share).sub;
        if (!sub.empty())
            folder += "/" + sub;
        return folder;
    }
    return std::nullopt;
}

std::string gvfs_fuse_root() {
    const char* runtime = g_get_user_runtime_dir();
    return std::string(runtime ? runtime : "") + "/gvfs";
}

std::optional<std::string> find_existing_mount(std::string_view host, std::string_view share) {
    auto root = gvfs_fuse_root();
    return find_mount_in(root, fuse_folder_names(root), host, share);
}

// Works on the text of the path alone and doesn't touch the disk, so a share that has stopped
// answering can't hold it up. A relative path is never a mount root.
bool is_network_mount_root(const std::string& path) {
    if (!path.starts_with('/'))
        return false;
    auto normal = std::filesystem::path(path).lexically_normal();
    // A trailing slash survives normalising as an empty file name. Without this step
    // "…/gvfs/name/" would have "…/gvfs/name" as its parent and be missed.
    if (!normal.has_filename())
        normal = normal.parent_path();
    auto root = std::filesystem::path(gvfs_fuse_root()).lexically_normal();
    return normal == root || normal.parent_path() == root;
}

Result<std::string> mount_volume(std::string_view kind, std::string_view host, std::uint16_t port, std::string_view share,
                                 std::string_view user, std::string_view password) {
    if (trim_blank(host).empty())
        return fail("This mount has no server address");
    // Looked up before the share name and kind are checked, so a share that is already there needs
    // no login. The match is by host and share only.
    if (auto existing = find_existing_mount(host, share))
        return *existing;
    // "smb://host/" alone would mount the server's list of shares and seem to succeed.
    if (split_share(share).name.empty())
        return fail("This mount has no share name");
    if (kind == "afp")
        return fail("AFP isn't available on Windows; use SMB");
    if (kind != "smb" && kind != "nfs")
        return fail("Unknown mount type: " + std::string(kind));

    auto location = mount_location(kind, host, port, share);
    // NFS shares take no login here: the server decides by the client's address.
    if (kind == "nfs")
        TRY(mount_location_now(location, "", ""));
    else
        TRY(mount_location_now(location, user, password));
    // GIO's path already includes the sub-folder, since the location was built with it.
    if (auto path = local_path_of(location)) {
        wait_until_shown(*path);
        return *path;
    }
    // GIO may give no path although the mount has a folder under the FUSE root, so the names there
    // are searched once more.
    if (auto existing = find_existing_mount(host, share))
        return *existing;
    return fail(location + ": the share is connected but has no local folder (is gvfs-fuse running?)");
}

} // namespace qv::platform
