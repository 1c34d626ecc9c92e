#include "platform/linux/tray.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "lib/base/log.hpp"
#include "lib/base/version.hpp"
#include "platform/linux/app_icon.hpp"

namespace morquel::platform::gtk {
namespace {

constexpr const char* kIdleIcon = "morquel-tray";
constexpr const char* kRecordingIcon = "morquel-tray-recording";

// The indicator host reads icons from files; they go where only this user can write.
std::filesystem::path private_icon_folder() {
    const char* run = g_getenv("XDG_RUNTIME_DIR");
    if (run && *run == '/') return std::filesystem::path(run) / kBundleId;
    return std::filesystem::path(g_get_user_cache_dir()) / kBundleId / "tray";
}

// While recording the icon turns red, so the state shows without the label.
std::vector<std::uint8_t> recording_variant(const std::vector<std::uint8_t>& rgba) {
    std::vector<std::uint8_t> out = rgba;
    for (std::size_t i = 0; i + 3 < out.size(); i += 4) {
        if (out[i + 3] == 0) continue;
        out[i] = static_cast<std::uint8_t>((out[i] + 0xE5 * 3) / 4);
        out[i + 1] = static_cast<std::uint8_t>((out[i + 1] + 0x20 * 3) / 4);
        out[i + 2] = static_cast<std::uint8_t>((out[i + 2] + 0x28 * 3) / 4);
    }
    return out;
}

Status save_png(const std::vector<std::uint8_t>& rgba, int w, int h, const std::filesystem::path& path) {
    GdkPixbuf* pb = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, w, h, w * 4, nullptr, nullptr);
    if (!pb) return Error("kan het tray-icoon niet maken");
    std::string tmp = path.string() + ".tmp";
    GError* err = nullptr;
    gboolean ok = gdk_pixbuf_save(pb, tmp.c_str(), "png", &err, nullptr);
    g_object_unref(pb);
    if (!ok) {
        Error e(std::string("kan het tray-icoon niet schrijven: ") + (err ? err->message : "onbekende fout"));
        if (err) g_error_free(err);
        return e;
    }
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    if (ec) return Error("kan het tray-icoon niet schrijven: " + ec.message());
    return {};
}

void on_item(GtkMenuItem* item, gpointer data) {
    auto* cb = static_cast<TrayCallbacks*>(data);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "morquel-id"));
    if (cb->on_menu && id) cb->on_menu(id);
}

}  // namespace

void TrayHostWatch::start(GDBusConnection* bus) {
    if (watch_ || !bus) return;
    watch_ = g_bus_watch_name_on_connection(bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
                                            &TrayHostWatch::appeared, &TrayHostWatch::vanished, this, nullptr);
}

void TrayHostWatch::appeared(GDBusConnection*, const char*, const char*, void* self) {
    auto* w = static_cast<TrayHostWatch*>(self);
    if (w->present_) return;
    w->present_ = true;
    w->told_ = true;
    log::info(log::source::kWindow, "systeemvak op de sessiebus: sluiten verbergt het venster");
}

void TrayHostWatch::vanished(GDBusConnection*, const char*, void* self) {
    auto* w = static_cast<TrayHostWatch*>(self);
    // Said at start too: without a tray a hidden window is out of reach.
    if (!w->present_ && w->told_) return;
    w->told_ = true;
    w->present_ = false;
    log::info(log::source::kWindow, "geen systeemvak op de sessiebus: sluiten minimaliseert het venster");
}

Status write_tray_icons(const Icon& icon, const std::filesystem::path& folder) {
    if (icon.rgba.size() != static_cast<std::size_t>(icon.width * icon.height * 4) || icon.rgba.empty())
        return Error("default window icon");
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return Error("kan de map voor het tray-icoon niet maken: " + ec.message());
    ::chmod(folder.c_str(), 0700);
    MQ_CHECK(save_png(icon.rgba, icon.width, icon.height, folder / (std::string(kIdleIcon) + ".png")));
    MQ_CHECK(save_png(recording_variant(icon.rgba), icon.width, icon.height,
                      folder / (std::string(kRecordingIcon) + ".png")));
    return {};
}

Status Tray::create(const Icon& icon, const TrayCallbacks& callbacks) {
    if (indicator_) return {};
    callbacks_ = callbacks;
    folder_ = private_icon_folder();
    // The installed icon where a package put one, so the tray shows what the menu shows.
    MQ_CHECK(write_tray_icons(installed_icon_or(icon), folder_));

    GtkWidget* menu = gtk_menu_new();
    struct Item {
        const char* id;
        const char* text;
    };
    GtkWidget* show_item = nullptr;
    for (Item it : {Item{"show", "Toon Morquel"}, Item{"toggle", "Start/stop opname"}, Item{"quit", "Afsluiten"}}) {
        GtkWidget* mi = gtk_menu_item_new_with_label(it.text);
        g_object_set_data(G_OBJECT(mi), "morquel-id", const_cast<char*>(it.id));
        g_signal_connect(mi, "activate", G_CALLBACK(on_item), &callbacks_);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
        if (!show_item) show_item = mi;
    }
    gtk_widget_show_all(menu);

    // The indicator fetches the session bus asynchronously and, when that is slow,
    // may ask for its watcher before the connection exists and never register.
    // Opening the shared connection first closes that window.
    GError* bus_err = nullptr;
    // Our reference keeps the shared connection for the life of the process.
    static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &bus_err);
    if (!bus && bus_err) {
        g_error_free(bus_err);  // no session bus: the indicator falls back on its own
    }
    host_.start(bus);

    AppIndicator* ind = app_indicator_new_with_path("morquel-tray", kIdleIcon,
                                                    APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder_.c_str());
    if (!ind) return Error("kan het tray-icoon niet maken");
    app_indicator_set_title(ind, "Morquel — klaar om op te nemen");
    app_indicator_set_menu(ind, GTK_MENU(menu));
    // Indicator hosts give no left click to the app; the middle click shows the window.
    app_indicator_set_secondary_activate_target(ind, show_item);
    app_indicator_set_status(ind, APP_INDICATOR_STATUS_ACTIVE);
    indicator_ = ind;
    return {};
}

void Tray::set_state(std::string_view tooltip, std::string_view title, bool recording) {
    if (!indicator_) return;
    auto* ind = static_cast<AppIndicator*>(indicator_);
    std::string tip(tooltip), label(title);
    app_indicator_set_title(ind, tip.c_str());
    app_indicator_set_label(ind, label.c_str(), "● Neemt op");
    app_indicator_set_icon_full(ind, recording ? kRecordingIcon : kIdleIcon, tip.c_str());
}

}  // namespace morquel::platform::gtk
