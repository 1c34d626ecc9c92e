#include "lib/updates/install_command.hpp"

#include "lib/base/log.hpp"
#include "lib/shell/commands.hpp"
#include "lib/shell/quit.hpp"
#include "lib/shell/setup.hpp"
#include "lib/updates/archive.hpp"
#include "lib/updates/install.hpp"
#include "lib/updates/minisign.hpp"
#include "lib/updates/updater.hpp"
#include "proxy/start_proxy.hpp"

namespace morquel {
namespace {

// Clears the flag on every way out (also an exception or a dropped task);
// only a restart never comes back to release it.
struct InstallingFlag {
    ~InstallingFlag() { update_installing().store(false); }
};

}  // namespace

InstallSeams& install_seams() {
    static InstallSeams seams;
    return seams;
}

Result<Json> install_update(App& app) {
    MQ_CHECK(second_instance_guard(app.state->is_primary));
    if (is_recording_active(app)) return Error(kUpdateDuringRecordingText);
    if (update_installing().exchange(true)) return Error(kUpdateBusyText);
    InstallingFlag flag;

    MQ_TRY(auto updater, updates::check_update_via_proxy(app));
    MQ_TRY(auto release, updates::check_for_update(updater));
    if (!release) return Error(kNoUpdateLeftText);
    // Known before the download, so nothing is fetched that cannot be installed.
    if (app.program_path.empty())
        return Error(
            "Morquel weet niet waar het eigen programma staat; bijwerken kan niet. Installeer de nieuwe versie zelf.");
    MQ_TRY(auto archive, updates::download_release(updater, *release));
    if (auto& after = install_seams().after_download) after();
    if (is_recording_active(app)) return Error(kUpdateDuringRecordingText);

    MQ_CHECK(updates::verify_release(updater.pubkey, release->signature, archive, release->version, updater.target));
    MQ_TRY(auto program, updates::program_from_archive(archive));
    archive = {};
    // The proxy goes only now that the new version is verified and on disk; a
    // failed swap starts it again, so the app runs on as before.
    updates::SwapSteps steps{[&app] { before_exit_hook(app); }, [&app] { start_proxy(app); }};
    MQ_CHECK(updates::install_program(app.program_path, program, steps));
    log::info(log::source::kUpdates, "versie " + release->version + " geïnstalleerd; Morquel herstart");

    auto& restart = install_seams().restart;
    Error failed = restart ? restart(app.program_path) : updates::exec_program(app.program_path);
    log::error(log::source::kUpdates, "herstarten na bijwerken mislukte: " + failed.full());
    start_proxy(app);
    return failed;
}

void register_update_commands(CommandTable& t) {
    t.add({"update_installeren", true, [](App& app, const Json&) { return install_update(app); }});
}

}  // namespace morquel
