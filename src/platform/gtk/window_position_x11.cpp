// The window's place on an X11 screen, through GDK's X11 backend. Wayland gives programs no way to
// know or choose where their windows are, so there every call here does nothing.
#include "platform/gtk/window_position.hpp"

#include <gtk/gtk.h>
// NOTE: Xlib's headers define macros such as None, Bool and Status; they stay inside this file.
#include <gdk/x11/gdkx.h>

#include <algorithm>
#include <memory>

namespace qv::window_position {

namespace {

// How much of the window must land on a monitor for a saved position to be used.
constexpr int kVisibleCorner = 64;

struct X11Window {
    Display* display = nullptr;
    Window window = 0;
};

std::optional<X11Window> x11_window(GtkWindow* window) {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (!surface || !GDK_IS_X11_SURFACE(surface))
        return std::nullopt;
    return X11Window{GDK_DISPLAY_XDISPLAY(gdk_surface_get_display(surface)), gdk_x11_surface_get_xid(surface)};
}

// A window manager that draws frames puts the program's window inside a frame window of its own;
// the frame is what the person sees and what a move request with the usual gravity places.
Window outermost(Display* display, Window window) {
    for (;;) {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count))
            return window;
        if (children)
            XFree(children);
        if (parent == 0 || parent == root)
            return window;
        window = parent;
    }
}

bool shows_on_a_monitor(GtkWindow* window, WindowPosition position, int width, int height) {
    GListModel* monitors = gdk_display_get_monitors(gtk_widget_get_display(GTK_WIDGET(window)));
    for (guint i = 0, n = g_list_model_get_n_items(monitors); i < n; ++i) {
        auto* monitor = static_cast<GdkMonitor*>(g_list_model_get_item(monitors, i));
        GdkRectangle area{};
        gdk_monitor_get_geometry(monitor, &area);
        int scale = gdk_monitor_get_scale_factor(monitor);
        g_object_unref(monitor);
        int left = std::max(position.x, area.x * scale);
        int top = std::max(position.y, area.y * scale);
        int right = std::min(position.x + width, (area.x + area.width) * scale);
        int bottom = std::min(position.y + height, (area.y + area.height) * scale);
        if (right - left >= kVisibleCorner && bottom - top >= kVisibleCorner)
            return true;
    }
    return false;
}

} // namespace

std::optional<WindowPosition> read(GtkWindow* window) {
    auto x11 = x11_window(window);
    if (!x11)
        return std::nullopt;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(x11->display, outermost(x11->display, x11->window), &attributes))
        return std::nullopt;
    // The frame's parent is the root, so its own coordinates are screen coordinates.
    return WindowPosition{attributes.x, attributes.y};
}

void place(GtkWindow* window, WindowPosition position, int width, int height) {
    auto x11 = x11_window(window);
    if (!x11 || !shows_on_a_monitor(window, position, width, height))
        return;
    XMoveWindow(x11->display, x11->window, position.x, position.y);
    XFlush(x11->display);
}

void watch(GtkWindow* window, std::function<void()> moved) {
    auto x11 = x11_window(window);
    if (!x11)
        return;
    struct Watch {
        Window window;
        std::function<void()> moved;
    };
    auto* data = new Watch{x11->window, std::move(moved)};
    // A window manager that moves the frame tells the program's own window with a ConfigureNotify too.
    g_signal_connect_data(gtk_widget_get_display(GTK_WIDGET(window)), "xevent",
                          G_CALLBACK(+[](GdkDisplay*, XEvent* event, Watch* watch) -> gboolean {
                              if (event->type == ConfigureNotify && event->xconfigure.window == watch->window)
                                  watch->moved();
                              return FALSE;
                          }),
                          data, +[](gpointer data, GClosure*) { delete static_cast<Watch*>(data); },
                          GConnectFlags{});
}

} // namespace qv::window_position
