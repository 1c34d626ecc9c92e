#include "audio/stop.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "audio/recorder.hpp"
#include "audio/wav.hpp"
#include "lib/base/log.hpp"
#include "lib/shell/setup.hpp"
#include "lib/shell/tray.hpp"

namespace morquel {
namespace {

// A track file in the folder that holds more than its header.
bool folder_has_audio(const std::filesystem::path& folder) {
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        if (it->path().extension() != ".wav") continue;
        std::error_code sec;
        auto size = std::filesystem::file_size(it->path(), sec);
        if (!sec && size > wav::kHeaderSize) return true;
    }
    return false;
}

// The audio a writer wrote before it failed, as a track of this recording:
// its header brought up to the file's length, as crash recovery would.
std::optional<std::string> kept_track_file(const std::filesystem::path& work_dir, const std::string& track) {
    const std::string file = track + ".wav";
    auto repaired = wav::repair_wav_header(work_dir / file);
    if (!repaired) {
        log::warn(log::source::kRecorder, "spoor " + track + ": bewaard geluid niet na te lopen: " +
                                              repaired.error().full() + "; het blijft in de opnamemap staan");
        return std::nullopt;
    }
    if (!repaired->has_audio) return std::nullopt;
    log::info(log::source::kRecorder, "spoor " + track + ": het geluid van voor de fout gaat mee in de opname");
    return file;
}

// Each writer stops on its own, and the computer sound may lag its clock a
// little before it pads: the tracks of one recording end a few samples apart.
// On one time line they must end at the same sample, so each shorter track
// gets silence at its end up to the longest. A track that cannot be
// lengthened stays as it is: it is still whole.
void end_tracks_together(const std::vector<std::filesystem::path>& tracks) {
    if (tracks.size() < 2) return;
    uint64_t longest = 0;
    for (const auto& t : tracks) {
        auto n = wav::track_samples(t);
        if (!n) {
            log::warn(log::source::kRecorder, "sporen niet even lang gemaakt: " + t.string() + ": " + n.error().full());
            return;
        }
        longest = std::max(longest, *n);
    }
    for (const auto& t : tracks) {
        auto padded = wav::pad_track_with_silence(t, longest);
        if (!padded)
            log::warn(
                log::source::kRecorder,
                "spoor " + t.stem().string() + " niet aangevuld tot de lengte van de andere: " + padded.error().full());
    }
}

}  // namespace

Result<StoppedRecording> stop_recording_tracks(App& app) {
    if (!app.state) return recorder_unavailable();
    AppState& state = *app.state;
    StoppedRecording out;
    std::shared_ptr<ActiveRecording> rec;
    {
        auto slot = state.recorder.lock();
        if (slot.poisoned()) return recorder_unavailable();
        rec = std::move(slot->active);
        slot->active.reset();
        if (!rec) return not_recording();
        state.finalising.store(true);
        state.recording_active.store(false);
        out.meta = slot->meta.value_or(RecordingMeta{});
        out.local_id = slot->local_id.value_or(std::to_string(get_unix_time_ms()));
        out.started_at = slot->started_at.value_or("");
        slot->meta.reset();
        slot->local_id.reset();
        slot->started_at.reset();
    }

    rec->stop_flag->store(true);
    rec->wakeup->fire();  // watchers end now instead of at their next look
    out.duration_sec = compute_recording_elapsed(*rec);
    out.work_dir = rec->work_dir;

    std::vector<std::string> ended_early;      // failed writers, whose file may hold audio
    std::vector<std::filesystem::path> whole;  // tracks that ran from start to stop
    for (auto& t : rec->tracks) {
        if (t.thread.thread.joinable()) t.thread.thread.join();
        std::lock_guard g(t.thread.outcome->m);
        auto& o = *t.thread.outcome;
        if (o.panicked || !o.result) {
            log::error(log::source::kRecorder, "spoor " + t.name + " paniekte");
            out.failed_tracks.push_back(t.name);
            ended_early.push_back(t.name);
            continue;
        }
        if (!o.result->ok()) {
            log::error(log::source::kRecorder, "spoor " + t.name + " mislukt: " + o.result->error().full());
            out.failed_tracks.push_back(t.name);
            ended_early.push_back(t.name);
            continue;
        }
        auto file = o.result->value().filename().string();
        if (!file.empty()) out.recorded_files.push_back(file);
        if (t.flags->ever_lost.load())
            out.failed_tracks.push_back(t.name);
        else if (!file.empty())
            whole.push_back(o.result->value());
    }

    post_tray_recording_state(app, false);
    if (out.recorded_files.empty()) {
        if (folder_has_audio(out.work_dir)) {
            log::error(log::source::kRecorder,
                       std::string(kNoTrackText) + "; de sporen blijven in de opnamemap voor herstel");
            return Error(kAudioKeptText);
        }
        return Error(kNoTrackText);
    }
    end_tracks_together(whole);
    // Left in the working folder, a failed writer's audio would reach the Dorv
    // on its own, as a second conversation.
    for (const auto& name : ended_early)
        if (auto file = kept_track_file(out.work_dir, name)) out.kept_files.push_back(std::move(*file));
    out.afgekapt = rec->cutoff_flag->load();
    return out;
}

}  // namespace morquel
