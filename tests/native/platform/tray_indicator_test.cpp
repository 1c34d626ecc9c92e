// The tray as a StatusNotifierItem on a private bus, read and clicked the way
// a panel does: through its D-Bus properties and its dbusmenu.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "lib/config/config_record.hpp"
#include "platform/linux/tray.hpp"
#include "support/gtk_child.hpp"
#include "support/private_bus.hpp"
#include "support/test_fork.hpp"

namespace gtk = morquel::platform::gtk;
using morquel::testing::capture;
using morquel::testing::PrivateBus;
using morquel::testing::read_text;
using morquel::testing::wait_until;

namespace {

using morquel::testing::have_display;

// Runs the command line through a shell, so quotes inside args are shell quoting. Error output is
// merged into the returned text, which lets a failed assertion print what gdbus said. Each call
// gives up after three seconds.
std::string gdbus(const std::string& args, int* status = nullptr) {
    return capture("gdbus call --session -t 3 " + args + " 2>&1", status);
}

// A panel's watcher: takes registrations and says a host is present.
pid_t start_watcher(PrivateBus& bus, const std::string& log) {
    pid_t pid = bus.spawn_tray_watcher(log);
    const std::string w = "-d org.kde.StatusNotifierWatcher -o /StatusNotifierWatcher ";
    // The freshly spawned watcher may not own its bus name yet, so the first mock call is repeated
    // until gdbus exits with 0. st starts at 1 so that only a real success ends the wait.
    wait_until([&] {
        int st = 1;
        gdbus(w + "-m org.freedesktop.DBus.Mock.AddMethod org.kde.StatusNotifierWatcher "
                  "RegisterStatusNotifierItem s '' ''",
              &st);
        return st == 0;
    });
    gdbus(w +
          "-m org.freedesktop.DBus.Mock.AddProperty org.kde.StatusNotifierWatcher "
          "IsStatusNotifierHostRegistered '<true>'");
    gdbus(w + "-m org.freedesktop.DBus.Mock.AddProperty org.kde.StatusNotifierWatcher ProtocolVersion '<0>'");
    return pid;
}

// The forked child runs the tray and the GTK loop while the parent plays the panel. They share
// only the bus and files in its folder: ready, watcher.log and clicks.
TEST(TrayIcon, IsAStatusNotifierItemWithOurMenuStateAndClicks) {
    if (!have_display()) GTEST_SKIP() << "geen DISPLAY (draai onder tests/env/session.sh)";
    PrivateBus bus;
    if (!bus.ok()) GTEST_SKIP() << "geen dbus-daemon";
    std::string watcher_log = bus.dir() + "/watcher.log";
    start_watcher(bus, watcher_log);
    std::string clicks = bus.dir() + "/clicks";
    std::string ready = bus.dir() + "/ready";
    // Set before the fork so the child inherits it; the icon folder checked below is expected
    // under this path.
    setenv("XDG_RUNTIME_DIR", bus.dir().c_str(), 1);

    pid_t app = morquel::testing::fork_test_child();
    if (app == 0) {
        setenv("NO_AT_BRIDGE", "1", 1);  // one bus connection in the app: the item's
        gtk_init(nullptr, nullptr);
        static gtk::Tray tray;
        // Static, because the callback below has no captures and still needs the path.
        static std::string clicks_path = clicks;
        morquel::platform::TrayCallbacks cb;
        cb.on_menu = [](std::string_view id) {
            // Opened and closed per click, so the parent can read each line at once. The id is a
            // string_view without a guaranteed terminator, hence the explicit length.
            FILE* f = std::fopen(clicks_path.c_str(), "a");
            std::fprintf(f, "%.*s\n", static_cast<int>(id.size()), id.data());
            std::fclose(f);
        };
        auto s = tray.create(morquel::build_generated_context().icon, cb);
        // _exit leaves without running the test runner's cleanup in the forked copy. No ready file
        // appears then, so the parent's wait fails.
        if (!s) _exit(3);
        // Must precede the ready file: the parent later expects this title, label and recording
        // icon.
        tray.set_state("Morquel — NEEMT OP", "● Neemt op", true);
        FILE* f = std::fopen(ready.c_str(), "w");
        std::fclose(f);
        gtk_main();
        _exit(0);
    }
    // The child stays in gtk_main, so it has to be ended on every way out, including a failed
    // ASSERT.
    morquel::testing::KillOnExit app_guard{app};
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(ready); })) << "tray niet gemaakt";
    // The ready file is written before gtk_main runs, so it does not prove that the item has
    // registered.
    ASSERT_TRUE(
        wait_until([&] { return read_text(watcher_log).find("RegisterStatusNotifierItem") != std::string::npos; }));

    // Icons in our private runtime folder.
    std::string folder = bus.dir() + "/nl.morquel.client";
    EXPECT_TRUE(std::filesystem::exists(folder + "/morquel-tray.png"));
    EXPECT_TRUE(std::filesystem::exists(folder + "/morquel-tray-recording.png"));
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);

    // The item lives on the app's own connection: find it by process id, as a panel may.
    const std::string bus_obj = "-d org.freedesktop.DBus -o /org/freedesktop/DBus ";
    std::string names = gdbus(bus_obj + "-m org.freedesktop.DBus.ListNames");
    std::smatch m;
    std::string item_name;
    const std::regex unique_name("'(:1\\.\\d+)'");
    for (std::sregex_iterator it(names.begin(), names.end(), unique_name), end; it != end; ++it) {
        std::string n = (*it)[1];
        // The reply looks like "(uint32 4321,)". Matching the brackets and comma too keeps process
        // 432 from matching 4321.
        std::string pid = gdbus(bus_obj + "-m org.freedesktop.DBus.GetConnectionUnixProcessID " + n);
        if (pid.find("(uint32 " + std::to_string(app) + ",)") != std::string::npos) item_name = n;
    }
    ASSERT_FALSE(item_name.empty()) << names;
    {
        std::string props = gdbus("-d " + item_name +
                                  " -o /org/ayatana/NotificationItem/morquel_tray "
                                  "-m org.freedesktop.DBus.Properties.GetAll org.kde.StatusNotifierItem");
        EXPECT_NE(props.find("'Id': <'morquel-tray'>"), std::string::npos) << props;
        EXPECT_NE(props.find("'IconName': <'morquel-tray-recording'>"), std::string::npos) << props;
        EXPECT_NE(props.find("'Title': <'Morquel — NEEMT OP'>"), std::string::npos) << props;
        EXPECT_NE(props.find("'XAyatanaLabel': <'● Neemt op'>"), std::string::npos) << props;
        EXPECT_NE(props.find(folder), std::string::npos) << props;  // IconThemePath
    }
    ASSERT_FALSE(item_name.empty()) << names;

    std::string props = gdbus("-d " + item_name +
                              " -o /org/ayatana/NotificationItem/morquel_tray "
                              "-m org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Menu");
    ASSERT_TRUE(std::regex_search(props, m, std::regex("objectpath '([^']+)'"))) << props;
    std::string menu_path = m[1];
    // Parent 0 with depth -1 asks for the whole tree, labels only. The "--" keeps gdbus from
    // reading -1 as an option.
    std::string layout =
        gdbus("-d " + item_name + " -o " + menu_path + " -m com.canonical.dbusmenu.GetLayout -- 0 -1 \"['label']\"");
    std::vector<std::pair<int, std::string>> items;
    // Children are printed as variants, such as "<(2, {'label': <'Afsluiten'>", giving id 2 and
    // its label. The root has no "<" before its bracket, and an entry without a label does not
    // match.
    const std::regex item_rx("<\\((\\d+), \\{'label': <'([^']*)'>");  // the root's children
    for (std::sregex_iterator it(layout.begin(), layout.end(), item_rx), end; it != end; ++it)
        items.emplace_back(std::stoi((*it)[1]), (*it)[2]);
    // Stops here on a different count, since the lines below index three items.
    ASSERT_EQ(items.size(), 3u) << layout;
    EXPECT_EQ(items[0].second, "Toon Morquel");
    EXPECT_EQ(items[1].second, "Start/stop opname");
    EXPECT_EQ(items[2].second, "Afsluiten");

    // A panel clicks "Start/stop opname", then "Afsluiten", then middle-clicks the icon.
    for (int i : {1, 2})
        gdbus("-d " + item_name + " -o " + menu_path + " -m com.canonical.dbusmenu.Event " +
              std::to_string(items[i].first) + " clicked '<0>' 0");
    gdbus("-d " + item_name +
          " -o /org/ayatana/NotificationItem/morquel_tray "
          "-m org.kde.StatusNotifierItem.SecondaryActivate 0 0");
    // Polled because a callback may run after its D-Bus call was answered. Comparing the whole
    // file checks the order as well as the ids.
    EXPECT_TRUE(wait_until([&] { return read_text(clicks) == "toggle\nquit\nshow\n"; }, 5000)) << read_text(clicks);
}

TEST(TrayIcon, IconFilesNeedTheFullImage) {
    morquel::Icon broken;
    // Ten bytes hold only two and a half RGBA pixels, so no complete image can come from them.
    broken.rgba.resize(10);
    auto s = gtk::write_tray_icons(broken, std::filesystem::temp_directory_path() / "morquel-tray-broken");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().full(), "default window icon");
}

}  // namespace
