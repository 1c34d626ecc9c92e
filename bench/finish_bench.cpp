// How long finishing a three-hour recording into the vault takes, and the
// memory it needs: a 16 kHz mono track of 3 h (about 346 MB) is encrypted from
// its working folder into the vault under the manifest lock, as the stop does,
// in a child process of its own (its peak resident set beside an idle child's).
// BENCH_HOURS sets the length.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <vector>

#include "audio/wav.hpp"
#include "support/audio_fixtures.hpp"
#include "support/fake_keychain.hpp"
#include "sync/manifest.hpp"
#include "sync/vault_finish.hpp"

using namespace morquel;

int main() {
    const double hours = std::getenv("BENCH_HOURS") ? std::atof(std::getenv("BENCH_HOURS")) : 3.0;
    test::AudioTempDir dir;
    auto work = dir / "recordings" / "1765780000000";
    auto vault = dir / "vault" / "1765780000000";
    std::filesystem::create_directories(work);
    std::filesystem::create_directories(vault);
    {
        auto w = wav::FileWriter::create(work / "mic.wav");
        if (!w.ok()) return 1;
        std::vector<int16_t> second(16000);
        for (size_t i = 0; i < second.size(); ++i) second[i] = static_cast<int16_t>((i * 37) % 20000 - 10000);
        for (long s = 0; s < static_cast<long>(hours * 3600); ++s) (void)w->append(second);
        (void)w->finish();
    }
    auto bytes = std::filesystem::file_size(work / "mic.wav");
    fakes::FakeKeychain keychain;
    Manifest m;
    m.local_id = "1765780000000";
    m.duration_sec = hours * 3600;
    m.started_at = "1765780000000";
    m.tracks.push_back(TrackEntry{"mic", "mic.wav.age", false, true});
    m.bezig = true;
    auto run = [&](bool finish, long* peak_kb) {
        ::sync();  // the track just written is not the finish's to write back
        auto t0 = std::chrono::steady_clock::now();
        pid_t pid = ::fork();
        if (pid == 0) {
            if (!finish) ::_exit(0);
            std::lock_guard lock(manifest_lock());
            if (auto s = write_manifest(vault, m); !s) ::_exit(1);
            auto done = complete_planned_tracks(keychain, vault, work, m);
            if (!done.ok()) {
                std::fprintf(stderr, "finish failed: %s\n", done.error().full().c_str());
                ::_exit(1);
            }
            ::_exit(0);
        }
        int status = 0;
        rusage ru{};
        ::wait4(pid, &status, 0, &ru);
        *peak_kb = ru.ru_maxrss;
        bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        return ok ? std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() : -1.0;
    };
    long idle_kb = 0, peak_kb = 0;
    (void)run(false, &idle_kb);
    double secs = run(true, &peak_kb);
    if (secs < 0) return 1;
    std::printf("track:                         %.1f h, %.1f MB\n", hours, static_cast<double>(bytes) / 1e6);
    std::printf("finish into the vault:         %.2f s\n", secs);
    std::printf("peak memory:                   %.1f MB (idle %.1f MB, %.1f MB above idle)\n", peak_kb / 1024.0,
                idle_kb / 1024.0, (peak_kb - idle_kb) / 1024.0);
    return 0;
}
