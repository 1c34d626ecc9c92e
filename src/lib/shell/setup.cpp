/*
 * Brings the app up in a fixed order and offers small helpers to other modules. The instance lock
 * comes first, because its outcome decides whether this process recovers crashed recordings and
 * runs the sync loop. Then the shared state is published in app.state, which the proxy task and
 * threads started after it can use. The tray and the shortcut come last and only with a desktop.
 */
#include "lib/shell/setup.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "lib/base/ascii.hpp"
#include "lib/base/files.hpp"
#include "lib/base/log.hpp"
#include "lib/base/runtime.hpp"
#include "lib/base/utf8.hpp"
#include "lib/base/version.hpp"
#include "lib/shell/tray.hpp"
#include "lib/updates/updates.hpp"
#include "platform/desktop.hpp"
#include "proxy/startup.hpp"
#include "sync/recovery.hpp"
#include "sync/sync_loop.hpp"

namespace morquel {
InstanceLock::~InstanceLock() {
    // Closing the descriptor releases the flock; a negative fd_ means there is nothing to close.
    if (fd_ >= 0) ::close(fd_);
}

std::atomic<bool>& update_installing() {
    static std::atomic<bool> flag{false};
    return flag;
}
std::atomic<bool>& shortcut_registered() {
    static std::atomic<bool> flag{false};
    return flag;
}

std::string no_proxy_value(const char* upper, const char* lower) {
    const char* raw = (upper && is_valid_utf8(upper)) ? upper : (lower && is_valid_utf8(lower)) ? lower : "";
    std::vector<std::string> entries;
    std::string text = raw;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        std::string piece = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        auto b = piece.find_first_not_of(" \t\r\n\v\f");
        auto e = piece.find_last_not_of(" \t\r\n\v\f");
        if (b != std::string::npos) entries.push_back(piece.substr(b, e - b + 1));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    for (const char* host : {"127.0.0.1", "localhost", "::1"}) {
        bool present = false;
        for (const auto& e : entries) present = present || ascii_lower(e) == host;
        if (!present) entries.emplace_back(host);
    }
    std::string out;
    for (size_t i = 0; i < entries.size(); ++i) out += (i ? "," : "") + entries[i];
    return out;
}

void extend_no_proxy() {
    std::string v = no_proxy_value(std::getenv("NO_PROXY"), std::getenv("no_proxy"));
    ::setenv("NO_PROXY", v.c_str(), 1);
    ::setenv("no_proxy", v.c_str(), 1);
}

// Only a lock held elsewhere makes this instance secondary. Any other failure lets it go on as
// primary with no lock in hand, so a broken lock file does not keep the app from working.
LockOutcome take_instance_lock(const std::filesystem::path& data_dir) {
    auto path = data_dir / "single-instance.lock";
    // O_CLOEXEC keeps programs started later from inheriting the descriptor, which would hold the
    // lock after this process has ended.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::fchmod(fd, 0600);  // one an older version made is readable by all
    if (fd < 0) {
        int open_err = errno;
        // A lock file we may not write can still carry the lock: flock works on a
        // read-only descriptor, and without it every instance would be primary.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            log::warn(log::source::kApp,
                      "single-instance-lock niet te openen (" + os_error_text(open_err) + "); ga door als primair");
            return {std::nullopt, true};
        }
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {InstanceLock(fd), true};
    // Saved before close, which may change errno.
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) {
        log::warn(log::source::kApp, "er draait al een Morquel-instantie — deze doet geen crash-herstel/synclus");
        return {std::nullopt, false};
    }
    log::warn(log::source::kApp,
              "single-instance-lock niet te zetten (" + os_error_text(err) + "); ga door als primair");
    return {std::nullopt, true};
}

Status setup_app(App& app, const std::optional<std::filesystem::path>& data_dir_opt,
                 std::optional<LockOutcome> early_lock) {
    if (!data_dir_opt) return Error::of_kind(kNoDataFolderText, platform::StopsStart{});
    const auto& data_dir = *data_dir_opt;
    (void)make_owner_only_folder(data_dir);  // a failure shows at the first step that needs the folder

    // An early lock must be passed on, not taken again: flock treats a second open of the file as
    // a rival even within one process, so this instance would find itself locked out.
    auto lock = early_lock ? std::move(*early_lock) : take_instance_lock(data_dir);

    if (lock.is_primary) {
        // Recovery runs before the sync loop starts and before app.state exists, so dispatch still
        // answers that the app is starting. Without a keychain it is skipped and counts as nothing
        // recovered. A failure is logged and the start goes on.
        auto restored = app.keychain ? recover_crashed_recordings(data_dir, *app.keychain)
                                     : Result<std::vector<std::string>>(std::vector<std::string>{});
        if (!restored) {
            log::warn(log::source::kApp, "crash-herstel overgeslagen: " + restored.error().full());
        } else if (!restored->empty()) {
            auto n = restored->size();
            log::info(log::source::kApp, std::to_string(n) + " opname(s) hersteld na crash");
            if (app.desktop) app.desktop->emit("morquel://recovered-recordings", Json(n));
        }
    }

    auto state = std::make_shared<AppState>();
    state->data_dir = data_dir;
    // The state owns the lock from here, so it stays held as long as the state lives.
    state->instance_lock = std::move(lock.lock);
    state->is_primary = lock.is_primary;
    app.state = state;

    start_startup_proxy_task(app);

    if (state->is_primary) {
        try {
            std::thread([&app] {
                set_thread_name("morquel-sync-loop");
                run_sync_loop(app);
            }).detach();
        } catch (const std::system_error&) {}
    }
    try {
        // Runs in a secondary instance too, unlike the sync loop. A thread that cannot be made
        // ends the start here, while for the sync loop it is ignored.
        std::thread([&app] { run_update_checks(app); }).detach();
    } catch (const std::system_error&) {
        return Error("failed to spawn thread");
    }

    if (app.desktop) {
        // A tray failure ends the start; a shortcut failure is only logged.
        MQ_CHECK(create_tray(app));
        register_global_shortcut(app);
    }
    return {};
}

Status second_instance_guard(bool is_primary) {
    if (!is_primary) return Error(kSecondInstanceText);
    return {};
}

bool is_recording_active(const App& app) {
    if (!app.state) return false;
    bool finalising = app.state->finalising.load();
    auto g = app.state->recorder.lock();
    // With a poisoned recorder its contents are not read and the finalising flag alone decides.
    if (g.poisoned()) return finalising;
    return g->has_active() || finalising;
}

void show_native_notification(const App& app, const std::string& body) {
    if (app.desktop) app.desktop->notify(body);
}

std::uint64_t get_unix_time_ms() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
    // A clock set before 1970 gives 0 instead of wrapping to a huge number.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::optional<std::string> format_optional_error(const std::optional<Error>& e) {
    if (!e) return std::nullopt;
    return e->full();
}

}  // namespace morquel
