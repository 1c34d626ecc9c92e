#include "platform/linux/gtk_app.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "lib/base/log.hpp"
#include "lib/base/runtime.hpp"
#include "platform/linux/bridge.hpp"
#include "platform/linux/bridge_protocol.hpp"
#include "platform/linux/desktop_gtk.hpp"
#include "platform/linux/scheme.hpp"
#include "platform/linux/single_instance.hpp"
#include "platform/linux/window.hpp"

namespace morquel::platform::gtk {
namespace {

struct Shell {
    GeneratedContext config;
    Hooks hooks;
    SchemeServer scheme;
    std::unique_ptr<Bridge> bridge;
    std::unique_ptr<GtkDesktop> desktop;
    MainWindow window;
};

// The event loop ends the process: the Exit step first (a recording that was
// still starting when the quit came is finished there).
[[noreturn]] void leave(Shell& shell, int code) {
    if (shell.hooks.on_exit) shell.hooks.on_exit();
    end_process(code);
}

// A quit request from outside (session end, kill, Ctrl+C) has no exit code:
// a running recording may hold it back.
gboolean on_quit_signal(gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    if (shell->hooks.hold_back_quit && shell->hooks.hold_back_quit()) {
        log::info("morquel_client", "afsluitverzoek uitgesteld: een opname loopt of wordt afgerond");
        return G_SOURCE_CONTINUE;
    }
    leave(*shell, 0);
}

gboolean on_close_request(GtkWidget* window, GdkEvent*, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    switch (close_action(shell->hooks.secondary, shell->desktop->tray_host_present())) {
        case CloseAction::Hide: gtk_widget_hide(window); break;
        case CloseAction::Iconify: gtk_window_iconify(GTK_WINDOW(window)); break;
        case CloseAction::Quit:
            // As a quit request from outside: a recording would hold it back.
            on_quit_signal(shell);
            break;
    }
    return TRUE;
}

// The token of the later start lets the window come to the front where the
// desktop guards against windows that take the focus unasked.
void show_for_later_start(Shell& shell, const std::string& token) {
    if (!token.empty() && shell.window.window)
        gtk_window_set_startup_id(GTK_WINDOW(shell.window.window), token.c_str());
    if (shell.hooks.reopen)
        shell.hooks.reopen();
    else
        shell.desktop->show_main_window();
}

[[noreturn]] void fail_start(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    log::error("morquel_client", message);
    end_process(101);
}

// The application itself could not be built (no display, no random key).
[[noreturn]] void fail_build(const std::string& text) { fail_start("kon de Morquel-client niet starten: " + text); }

// The window or the set-up hook failed once the event loop had started.
[[noreturn]] void fail_setup(const Error& e) {
    fail_start(e.is<StopsStart>() ? e.full() : "Failed to setup app: " + e.full());
}

}  // namespace

[[noreturn]] void run(GeneratedContext config, Hooks hooks) {
    // A second start hands over to the running instance before it opens a
    // display, so no second window flashes up.
    if (hooks.secondary && show_running_instance(config.identifier, startup_token_from_environment())) {
        log::flush();
        std::fflush(nullptr);
        std::_Exit(0);
    }
    // The desktop matches windows to the menu entry by the Wayland app id (the
    // program name) and the X11 class, which must both equal the entry's name.
    // GTK takes the class from --class only (else it capitalises the program
    // name), and both before the display opens: its first window takes them too.
    g_set_prgname(config.identifier.c_str());
    std::string class_arg = "--class=" + config.identifier;
    char* gtk_args[] = {config.identifier.data(), class_arg.data(), nullptr};
    int gtk_argc = 2;
    char** gtk_argv = gtk_args;
    if (!gtk_init_check(&gtk_argc, &gtk_argv)) fail_build("geen beeldscherm beschikbaar (DISPLAY/WAYLAND_DISPLAY)");
    g_set_application_name(config.product_name.c_str());

    static Shell shell;  // lives until the process ends
    shell.config = std::move(config);
    shell.hooks = std::move(hooks);
    if (!shell.hooks.assets) shell.hooks.assets = [](std::string_view p) { return assets::serve(p); };
    shell.scheme.assets = shell.hooks.assets;
    shell.scheme.page_policy = page_csp(shell.config, {});

    std::string key;
    try {
        key = make_invoke_key();
    } catch (const std::exception& e) {
        fail_build(e.what());
    }
    bool bench = std::getenv("MORQUEL_BENCH_FIRST_PAINT") != nullptr;
    shell.bridge = std::make_unique<Bridge>(shell.hooks, std::move(key), bench);
    shell.desktop = std::make_unique<GtkDesktop>(shell.config, *shell.bridge);

    MainWindow w = create_main_window({shell.config, shell.hooks, *shell.bridge, shell.scheme});
    if (!w.window || !w.view) fail_setup(Error("het hoofdvenster kon niet gemaakt worden"));
    shell.window = w;
    shell.desktop->set_window(w);
    g_signal_connect(w.window, "delete-event", G_CALLBACK(on_close_request), &shell);
    shell.desktop->set_exit_hook(shell.hooks.on_exit);

    for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, on_quit_signal, &shell);

    if (shell.hooks.setup) {
        Status s = shell.hooks.setup(*shell.desktop);
        if (!s) fail_setup(s.error());
    }
    if (!shell.hooks.secondary)
        answer_later_starts(shell.config.identifier,
                            [](const std::string& token) { show_for_later_start(shell, token); });
    gtk_main();
    leave(shell, 0);
}

}  // namespace morquel::platform::gtk
