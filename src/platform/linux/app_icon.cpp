/*
 * Picks the app's icon: the theme entry named kBundleId when GTK's icon theme has one, otherwise
 * the pixels the caller passes in. installed_icon turns the theme's drawing into tightly packed
 * RGBA, and installed_icon_or falls back to the built-in icon whenever that gives nothing. A
 * window instead gets the icon's name, and pixels only as the fallback.
 */
#include "platform/linux/app_icon.hpp"

#include <cstring>

#include "lib/base/version.hpp"

namespace morquel::platform::gtk {
namespace {

bool theme_has_icon() {
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    return theme && gtk_icon_theme_has_icon(theme, kBundleId);
}

}  // namespace

std::optional<Icon> installed_icon(int size) {
    if (size <= 0 || !theme_has_icon()) return std::nullopt;
    // Without FORCE_SIZE a theme holding only other sizes may return one of those, which the size
    // test below would reject.
    GdkPixbuf* drawn =
        gtk_icon_theme_load_icon(gtk_icon_theme_get_default(), kBundleId, size, GTK_ICON_LOOKUP_FORCE_SIZE, nullptr);
    if (!drawn) return std::nullopt;
    // A copy with an alpha channel whatever the file had: 8-bit RGBA rows.
    GdkPixbuf* rgba = gdk_pixbuf_add_alpha(drawn, FALSE, 0, 0, 0);
    g_object_unref(drawn);
    if (!rgba) return std::nullopt;
    std::optional<Icon> icon;
    const int w = gdk_pixbuf_get_width(rgba), h = gdk_pixbuf_get_height(rgba);
    if (w == size && h == size && gdk_pixbuf_get_n_channels(rgba) == 4 && gdk_pixbuf_get_bits_per_sample(rgba) == 8) {
        icon.emplace();
        icon->width = w;
        icon->height = h;
        icon->rgba.resize(static_cast<std::size_t>(w) * h * 4);
        const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
        const int stride = gdk_pixbuf_get_rowstride(rgba);
        // Pixbuf rows may be padded up to stride, so each is copied by itself: at size 22 a row is
        // 88 bytes whatever the stride.
        for (int y = 0; y < h; ++y)
            std::memcpy(&icon->rgba[static_cast<std::size_t>(y) * w * 4],
                        pixels + static_cast<std::ptrdiff_t>(y) * stride, static_cast<std::size_t>(w) * 4);
    }
    g_object_unref(rgba);
    return icon;
}

Icon installed_icon_or(const Icon& builtin) { return installed_icon(builtin.width).value_or(builtin); }

void set_window_icon(GtkWindow* window, const Icon& builtin) {
    if (theme_has_icon()) return gtk_window_set_icon_name(window, kBundleId);
    if (builtin.rgba.size() != static_cast<std::size_t>(builtin.width) * builtin.height * 4 || builtin.rgba.empty())
        return;
    // g_bytes_new copies the pixels and the pixbuf keeps its own reference, so builtin need not
    // outlive this call.
    GBytes* bytes = g_bytes_new(builtin.rgba.data(), builtin.rgba.size());
    GdkPixbuf* pb =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, builtin.width, builtin.height, builtin.width * 4);
    g_bytes_unref(bytes);
    gtk_window_set_icon(window, pb);
    g_object_unref(pb);
}

}  // namespace morquel::platform::gtk
