// The global shortcut against the real X server (Xvfb): our grab, another
// client's grab, and a key press sent through the XTEST extension.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>

// After gtest: X11 defines None and Status as macros, names gtest also uses;
// and Success, a name of the recorder's, in the files built after this one in
// the same unit.
#include <gdk/gdkx.h>
#undef Status
#undef Success
#undef None

#include <chrono>
#include <thread>

#include "platform/linux/shortcut.hpp"
#include "support/gtk_child.hpp"
#include "support/test_fork.hpp"

namespace gtk = morquel::platform::gtk;
using morquel::Json;
using morquel::testing::run_in_child;
using morquel::testing::write_child_report;

namespace {

using morquel::testing::have_display;

TEST(Shortcut, AcceleratorTexts) {
    struct Case {
        const char* in;
        const char* out;  // nullptr: refused
    };
    const Case cases[] = {
        {"CmdOrCtrl+Shift+R", "<Ctrl><Shift>R"},
        {"CommandOrControl+Alt+F5", "<Ctrl><Alt>F5"},
        {"Ctrl+r", "<Ctrl>R"},
        {"Super+Shift+space", "<Super><Shift>space"},
        {"R", nullptr},
        {"Ctrl+", nullptr},
        {"Hyper+R", nullptr},
        {"Ctrl+Geentoets", nullptr},
    };
    for (const auto& c : cases) {
        auto got = gtk::keybinder_accelerator(c.in);
        if (c.out) {
            ASSERT_TRUE(got) << c.in;
            EXPECT_EQ(*got, c.out) << c.in;
        } else {
            EXPECT_FALSE(got) << c.in << " -> " << got.value_or("");
        }
    }
}

// Every test binary shares the session's one X display, and the app's own
// Ctrl+Shift+R may be grabbed by another test meanwhile: each case here uses a
// combination of its own.
constexpr const char* kPressKeys = "CmdOrCtrl+Shift+F9";
constexpr const char* kHeldKeys = "CmdOrCtrl+Shift+F10";

// Presses and releases Ctrl+Shift+F9 through XTEST (libXtst comes with the desktop stack).
bool press_ctrl_shift_f9() {
    void* xtst = dlopen("libXtst.so.6", RTLD_NOW);
    if (!xtst) return false;
    using Fake = int (*)(Display*, unsigned, int, unsigned long);
    auto fake = reinterpret_cast<Fake>(dlsym(xtst, "XTestFakeKeyEvent"));
    if (!fake) return false;
    Display* d = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    auto code = [&](guint keyval) {
        GdkKeymapKey* keys = nullptr;
        gint n = 0;
        gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys, &n);
        unsigned c = n > 0 ? keys[0].keycode : 0;
        g_free(keys);
        return c;
    };
    unsigned ctrl = code(GDK_KEY_Control_L), shift = code(GDK_KEY_Shift_L), r = code(GDK_KEY_F9);
    for (unsigned k : {ctrl, shift, r}) fake(d, k, 1, 0);
    for (unsigned k : {r, shift, ctrl}) fake(d, k, 0, 0);
    gdk_display_flush(gdk_display_get_default());
    return true;
}

TEST(Shortcut, RegistersAndFiresOnThePress) {
    if (!have_display()) GTEST_SKIP() << "geen DISPLAY (draai onder tests/env/session.sh)";
    auto out = run_in_child([](const std::string& report_path) {
        gtk_init(nullptr, nullptr);
        static int presses = 0;
        static std::string path = report_path;
        auto s = gtk::bind_shortcut(kPressKeys, [] { ++presses; });
        if (!s) {
            write_child_report(path, Json{{"error", s.error().full()}});
            _exit(1);
        }
        static bool sent = false;
        // Press once the loop runs, as a user would.
        g_timeout_add(
            100,
            [](gpointer) -> gboolean {
                sent = press_ctrl_shift_f9();
                return G_SOURCE_REMOVE;
            },
            nullptr);
        g_timeout_add(
            1500,
            [](gpointer) -> gboolean {
                write_child_report(path, Json{{"presses", presses}, {"sent", sent}});
                _exit(0);
            },
            nullptr);
        gtk_main();
        _exit(2);
    });
    ASSERT_EQ(out.exit_code, 0) << out.report_text;
    ASSERT_TRUE(out.report);
    if ((*out.report)["sent"] != true) GTEST_SKIP() << "XTEST niet beschikbaar";
    EXPECT_EQ((*out.report)["presses"], 1);  // pressed once; the release sends nothing
}

TEST(Shortcut, FailsWhileAnotherClientHoldsTheKeys) {
    if (!have_display()) GTEST_SKIP() << "geen DISPLAY (draai onder tests/env/session.sh)";
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = morquel::testing::fork_test_child();
    if (holder == 0) {
        // Another program that owns the keys.
        gtk_init(nullptr, nullptr);
        char ok = gtk::bind_shortcut(kHeldKeys, [] {}) ? '1' : '0';
        (void)!write(ready[1], &ok, 1);
        gtk_main();
        _exit(0);
    }
    morquel::testing::KillOnExit reap{holder};
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, '1');
    auto out = run_in_child([](const std::string& report_path) {
        gtk_init(nullptr, nullptr);
        auto s = gtk::bind_shortcut(kHeldKeys, [] {});
        auto bad = gtk::bind_shortcut("Hyper+R", [] {});
        write_child_report(
            report_path,
            Json{{"ok", s.ok()}, {"error", s ? "" : s.error().full()}, {"bad", bad ? "" : bad.error().full()}});
        _exit(0);
    });
    ASSERT_EQ(out.exit_code, 0) << out.report_text;
    ASSERT_TRUE(out.report);
    EXPECT_EQ((*out.report)["ok"], false);
    EXPECT_EQ((*out.report)["error"], "de sneltoets is al in gebruik door een ander programma");
    EXPECT_EQ((*out.report)["bad"], "geen geldige sneltoets");
}

}  // namespace
