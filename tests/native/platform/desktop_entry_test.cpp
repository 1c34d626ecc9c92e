// What ties the running app to its desktop entry nl.morquel.client: the icon
// the package installs in the theme, taken by the window and the tray where
// the theme has it, and the entry's name on every notification.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <string>

#include "lib/config/config_record.hpp"
#include "platform/linux/app_icon.hpp"
#include "platform/linux/tray.hpp"
#include "support/gtk_child.hpp"
#include "support/private_bus.hpp"
#include "support/temp_dir.hpp"
#include "support/test_fork.hpp"

namespace gtk = morquel::platform::gtk;
using morquel::Json;
using morquel::testing::run_in_child;
using morquel::testing::write_child_report;

namespace {

constexpr std::array<int, 3> kInstalledColour = {0x10, 0xC0, 0x30};

// A data folder as a package lays it out: the hicolor theme with the app's
// icon at 48 × 48, in one flat colour.
void install_icon(const std::filesystem::path& data) {
    const auto theme = data / "icons" / "hicolor";
    morquel::test::write_text(theme / "index.theme",
                              "[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps\n\n"
                              "[48x48/apps]\nSize=48\nContext=Applications\nType=Threshold\n");
    std::filesystem::create_directories(theme / "48x48" / "apps");
    GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 48, 48);
    gdk_pixbuf_fill(
        pb, (guint32(kInstalledColour[0]) << 24) | (kInstalledColour[1] << 16) | (kInstalledColour[2] << 8) | 0xFF);
    ASSERT_TRUE(
        gdk_pixbuf_save(pb, (theme / "48x48" / "apps" / "nl.morquel.client.png").c_str(), "png", nullptr, nullptr));
    g_object_unref(pb);
}

Json centre_pixel(const std::filesystem::path& png) {
    GdkPixbuf* pb = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
    if (!pb) return nullptr;
    const int n = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
    const guchar* p =
        gdk_pixbuf_read_pixels(pb) + (gdk_pixbuf_get_height(pb) / 2) * stride + (gdk_pixbuf_get_width(pb) / 2) * n;
    Json out = Json::array({p[0], p[1], p[2], gdk_pixbuf_get_width(pb)});
    g_object_unref(pb);
    return out;
}

TEST(DesktopEntry, WindowAndTrayTakeTheInstalledIconWhereTheThemeHasIt) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "geen DISPLAY (draai onder tests/env/session.sh)";
    const morquel::Icon builtin = morquel::build_generated_context().icon;
    const std::uint8_t* b = &builtin.rgba[(16 * 32 + 16) * 4];
    const Json builtin_centre = Json::array({b[0], b[1], b[2], 32});
    const Json installed_centre = Json::array({kInstalledColour[0], kInstalledColour[1], kInstalledColour[2], 32});
    struct Case {
        const char* name;
        bool installed;
        Json window_icon_name, tray_centre;
    };
    const Case cases[] = {
        {"pakket geïnstalleerd", true, "nl.morquel.client", installed_centre},
        {"alleen de bouwboom", false, nullptr, builtin_centre},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        morquel::test::TempDir dir;
        if (c.installed) install_icon(dir / "data");
        std::filesystem::create_directories(dir / "data");
        // Image loading finds file types through the data folders' mime database.
        std::filesystem::create_directory_symlink("/usr/share/mime", dir / "data" / "mime");
        auto out = run_in_child([&](const std::string& report_path) {
            // Only this folder holds icons: the machine's own (an installed
            // Morquel among them) stay out of the case.
            setenv("XDG_DATA_DIRS", (dir / "data").c_str(), 1);
            setenv("XDG_DATA_HOME", (dir / "home").c_str(), 1);
            setenv("HOME", (dir / "home").c_str(), 1);
            setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
            setenv("NO_AT_BRIDGE", "1", 1);
            gtk_init(nullptr, nullptr);
            GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
            gtk::set_window_icon(GTK_WINDOW(window), builtin);
            const char* name = gtk_window_get_icon_name(GTK_WINDOW(window));
            GdkPixbuf* pixels = gtk_window_get_icon(GTK_WINDOW(window));
            static gtk::Tray tray;
            auto made = tray.create(builtin, {});
            write_child_report(report_path, {{"icon_name", name ? Json(name) : Json(nullptr)},
                                             {"icon_width", pixels ? gdk_pixbuf_get_width(pixels) : 0},
                                             {"tray", made ? "ok" : made.error().full()},
                                             {"tray_centre", centre_pixel(tray.icon_folder() / "morquel-tray.png")}});
            _exit(0);
        });
        ASSERT_EQ(out.exit_code, 0) << out.progress;
        ASSERT_TRUE(out.report) << out.report_text;
        const Json& r = *out.report;
        EXPECT_EQ(r["icon_name"], c.window_icon_name);
        // By name the theme draws each size; without it the built-in pixels.
        if (!c.installed) {
            EXPECT_EQ(r["icon_width"], 32);
        }
        EXPECT_EQ(r["tray"], "ok");
        EXPECT_EQ(r["tray_centre"], c.tray_centre);
    }
}

TEST(DesktopEntry, NotificationsNameTheEntry) {
    morquel::testing::PrivateBus bus;
    if (!bus.ok()) GTEST_SKIP() << "geen dbus-daemon";
    const std::string log = bus.dir() + "/daemon.log";
    pid_t daemon = bus.spawn_notification_daemon(log);
    ASSERT_GT(daemon, 0);
    // A fresh process shows it: a fork of this one, which may have used
    // D-Bus in an earlier test, would hang on the bus.
    ASSERT_EQ(morquel::testing::run_test_in_fresh_process("NotifyChild.ShowsOne",
                                                          {{"MORQUEL_NOTIFY_CHILD_BODY", "Opname gestopt"}}),
              0);
    ASSERT_TRUE(morquel::testing::wait_until(
        [&] { return morquel::testing::read_text(log).find("Notify") != std::string::npos; }));
    // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, timeout)
    const std::string call = morquel::testing::read_text(log);
    EXPECT_NE(call.find("\"desktop-entry\": \"nl.morquel.client\""), std::string::npos) << call;
}

}  // namespace
