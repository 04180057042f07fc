// Context menus as GTK popover menus at the pointer, one at a time.
#include "platform/gtk/desktop_gtk.hpp"

#include <gtk/gtk.h>

#include <map>
#include <memory>

namespace qv::gtk {

namespace {

// Shows a list of entries as a popover menu and reports one result, an entry's id or nothing,
// through a callback. show_popup_menu closes the menu before it, turns the entries into a menu
// model with one action each, and pops the widget up. From there the main loop drives it:
// activating an action calls answer with the id, and closing queues an idle callback that answers
// with nothing, unparents the popover and clears g_open_menu. The first answer counts, so the
// order of those two decides the result.
struct OpenMenu {
    GtkWidget* popover = nullptr;
    desktop::MenuChoice done;
    bool answered = false;

    // The flag is set before the callback runs, so a callback that leads back here cannot answer
    // twice. After a choice, the empty answer from the idle callback is dropped here.
    void answer(std::optional<std::string> id) {
        if (answered)
            return;
        answered = true;
        done(std::move(id));
    }
};

// The menu on screen now; a new one closes it first.
std::shared_ptr<OpenMenu> g_open_menu;

// This only starts the closing. The dismissed answer and the unparenting follow from the "closed"
// signal, so the old OpenMenu may still be alive when this returns.
void close_open_menu() {
    if (g_open_menu && g_open_menu->popover)
        gtk_popover_popdown(GTK_POPOVER(g_open_menu->popover));
}

// The pointer stays set between closing and the idle cleanup, so visibility is asked too: a closed
// menu waiting for cleanup does not count.
bool menu_showing() {
    return g_open_menu && g_open_menu->popover && gtk_widget_get_visible(g_open_menu->popover);
}

// A row's tooltip would be drawn over the menu: none while one shows.
void hide_tooltips_under_menus(GtkWidget* content) {
    // Runs for every menu, but the mark on the widget lets the handler be connected just once.
    if (g_object_get_data(G_OBJECT(content), "qv-menu-tooltips"))
        return;
    g_object_set_data(G_OBJECT(content), "qv-menu-tooltips", GINT_TO_POINTER(1));
    g_signal_connect(content, "query-tooltip",
                     G_CALLBACK(+[](GtkWidget* widget, int, int, gboolean, GtkTooltip*, gpointer) -> gboolean {
                         // Stopping the emission keeps later handlers from supplying a tooltip;
                         // FALSE alone would let them go on.
                         if (menu_showing())
                             g_signal_stop_emission_by_name(widget, "query-tooltip");
                         return FALSE;
                     }),
                     nullptr);
}

// GTK writes an accelerator its own way ("Shift+Ctrl+C"); the menu shows the page's reminder text
// ("Ctrl+Shift+C") in its place, found by the entry's text.
void show_reminders(GtkWidget* widget, const std::map<std::string, std::string>& reminders) {
    // The button's type is not in GTK's public headers, so it is recognised by CSS name, and the
    // property is looked up before it is read.
    if (g_strcmp0(gtk_widget_get_css_name(widget), "modelbutton") == 0 &&
        g_object_class_find_property(G_OBJECT_GET_CLASS(widget), "text")) {
        g_autofree char* text = nullptr;
        g_object_get(widget, "text", &text, nullptr);
        auto reminder = reminders.find(text ? text : "");
        for (GtkWidget* child = gtk_widget_get_first_child(widget); child && reminder != reminders.end();
             child = gtk_widget_get_next_sibling(child)) {
            if (GTK_IS_LABEL(child) && g_strcmp0(gtk_widget_get_css_name(child), "accelerator") == 0)
                gtk_label_set_text(GTK_LABEL(child), reminder->second.c_str());
        }
    }
    // Goes down the whole widget tree, since the rows sit at a depth that GTK chooses.
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        show_reminders(child, reminders);
}

// Returns a new reference that the caller must release. Actions are named by position, so they
// stay distinct even if ids repeat: Copy, separator, Paste gives "e0" and "e2".
GMenu* build_model(const std::vector<desktop::MenuEntry>& entries, GSimpleActionGroup* actions,
                   const std::shared_ptr<OpenMenu>& menu) {
    GMenu* model = g_menu_new();
    GMenu* section = g_menu_new();
    // An empty section is dropped, so leading, trailing or doubled separators leave no blank
    // group. The model holds its own reference to an appended section, so ours is released either
    // way.
    auto flush = [&] {
        if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0)
            g_menu_append_section(model, nullptr, G_MENU_MODEL(section));
        g_object_unref(section);
        section = g_menu_new();
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        if (entry.kind == "separator") {
            flush();
            continue;
        }
        std::string name = "e" + std::to_string(i);
        GSimpleAction* action = g_simple_action_new(name.c_str(), nullptr);
        g_simple_action_set_enabled(action, entry.enabled);
        // Each handler owns a heap copy of the weak pointer, deleted with the closure. An
        // activation after the OpenMenu is gone finds lock() empty and does nothing.
        auto* weak = new std::weak_ptr<OpenMenu>(menu);
        g_signal_connect_data(
            action, "activate", G_CALLBACK(+[](GSimpleAction* self, GVariant*, gpointer data) {
                if (auto open = static_cast<std::weak_ptr<OpenMenu>*>(data)->lock())
                    open->answer(*static_cast<std::string*>(g_object_get_data(G_OBJECT(self), "qv-id")));
            }),
            weak, +[](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<OpenMenu>*>(data); },
            GConnectFlags(0));
        g_object_set_data_full(G_OBJECT(action), "qv-id", new std::string(entry.id),
                               +[](gpointer p) { delete static_cast<std::string*>(p); });
        g_action_map_add_action(G_ACTION_MAP(actions), G_ACTION(action));
        g_object_unref(action);

        // The prefix must match the group name given to gtk_widget_insert_action_group in
        // show_popup_menu, or GTK finds no action for the item.
        std::string detailed = "qvmenu." + name;
        GMenuItem* item = g_menu_item_new(entry.text.c_str(), detailed.c_str());
        if (auto accel = desktop::accelerator_name(entry.accelerator))
            g_menu_item_set_attribute(item, "accel", "s", accel->c_str());
        g_menu_append_item(section, item);
        g_object_unref(item);
    }
    flush();
    // The last flush leaves a fresh, empty section behind; this releases it.
    g_object_unref(section);
    return model;
}

} // namespace

// When this fails, `done` is destroyed without being called, so the caller must act on the
// returned error.
Result<void> show_popup_menu(void* window, const std::vector<desktop::MenuEntry>& entries, int x, int y,
                             desktop::MenuChoice done) {
    if (!window)
        return fail("The window is not available");
    GtkWidget* content = gtk_window_get_child(GTK_WINDOW(window));
    if (!content)
        return fail("The window is not available");
    close_open_menu();

    auto menu = std::make_shared<OpenMenu>();
    menu->done = std::move(done);
    GSimpleActionGroup* actions = g_simple_action_group_new();
    GMenu* model = build_model(entries, actions, menu);
    menu->popover = gtk_popover_menu_new_from_model(G_MENU_MODEL(model));
    g_object_unref(model);
    hide_tooltips_under_menus(content);
    gtk_widget_insert_action_group(menu->popover, "qvmenu", G_ACTION_GROUP(actions));
    g_object_unref(actions);
    // A popover attached by hand must be unparented by hand, which the idle callback does. The
    // coordinates below are relative to this parent.
    gtk_widget_set_parent(menu->popover, content);
    GdkRectangle at{x, y, 1, 1};
    gtk_popover_set_pointing_to(GTK_POPOVER(menu->popover), &at);
    gtk_popover_set_has_arrow(GTK_POPOVER(menu->popover), FALSE);
    gtk_widget_set_halign(menu->popover, GTK_ALIGN_START);

    // A chosen entry's action may run just after the popover reports closing: answer "dismissed"
    // only once that has had its turn.
    auto* keep = new std::shared_ptr<OpenMenu>(menu);
    g_signal_connect_data(
        menu->popover, "closed", G_CALLBACK(+[](GtkPopover*, gpointer data) {
            // The idle callback needs its own reference: the handler's copy goes with the
            // popover's signal closure, which may be before the idle runs.
            auto* held = new std::shared_ptr<OpenMenu>(*static_cast<std::shared_ptr<OpenMenu>*>(data));
            g_idle_add_full(
                G_PRIORITY_LOW,
                +[](gpointer data) -> gboolean {
                    auto& open = *static_cast<std::shared_ptr<OpenMenu>*>(data);
                    open->answer(std::nullopt);
                    if (open->popover) {
                        gtk_widget_unparent(open->popover);
                        open->popover = nullptr;
                    }
                    // A newer menu may have taken the slot by now: if B opened while A was
                    // closing, A's cleanup must leave B in place.
                    if (g_open_menu == open)
                        g_open_menu.reset();
                    return G_SOURCE_REMOVE;
                },
                held, +[](gpointer data) { delete static_cast<std::shared_ptr<OpenMenu>*>(data); });
        }),
        keep, +[](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<OpenMenu>*>(data); },
        GConnectFlags(0));
    g_open_menu = menu;
    gtk_popover_popup(GTK_POPOVER(menu->popover));
    // NOTE: after the entries' actions are in place: GTK writes its own labels again when they come.
    std::map<std::string, std::string> reminders;
    // Two entries with the same text share the first one's reminder, because emplace keeps the
    // existing value.
    for (const auto& entry : entries) {
        if (desktop::accelerator_name(entry.accelerator))
            reminders.emplace(entry.text, entry.accelerator);
    }
    show_reminders(menu->popover, reminders);
    return {};
}

} // namespace qv::gtk
