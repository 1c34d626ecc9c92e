// Process entry: environment, log, configuration, then the desktop's event loop.
#include <openssl/ssl.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "lib/base/files.hpp"
#include "lib/base/log.hpp"
#include "lib/base/runtime.hpp"
#include "lib/base/version.hpp"
#include "lib/config/config_record.hpp"
#include "lib/shell/commands.hpp"
#include "lib/shell/quit.hpp"
#include "lib/shell/setup.hpp"
#include "lib/shell/tray.hpp"
#include "lib/updates/install.hpp"
#include "platform/desktop.hpp"
#include "platform/linux/audio_pulse.hpp"
#include "platform/linux/clipboard_gtk.hpp"
#include "platform/linux/gtk_app.hpp"
#include "platform/linux/keychain_secret.hpp"
#include "platform/linux/window.hpp"
#include "platform/user_folders.hpp"

namespace morquel {
namespace {

// The configuration is built on a thread with a large stack, as the record may
// be big; the main thread only waits for it.
GeneratedContext build_config_on_big_stack() {
    struct Job {
        std::optional<GeneratedContext> result;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
    pthread_t t;
    int rc = pthread_create(
        &t, &attr,
        [](void* p) -> void* {
            auto* j = static_cast<Job*>(p);
            try {
                j->result = build_generated_context();
            } catch (...) {
                std::fputs("het gegenereerde configuratierecord faalde tijdens het aanmaken\n", stderr);
                std::_Exit(101);
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
        std::exit(101);
    }
    pthread_join(t, nullptr);
    return std::move(*job.result);
}

}  // namespace

[[noreturn]] void run_app() {
    platform::gtk::drop_inspector_servers();
    OPENSSL_init_ssl(0, nullptr);
    extend_no_proxy();

    auto folders = platform::user_folders(kBundleId);
    // Without a folder of its own for the log (no HOME) the start has no
    // private place to write to, and stops as one without a data folder does.
    if (folders.logs)
        log::open(*folders.logs, "morquel-client");
    else
        folders.app_data.reset();

    GeneratedContext config = build_config_on_big_stack();

    static Runtime runtime;
    static platform::SecretKeychain keychain;
    static auto audio = platform::make_pulse_audio_host();
    static platform::gtk::SystemClipboard clipboard;
    static App app;
    app.runtime = &runtime;
    app.audio = audio.get();
    app.keychain = &keychain;
    app.clipboard = &clipboard;
    app.update_pubkey = config.updater.pubkey;
    app.program_path = updates::running_program_path();
    if (config.updater.test_key)
        log::warn(log::source::kUpdates,
                  "deze testbuild aanvaardt alleen updates die met de testsleutel zijn ondertekend");
    // An install killed halfway leaves its temporary copy beside the program.
    if (!app.program_path.empty()) updates::remove_install_leftovers(app.program_path);

    // The lock is taken before the window: a second start hands over to the
    // instance that holds it instead of opening a window of its own.
    static std::optional<LockOutcome> lock;
    if (folders.app_data) {
        (void)make_owner_only_folder(*folders.app_data);
        lock = take_instance_lock(*folders.app_data);
    }

    platform::gtk::Hooks hooks;
    hooks.secondary = lock && !lock->is_primary;
    hooks.setup = [data_dir = folders.app_data](platform::Desktop& d) -> Status {
        app.desktop = &d;
        return setup_app(app, data_dir, std::exchange(lock, std::nullopt));
    };
    hooks.reopen = [] { show_main_window(app); };
    hooks.command = [](std::string_view name, Json args, Reply reply) {
        return dispatch(app, name, std::move(args), std::move(reply));
    };
    hooks.hold_back_quit = [] { return hold_back_quit(app); };
    hooks.on_exit = [] { finalise_recording_at_quit(app); };
    platform::gtk::run(std::move(config), std::move(hooks));
}

}  // namespace morquel
