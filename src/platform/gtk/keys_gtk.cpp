// Keys the window takes before the engine or the toolkit can act on them, handed to the page instead.
#include "platform/gtk/desktop_gtk.hpp"
#include "platform/gtk/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <set>

namespace qv::gtk {

namespace {

// A key that WebKit or GTK would act on even when the page prevents its default.
struct StandingClaim {
    guint keyval;
    GdkModifierType needs; // every one of these held; others are not looked at
    const char* key;
    const char* code;
};

// NOTE: F7 opens WebKit's caret-browsing prompt; Shift+F10 and the menu key start its context-menu
// machinery, which swallows the keys that follow; Ctrl+. and Ctrl+; open GTK's emoji chooser, after
// which no key reaches the page until a click. Every other key of the page's key map reaches the page
// first, which prevents the engine's default where it acts.
constexpr StandingClaim kStandingClaims[] = {
    {GDK_KEY_F7, GdkModifierType(0), "F7", "F7"},
    {GDK_KEY_F10, GDK_SHIFT_MASK, "F10", "F10"},
    {GDK_KEY_Menu, GdkModifierType(0), "ContextMenu", "ContextMenu"},
    {GDK_KEY_period, GDK_CONTROL_MASK, ".", "Period"},
    {GDK_KEY_semicolon, GDK_CONTROL_MASK, ";", "Semicolon"},
};

// Keys the page asked for while it shows something that takes the keyboard whole (the viewer): a
// click into a frame of the page would otherwise take them from the page.
using ClaimedKeys = std::set<std::string, std::less<>>;
constexpr const char* kClaimsData = "qv-claimed-keys";

struct PageKey {
    std::string key;
    std::string code;
};

// The key text a page sees for a key: "Escape", or the character it types.
std::string page_key_text(guint keyval) {
    if (keyval == GDK_KEY_Escape)
        return "Escape";
    gunichar c = gdk_keyval_to_unicode(keyval);
    if (c < 0x20 || c == 0x7f)
        return {};
    char utf8[8];
    int length = g_unichar_to_utf8(c, utf8);
    return std::string(utf8, static_cast<std::size_t>(length));
}

std::string page_code_text(const std::string& key) {
    if (key.size() == 1 && g_ascii_isalpha(key[0]))
        return std::string("Key") + g_ascii_toupper(key[0]);
    if (key.size() == 1 && g_ascii_isdigit(key[0]))
        return "Digit" + key;
    return key;
}

std::optional<PageKey> claimed_key(GtkWidget* window, guint keyval, GdkModifierType state) {
    for (const auto& claim : kStandingClaims) {
        if (claim.keyval == keyval && (state & claim.needs) == claim.needs)
            return PageKey{claim.key, claim.code};
    }
    auto* claims = static_cast<ClaimedKeys*>(g_object_get_data(G_OBJECT(window), kClaimsData));
    if (!claims || claims->empty())
        return std::nullopt;
    std::string key = page_key_text(keyval);
    if (key.empty() || !claims->contains(key))
        return std::nullopt;
    return PageKey{key, page_code_text(key)};
}

// Re-sends a claimed key to the page as the keydown event the page expects.
void send_key_to_page(WebKitWebView* view, const PageKey& key, GdkModifierType state) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "key", g_variant_new_string(key.key.c_str()));
    g_variant_builder_add(&args, "{sv}", "code", g_variant_new_string(key.code.c_str()));
    // The engine takes texts and numbers as arguments, not booleans: modifiers go as words.
    std::string modifiers;
    if (state & GDK_CONTROL_MASK)
        modifiers += " ctrl";
    if (state & GDK_SHIFT_MASK)
        modifiers += " shift";
    if (state & GDK_ALT_MASK)
        modifiers += " alt";
    if (state & (GDK_META_MASK | GDK_SUPER_MASK))
        modifiers += " meta";
    g_variant_builder_add(&args, "{sv}", "modifiers", g_variant_new_string(modifiers.c_str()));
    static constexpr const char* kBody =
        "const held = modifiers.split(' ');"
        "const target = document.activeElement || document.body;"
        "target.dispatchEvent(new KeyboardEvent('keydown', {key, code, ctrlKey: held.includes('ctrl'),"
        " shiftKey: held.includes('shift'), altKey: held.includes('alt'), metaKey: held.includes('meta'),"
        " bubbles: true, cancelable: true, composed: true}));";
    webkit_web_view_call_async_javascript_function(view, kBody, -1, g_variant_builder_end(&args), nullptr, nullptr,
                                                   nullptr, nullptr, nullptr);
}

gboolean on_key_pressed(GtkEventControllerKey* controller, guint keyval, guint, GdkModifierType state, gpointer data) {
    GtkWidget* window = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller));
    auto key = claimed_key(window, keyval, state);
    if (!key)
        return FALSE;
    send_key_to_page(WEBKIT_WEB_VIEW(data), *key, state);
    return TRUE;
}

} // namespace

void set_claimed_keys(void* window, const std::vector<std::string>& keys) {
    g_object_set_data_full(G_OBJECT(window), kClaimsData, new ClaimedKeys(keys.begin(), keys.end()),
                           +[](gpointer p) { delete static_cast<ClaimedKeys*>(p); });
}

void disable_browser_accelerator_keys(WebKitWebView* view) {
    GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(view));
    if (!root)
        return;
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed", G_CALLBACK(on_key_pressed), view);
    gtk_widget_add_controller(GTK_WIDGET(root), keys);
    // A page that reloads starts without claims: the one that asked for them is gone.
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer root) {
                         if (event == WEBKIT_LOAD_COMMITTED)
                             set_claimed_keys(root, {});
                     }),
                     root);
}

} // namespace qv::gtk
