// Writes what a desktop needs to show the program: the window icon as PNG files at the sizes an icon
// theme looks for, and the desktop entry that names it. The window asks for the icon by the same name.
#include "app_config.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr int kSizes[] = {16, 24, 32, 48, 64, 128, 256};

// The icon is drawn of whole-pixel rectangles, so nearest-neighbour scaling keeps its edges sharp.
GdkPixbuf* icon_at(const qv::config::WindowIcon& icon, int size) {
    constexpr int n = qv::config::WindowIcon::kSize;
    GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
    guchar* pixels = gdk_pixbuf_get_pixels(image);
    int stride = gdk_pixbuf_get_rowstride(image);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const auto* from = &icon.rgba[((y * n / size) * n + x * n / size) * 4];
            std::copy(from, from + 4, pixels + y * stride + x * 4);
        }
    }
    return image;
}

bool write_desktop_entry(const std::filesystem::path& share, const std::string& name) {
    std::filesystem::create_directories(share / "applications");
    std::ofstream entry(share / "applications" / (name + ".desktop"));
    entry << "[Desktop Entry]\n"
          << "Type=Application\n"
          << "Name=" << qv::config::kProductName << "\n"
          << "Comment=" << qv::config::kDescription << "\n"
          << "Exec=quorvel\n"
          << "Icon=" << name << "\n"
          << "Terminal=false\n"
          << "Categories=System;FileManager;Utility;\n"
          << "StartupNotify=true\n";
    entry.close();
    return static_cast<bool>(entry);
}

} // namespace

// The one argument is the folder that stands for "share" of the installed tree.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_desktop_files <share folder>\n");
        return 2;
    }
    const std::filesystem::path share = argv[1];
    const std::string name(qv::config::kIdentifier);
    if (!write_desktop_entry(share, name)) {
        std::fprintf(stderr, "%s: the desktop entry was not written\n", share.c_str());
        return 1;
    }
    auto icon = qv::config::default_window_icon();
    for (int size : kSizes) {
        auto folder = share / "icons" / "hicolor" / (std::to_string(size) + "x" + std::to_string(size)) / "apps";
        std::filesystem::create_directories(folder);
        auto file = (folder / (name + ".png")).string();
        GdkPixbuf* image = icon_at(icon, size);
        GError* error = nullptr;
        bool saved = gdk_pixbuf_save(image, file.c_str(), "png", &error, nullptr);
        g_object_unref(image);
        if (!saved) {
            std::fprintf(stderr, "%s: %s\n", file.c_str(), error ? error->message : "not written");
            g_clear_error(&error);
            return 1;
        }
    }
    return 0;
}
