#include "lib/updates/install_command.hpp"

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include "lib/base/log.hpp"
#include "lib/shell/commands.hpp"
#include "lib/shell/quit.hpp"
#include "lib/shell/setup.hpp"
#include "lib/updates/archive.hpp"
#include "lib/updates/install.hpp"
#include "lib/updates/minisign.hpp"
#include "lib/updates/package_owner.hpp"
#include "lib/updates/updater.hpp"
#include "platform/desktop.hpp"
#include "proxy/start_proxy.hpp"

namespace morquel {
namespace {

// The whole road, download included: a second "Nu bijwerken" is refused while
// it runs. Recording is not: only `update_installing` stops that, and it is
// set for the install step alone.
std::atomic<bool>& update_running() {
    static std::atomic<bool> running{false};
    return running;
}
std::atomic<bool>& download_cancel() {
    static std::atomic<bool> cancel{false};
    return cancel;
}

// Clears a flag on every way out (also an exception or a dropped task); only
// a restart never comes back to release it.
struct ClearOnExit {
    std::atomic<bool>& flag;
    ~ClearOnExit() { flag.store(false); }
};

// A verified program that could not be installed because a recording began
// during the download: the next "Nu bijwerken" for the same version installs it
// without fetching it again.
struct Verified {
    std::string version;
    std::vector<std::uint8_t> program;
};
std::mutex verified_mutex;
std::optional<Verified> verified;

std::optional<std::vector<std::uint8_t>> take_verified(const std::string& version) {
    std::lock_guard<std::mutex> g(verified_mutex);
    if (!verified || verified->version != version) {
        verified.reset();
        return std::nullopt;
    }
    auto program = std::move(verified->program);
    verified.reset();
    return program;
}

void keep_verified(const std::string& version, std::vector<std::uint8_t> program) {
    std::lock_guard<std::mutex> g(verified_mutex);
    verified = Verified{version, std::move(program)};
}

void emit_progress(App& app, const Json& payload) {
    if (app.desktop) app.desktop->emit(kUpdateProgressEvent, payload);
}

// Progress at every whole percent (or every MiB while the size is unknown),
// so a large archive does not flood the page with events; and whenever the
// transfer stands still (curl asks again with nothing new), where it stands,
// so a stalled download shows exactly how much came.
updates::DownloadProgress progress_reporter(App& app) {
    struct Seen {
        std::uint64_t shown = 0, shown_total = 0, previous = 0;
        bool first = true;
    };
    return [&app, seen = Seen{}](std::uint64_t got, std::uint64_t total) mutable {
        if (download_cancel().load()) return false;
        const std::uint64_t step = total ? std::max<std::uint64_t>(total / 100, 1) : 1ull << 20;
        const bool still = got == seen.previous && got != seen.shown;
        seen.previous = got;
        if (seen.first || total != seen.shown_total || got >= seen.shown + step || still ||
            (got == total && got != seen.shown)) {
            seen.first = false;
            seen.shown = got;
            seen.shown_total = total;
            emit_progress(app, Json{{"fase", "downloaden"}, {"ontvangen", got}, {"totaal", total}});
        }
        return true;
    };
}

Error refused(const Error& why) {
    return Error("De update is geweigerd: " + why.full() +
                 ". Er is niets veranderd: Morquel werkt gewoon verder. Meld dit aan de beheerder van de Dorv.");
}

}  // namespace

InstallSeams& install_seams() {
    static InstallSeams seams;
    return seams;
}

void forget_kept_update() {
    std::lock_guard<std::mutex> g(verified_mutex);
    verified.reset();
}

Result<Json> install_update(App& app) {
    MQ_CHECK(second_instance_guard(app.state->is_primary));
    if (is_recording_active(app)) return Error(kUpdateDuringRecordingText);
    if (update_installing().load() || update_running().exchange(true)) return Error(kUpdateBusyText);
    ClearOnExit running{update_running()};
    download_cancel().store(false);

    // Known before the download, so nothing is fetched that cannot be installed.
    if (app.program_path.empty())
        return Error(
            "Morquel weet niet waar het eigen programma staat; bijwerken kan niet. Installeer de nieuwe versie zelf.");
    const auto& query = install_seams().dpkg_query;
    if (auto package = updates::owning_package(app.program_path, query.empty() ? updates::kDpkgQuery : query))
        return Error(updates::packaged_update_text(*package));

    MQ_TRY(auto updater, updates::check_update_via_proxy(app));
    MQ_TRY(auto release, updates::check_for_update(updater));
    if (!release) return Error(kNoUpdateLeftText);

    auto program = take_verified(release->version);
    if (!program) {
        emit_progress(app, Json{{"fase", "downloaden"}, {"ontvangen", 0}, {"totaal", 0}});
        MQ_TRY(auto archive, updates::download_release(updater, *release, progress_reporter(app)));
        if (auto& after = install_seams().after_download) after();
        if (auto s =
                updates::verify_release(updater.pubkey, release->signature, archive, release->version, updater.target);
            !s)
            return refused(s.error());
        auto unpacked = updates::program_from_archive(archive);
        if (!unpacked) return refused(unpacked.error());
        program = std::move(unpacked).value();
    }

    // From here on no recording may start: the app is about to go away.
    if (update_installing().exchange(true)) return Error(kUpdateBusyText);
    ClearOnExit installing{update_installing()};
    if (is_recording_active(app)) {
        keep_verified(release->version, std::move(*program));
        return Error(kUpdateWaitsForRecordingText);
    }
    emit_progress(app, Json{{"fase", "installeren"}});
    // The proxy goes only now that the new version is verified and on disk; a
    // failed swap starts it again, so the app runs on as before.
    updates::SwapSteps steps{[&app] { before_exit_hook(app); }, [&app] { start_proxy(app); }};
    MQ_CHECK(updates::install_program(app.program_path, *program, steps));
    log::info(log::source::kUpdates, "versie " + release->version + " geïnstalleerd; Morquel herstart");

    auto& restart = install_seams().restart;
    Error failed = restart ? restart(app.program_path) : updates::exec_program(app.program_path);
    log::error(log::source::kUpdates, "herstarten na bijwerken mislukte: " + failed.full());
    start_proxy(app);
    return failed;
}

Result<Json> cancel_update_download() {
    const bool running = update_running().load() && !update_installing().load();
    if (running) download_cancel().store(true);
    return Json{{"afgebroken", running}};
}

void register_update_commands(CommandTable& t) {
    t.add({"update_installeren", true, [](App& app, const Json&) { return install_update(app); }});
    t.add({"update_afbreken", false, [](App&, const Json&) { return cancel_update_download(); }});
}

}  // namespace morquel
