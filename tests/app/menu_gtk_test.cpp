// The context menu in a real GTK window (the test runs under its own X server): the entries show the
// page's reminder texts, not GTK's way of writing keys, and a dismissed menu answers none.
#include "platform/gtk/desktop_gtk.hpp"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace qv {
namespace {

void run_pending_events() {
    // The null context is the default one, where GTK queues its work, and FALSE keeps an iteration
    // from blocking. The loop ends at the first pass that dispatches nothing, and after 200 passes
    // at most, so a source that stays ready cannot hold the test.
    for (int i = 0; i < 200 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
}

const char* css_name(GtkWidget* widget) { return gtk_widget_get_css_name(widget); }

// Each entry's text with the key reminder shown beside it, as drawn.
void collect_reminders(GtkWidget* widget, std::map<std::string, std::string>& out) {
    // Menu rows are recognised by their CSS name, because GTK has no public check macro for them
    // as it has for labels.
    if (g_strcmp0(css_name(widget), "modelbutton") == 0) {
        std::string text, reminder;
        for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
            if (!GTK_IS_LABEL(child))
                continue;
            if (g_strcmp0(css_name(child), "accelerator") == 0)
                reminder = gtk_label_get_text(GTK_LABEL(child));
            else
                text = gtk_label_get_text(GTK_LABEL(child));
        }
        out[text] = reminder;
    }
    // The walk starts at the window, so it finds the menu's rows only while the menu hangs in the
    // window's widget tree.
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        collect_reminders(child, out);
}

TEST(ContextMenu, ShowsThePagesReminderTexts) {
    ASSERT_TRUE(gtk_init_check()) << "no display";
    GtkWidget* window = gtk_window_new();
    gtk_window_set_child(GTK_WINDOW(window), gtk_label_new("page"));
    gtk_window_present(GTK_WINDOW(window));
    run_pending_events();

    struct Case {
        const char* text;
        const char* accelerator;
        const char* shown;
    };
    const Case cases[] = {
        {"Open", "", ""},
        {"Copy Path", "Ctrl+Shift+C", "Ctrl+Shift+C"},
        {"Properties", "Alt+Enter", "Alt+Enter"},
        {"Size All Folders", "Alt+Shift+Enter", "Alt+Shift+Enter"},
        {"Delete Permanently", "Shift+Delete", "Shift+Delete"},
        {"Copy", "Ctrl+C", "Ctrl+C"},
    };
    std::vector<desktop::MenuEntry> entries;
    for (const auto& c : cases)
        entries.push_back({"item", c.text, c.text, true, c.accelerator});
    // The outer optional tells whether the callback has run, the inner one holds the chosen id. A
    // dismissed menu therefore leaves an outer value with nothing inside, which differs from no
    // answer yet.
    std::optional<std::optional<std::string>> answer;
    ASSERT_TRUE(gtk::show_popup_menu(window, entries, 20, 20, [&](std::optional<std::string> id) { answer = id; }));
    run_pending_events();

    std::map<std::string, std::string> shown;
    collect_reminders(window, shown);
    for (const auto& c : cases)
        EXPECT_EQ(shown[c.text], c.shown) << c.text;

    // Nothing is chosen in this test: the first menu ends because this call, with an empty list,
    // takes its place. Events run once more before the check, so an answer given from the event
    // loop counts too.
    gtk::show_popup_menu(window, {}, 0, 0, [](std::optional<std::string>) {}).value();
    run_pending_events();
    ASSERT_TRUE(answer.has_value()) << "the first menu was not closed by the second";
    EXPECT_EQ(*answer, std::nullopt);
    gtk_window_destroy(GTK_WINDOW(window));
}

} // namespace
} // namespace qv
