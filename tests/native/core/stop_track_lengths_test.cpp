// What a stop leaves in the vault of the track files its writers finished:
// the tracks of one time line end at the same sample, and nothing of a
// recording is readable by another user of the machine. The writers are
// stand-ins that have already ended as the stop finds them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "audio/finalise.hpp"
#include "audio/recorder.hpp"
#include "audio/wav.hpp"
#include "support/descriptors.hpp"
#include "support/fake_desktop.hpp"
#include "support/temp_dir.hpp"
#include "support/vault_store_fixture.hpp"
#include "sync/vault.hpp"

namespace morquel::stop_track_lengths {

constexpr const char* kId = "1700000000030";

// Samples that are never zero, different for each track.
std::vector<int16_t> sound(size_t n, int seed) {
    std::vector<int16_t> s(n);
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<int16_t>(1 + (i * 37 + static_cast<size_t>(seed) * 101) % 3000);
    return s;
}

struct Ended {
    std::string name;
    size_t samples;
    bool lost_once = false;  // the source went away and came back
    bool failed = false;     // the writer ended with an error
};

class StopTrackLengths : public test::VaultStoreTest {
protected:
    void SetUp() override {
        VaultStoreTest::SetUp();
        app.desktop = &desktop;
        app.keychain = &keychain;
        app.state = std::make_shared<AppState>();
        app.state->data_dir = data;
        app.state->is_primary = true;
    }

    std::filesystem::path working() const { return data / "recordings" / kId; }
    std::filesystem::path vault() const { return data / "vault" / kId; }

    // Puts a recording in the slot whose writers ended with these files.
    void recording(const std::vector<Ended>& tracks) {
        std::filesystem::create_directories(working());
        test::write_text(working() / "meta.json", R"({"meta":{"ctype":"intake","consent":true},"started_at":"x"})");
        auto rec = std::make_shared<ActiveRecording>();
        rec->work_dir = working();
        rec->clock = audio::real_watch_clock();
        rec->capture_started = rec->clock_start = rec->clock->now();
        rec->stop_flag = audio::make_flag();
        rec->cutoff_flag = audio::make_flag();
        rec->paused_flag = audio::make_flag();
        rec->wakeup = std::make_shared<audio::Wakeup>();
        int seed = 0;
        for (const auto& t : tracks) {
            const auto path = working() / (t.name + ".wav");
            written_[t.name] = sound(t.samples, ++seed);
            test::write_text(path, wav::wav_bytes_16k(written_[t.name]));
            auto outcome = std::make_shared<audio::WriterOutcome>();
            if (t.failed)
                outcome->result = Result<std::filesystem::path>(Error("WAV-sample schrijven: No space left on device"));
            else
                outcome->result = Result<std::filesystem::path>(path);
            auto flags = std::make_shared<audio::TrackFlags>();
            flags->ever_lost.store(t.lost_once);
            flags->write_failed.store(t.failed);
            rec->tracks.push_back(TrackHandle{t.name, audio::WriterThread{std::thread(), outcome}, flags});
        }
        auto slot = app.state->recorder.lock();
        slot->active = rec;
        slot->meta = RecordingMeta{};
        slot->local_id = kId;
        slot->started_at = kId;
        app.state->recording_active = true;
    }

    // The samples of a track as the vault holds it; the header must announce
    // exactly what the file holds.
    std::vector<int16_t> stored(const std::string& track) {
        auto plain = decrypt_vault_file(keychain, vault() / (track + ".wav.age"));
        EXPECT_TRUE(plain.ok()) << plain.error().full();
        if (!plain.ok()) return {};
        auto info = wav::parse_wav(*plain);
        EXPECT_TRUE(info.ok()) << info.error().full();
        if (!info.ok()) return {};
        EXPECT_EQ(info->data_declared, info->data_available) << track;
        return wav::read_i16_samples(*plain, *info);
    }

    fakes::FakeDesktop desktop;
    App app;
    std::map<std::string, std::vector<int16_t>> written_;
};

// Two whole tracks end at the same sample: the shorter one, whichever it is,
// gets silence at its end, and everything before is as its writer wrote it.
// A track that failed, and a microphone on its own, stay as they are.
TEST_F(StopTrackLengths, WholeTracksEndTogetherWithSilenceAtTheEnd) {
    struct Case {
        const char* what;
        std::vector<Ended> tracks;
        std::map<std::string, size_t> lengths;  // in the vault
    };
    const std::vector<Case> cases = {
        {"the computer sound lags", {{"mic", 48000}, {"system", 47006}}, {{"mic", 48000}, {"system", 48000}}},
        {"the microphone stops first", {{"mic", 31989}, {"system", 33000}}, {{"mic", 33000}, {"system", 33000}}},
        {"already equal", {{"mic", 16000}, {"system", 16000}}, {{"mic", 16000}, {"system", 16000}}},
        {"a microphone that was lost once",
         {{"mic", 20000, true}, {"system", 24000}},
         {{"mic", 20000}, {"system", 24000}}},
        {"a computer sound that was lost once",
         {{"mic", 24000}, {"system", 20000, true}},
         {{"mic", 24000}, {"system", 20000}}},
        {"a computer sound whose writer failed",
         {{"mic", 24000}, {"system", 20000, false, true}},
         {{"mic", 24000}, {"system", 20000}}},
        {"the microphone alone", {{"mic", 12345}}, {{"mic", 12345}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        recording(c.tracks);
        auto out = stop_and_finalise_recording(app);
        ASSERT_TRUE(out.ok()) << out.error().full() << "\n" << logged();
        ASSERT_EQ(out->item.tracks_total, c.lengths.size());
        for (const auto& [name, length] : c.lengths) {
            SCOPED_TRACE(name);
            const auto got = stored(name);
            const auto& wrote = written_[name];
            ASSERT_EQ(got.size(), length);
            ASSERT_GE(got.size(), wrote.size());
            EXPECT_TRUE(std::equal(wrote.begin(), wrote.end(), got.begin())) << "the audio changed";
            EXPECT_TRUE(std::all_of(got.begin() + static_cast<std::ptrdiff_t>(wrote.size()), got.end(), [](int16_t s) {
                return s == 0;
            })) << "the end holds more than silence";
        }
        std::filesystem::remove_all(vault());
        std::filesystem::remove_all(working());
    }
}

// Under the common umask the vault's folders and files are the user's alone.
TEST_F(StopTrackLengths, WhatTheStopStoresIsTheUsersAlone) {
    test::CommonUmask umask_022;
    recording({{"mic", 16000}, {"system", 16000}});
    auto out = stop_and_finalise_recording(app);
    ASSERT_TRUE(out.ok()) << out.error().full();
    EXPECT_EQ(test::mode_of((data / "vault").c_str()), 0700u);
    EXPECT_EQ(test::mode_of(vault().c_str()), 0700u);
    for (const char* name : {"mic.wav.age", "system.wav.age", "manifest.json"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(test::mode_of((vault() / name).c_str()), 0600u);
    }
}

}  // namespace morquel::stop_track_lengths
