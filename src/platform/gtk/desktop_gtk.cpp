// Clipboard, app chooser dialog, properties window and raising a window, on GTK 4's main thread.
#include "platform/gtk/desktop_gtk.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace qv::gtk {

namespace {

// Carries out the WindowServices calls with GTK and GDK objects. The shell's window arrives as an
// untyped pointer and is cast back to a GTK type; without one, the clipboard falls back on the
// default display and dialogs open without a parent. The service object keeps no state: a dialog
// or sheet outlives the call that made it, and whatever its later callbacks need travels with its
// signal connection. Menus and claimed keys are passed on to functions declared in the header. A
// returned success therefore covers only what is known when the call ends, not what the user does
// afterwards.
constexpr const char* kClipboardRefused = "The clipboard refused the data";

// May still be null when there is no default display, so callers check before asking for the
// clipboard.
GdkDisplay* display_of(void* window) {
    if (window)
        return gtk_widget_get_display(GTK_WIDGET(window));
    return gdk_display_get_default();
}

// g_bytes_new copies the data, so the provider stays valid after the caller's string is gone. The
// caller owns the returned reference.
GdkContentProvider* bytes_provider(const char* mime, const std::string& data) {
    g_autoptr(GBytes) bytes = g_bytes_new(data.data(), data.size());
    return gdk_content_provider_new_for_bytes(mime, bytes);
}

// Runs for every response, cancelling included, and ends by destroying the dialog. The file
// belongs to the signal connection, so it is not released here.
void on_app_chosen(GtkDialog* dialog, int response, gpointer data) {
    auto* file = static_cast<GFile*>(data);
    if (response == GTK_RESPONSE_OK) {
        // Null when no application is selected, even though OK was pressed.
        g_autoptr(GAppInfo) app = gtk_app_chooser_get_app_info(GTK_APP_CHOOSER(dialog));
        if (app) {
            g_autoptr(GAppLaunchContext) context = G_APP_LAUNCH_CONTEXT(
                gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(dialog))));
            // A one-item list on the stack is enough, as the launch only reads it during the call.
            GList files = {file, nullptr, nullptr};
            // NOTE: the page has already been answered; a failed start has nobody to tell.
            g_app_info_launch(app, &files, context, nullptr);
        }
    }
    gtk_window_destroy(GTK_WINDOW(dialog));
}

// The value is set as plain text, not markup, so a name holding "<" or "&" shows as it is.
void add_row(GtkGrid* grid, int row, const char* label, const std::string& value) {
    GtkWidget* key = gtk_label_new(label);
    gtk_widget_set_halign(key, GTK_ALIGN_END);
    gtk_widget_add_css_class(key, "dim-label");
    GtkWidget* text = gtk_label_new(value.c_str());
    gtk_label_set_selectable(GTK_LABEL(text), TRUE);
    gtk_label_set_wrap(GTK_LABEL(text), TRUE);
    // Breaks inside a word where needed, since a long path may offer no space to break at.
    gtk_label_set_wrap_mode(GTK_LABEL(text), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_xalign(GTK_LABEL(text), 0);
    // NOTE: a wrapping label without a width of its own may be measured one character wide, which
    // made the window as tall as every value broken letter by letter.
    gtk_label_set_width_chars(GTK_LABEL(text), 24);
    // Limits the natural width, so a long value wraps instead of widening the window.
    gtk_label_set_max_width_chars(GTK_LABEL(text), 48);
    gtk_widget_set_hexpand(text, TRUE);
    gtk_grid_attach(grid, key, 0, row, 1, 1);
    gtk_grid_attach(grid, text, 1, row, 1, 1);
}

// The height of the screen the window is on, or of the first screen; 0 when none is known.
int screen_height(GtkWindow* window) {
    GdkDisplay* display = window ? gtk_widget_get_display(GTK_WIDGET(window)) : gdk_display_get_default();
    if (!display)
        return 0;
    // Null until the window is realized; the first monitor is used then.
    GdkSurface* surface = window ? gtk_native_get_surface(GTK_NATIVE(window)) : nullptr;
    // The list hands out a reference that must be released, while the monitor found by surface is
    // only borrowed. Keeping the first kind in its own variable frees just that one.
    g_autoptr(GdkMonitor) first = nullptr;
    GdkMonitor* monitor = surface ? gdk_display_get_monitor_at_surface(display, surface) : nullptr;
    if (!monitor) {
        first = GDK_MONITOR(g_list_model_get_item(gdk_display_get_monitors(display), 0));
        monitor = first;
    }
    if (!monitor)
        return 0;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    return area.height;
}

// Either key closes the window. The window takes ownership of the controller, so nothing is freed
// here.
void close_on_escape(GtkWindow* window) {
    GtkEventController* shortcuts = gtk_shortcut_controller_new();
    gtk_shortcut_controller_add_shortcut(
        GTK_SHORTCUT_CONTROLLER(shortcuts),
        gtk_shortcut_new(gtk_shortcut_trigger_parse_string("Escape|<Control>w"),
                         gtk_callback_action_new(
                             +[](GtkWidget* widget, GVariant*, gpointer) -> gboolean {
                                 gtk_window_close(GTK_WINDOW(widget));
                                 return TRUE;
                             },
                             nullptr, nullptr)));
    gtk_widget_add_controller(GTK_WIDGET(window), shortcuts);
}

class GtkWindowServices final : public desktop::WindowServices {
  public:
    Result<void> set_clipboard_text(void* window, const std::string& text) override {
        GdkDisplay* display = display_of(window);
        if (!display)
            return fail(kClipboardRefused);
        gdk_clipboard_set_text(gdk_display_get_clipboard(display), text.c_str());
        return {};
    }

    Result<void> set_clipboard_files(void* window, const desktop::ClipboardFiles& files) override {
        GdkDisplay* display = display_of(window);
        if (!display)
            return fail(kClipboardRefused);
        // Both formats are offered together, and the program that pastes picks the one it
        // understands.
        GdkContentProvider* parts[] = {
            bytes_provider("text/uri-list", files.uri_list),
            bytes_provider("x-special/gnome-copied-files", files.gnome_copied_files),
        };
        // The union takes over the references in `parts`, which leaves only `provider` to release
        // here.
        g_autoptr(GdkContentProvider) provider = gdk_content_provider_new_union(parts, G_N_ELEMENTS(parts));
        if (!gdk_clipboard_set_content(gdk_display_get_clipboard(display), provider))
            return fail(kClipboardRefused);
        return {};
    }

    Result<void> show_app_chooser(void* window, const std::string& path) override {
        GFile* file = g_file_new_for_path(path.c_str());
        GtkWidget* dialog = gtk_app_chooser_dialog_new(window ? GTK_WINDOW(window) : nullptr,
                                                       GTK_DIALOG_DESTROY_WITH_PARENT, file);
        // Hands the file's reference to the connection, which drops it when the handler goes away
        // with the dialog. Releasing it at the end of this method would leave on_app_chosen with a
        // dead pointer, as the response comes after the return.
        g_signal_connect_data(
            dialog, "response", G_CALLBACK(on_app_chosen), file,
            [](gpointer data, GClosure*) { g_object_unref(data); }, GConnectFlags(0));
        gtk_window_present(GTK_WINDOW(dialog));
        return {};
    }

    // The labels copy the facts, so the sheet is a snapshot: it needs nothing from `facts` later
    // and does not follow changes to the item.
    Result<void> show_properties_window(void* window, const desktop::ItemFacts& facts) override {
        GtkWidget* sheet = gtk_window_new();
        gtk_window_set_title(GTK_WINDOW(sheet), (facts.name + " Properties").c_str());
        if (window) {
            gtk_window_set_transient_for(GTK_WINDOW(sheet), GTK_WINDOW(window));
            gtk_window_set_destroy_with_parent(GTK_WINDOW(sheet), TRUE);
        }
        // A height of -1 leaves the height to the content, within the limit set on the scroller
        // below.
        gtk_window_set_default_size(GTK_WINDOW(sheet), 420, -1);
        close_on_escape(GTK_WINDOW(sheet));
        GtkWidget* grid = gtk_grid_new();
        gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
        gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
        gtk_widget_set_margin_top(grid, 18);
        gtk_widget_set_margin_bottom(grid, 18);
        gtk_widget_set_margin_start(grid, 18);
        gtk_widget_set_margin_end(grid, 18);
        // A row's place in this list is its grid row, so optional facts leave no gap: "Modified"
        // lands in row 4 without a link target and creation time, and in row 6 with both.
        std::vector<std::pair<const char*, std::string>> rows = {
            {"Name", facts.name},
            {"Kind", facts.kind},
            {"Location", facts.location},
            {"Size", facts.size},
        };
        if (facts.link_target)
            rows.emplace_back("Points to", *facts.link_target);
        if (facts.created)
            rows.emplace_back("Created", *facts.created);
        rows.emplace_back("Modified", facts.modified);
        rows.emplace_back("Accessed", facts.accessed);
        rows.emplace_back("Changed", facts.changed);
        rows.emplace_back("Permissions", facts.permissions);
        rows.emplace_back("Owner", facts.owner);
        for (std::size_t i = 0; i < rows.size(); ++i)
            add_row(GTK_GRID(grid), static_cast<int>(i), rows[i].first, rows[i].second);
        // As tall as the facts need, up to the screen less room for panels; the rest scrolls.
        GtkWidget* scroller = gtk_scrolled_window_new();
        // No sideways scrolling, so the values have to wrap to the width.
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
        // A scrolled window does not ask for its content's full height by default; without this
        // the sheet would open short and scroll needlessly.
        gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
        int screen = screen_height(window ? GTK_WINDOW(window) : nullptr);
        // A screen 1080 high allows 960; one 300 high gives 180, raised to 200; an unknown height
        // (0) gives 600.
        gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroller),
                                                   screen > 0 ? std::max(200, screen - 120) : 600);
        gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), grid);
        gtk_window_set_child(GTK_WINDOW(sheet), scroller);
        gtk_window_present(GTK_WINDOW(sheet));
        return {};
    }

    // Unlike the clipboard calls, this has no default to fall back on, so null is an error.
    Result<void> bring_to_front(void* window) override {
        if (!window)
            return fail("The window is not available");
        gtk_window_present(GTK_WINDOW(window));
        return {};
    }

    Result<void> popup_menu(void* window, const std::vector<desktop::MenuEntry>& entries, int x, int y,
                            desktop::MenuChoice done) override {
        return show_popup_menu(window, entries, x, y, std::move(done));
    }

    // Null is refused here because set_claimed_keys returns nothing and could not report it. An
    // empty list is passed on, as it releases the keys.
    Result<void> claim_keys(void* window, const std::vector<std::string>& keys) override {
        if (!window)
            return fail("The window is not available");
        set_claimed_keys(window, keys);
        return {};
    }
};

} // namespace

std::shared_ptr<desktop::WindowServices> make_window_services() {
    return std::make_shared<GtkWindowServices>();
}

} // namespace qv::gtk
