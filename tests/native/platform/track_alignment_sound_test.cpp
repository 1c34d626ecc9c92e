// The two tracks of a recording in step, through the real recorder and a real
// audio server: one marker reaches the microphone and the output at the same
// moment, and must lie at the same time in both tracks, even when the
// computer-sound source starts late.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "audio/recorder.hpp"
#include "audio/stop.hpp"
#include "audio/wav.hpp"
#include "lib/base/log.hpp"
#include "platform/linux/audio_pulse.hpp"
#include "support/eventually.hpp"
#include "support/fake_desktop.hpp"
#include "support/fake_keychain.hpp"
#include "support/forwarding_audio_host.hpp"
#include "support/pulse_daemon.hpp"

namespace morquel::alignment_sound {
namespace {

using namespace std::chrono_literals;

constexpr int64_t kRate = 16000;
constexpr int64_t kWithin = kRate * 40 / 1000;  // 40 ms

// The pulse host, whose computer-sound stream is built only after a wait: the
// source a busy machine (or a slow server) opens late.
class LateSystemHost final : public test::ForwardingAudioHost {
public:
    LateSystemHost(platform::AudioHost& inner, std::chrono::milliseconds late)
        : ForwardingAudioHost(inner), late_(late) {}
    bool captures_system_sound() const override { return inner_.captures_system_sound(); }
    Result<std::unique_ptr<platform::InputStream>> build_system_stream(uint32_t rate, platform::DataCallback on_data,
                                                                       platform::ErrorCallback on_error) override {
        std::this_thread::sleep_for(late_);
        return inner_.build_system_stream(rate, std::move(on_data), std::move(on_error));
    }

private:
    std::chrono::milliseconds late_;
};

// Silence, 80 ms of a loud 1 kHz tone, silence.
std::vector<int16_t> marker() {
    std::vector<int16_t> s(static_cast<size_t>(kRate), 0);
    for (size_t i = 0; i < static_cast<size_t>(kRate * 80 / 1000); ++i)
        s[static_cast<size_t>(kRate / 2) + i] =
            static_cast<int16_t>(20000 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(i) / kRate));
    return s;
}

// Where the marker begins on a track: its first loud sample.
int64_t onset(const std::vector<int16_t>& s) {
    for (size_t i = 0; i < s.size(); ++i)
        if (std::abs(static_cast<int>(s[i])) > 8000) return static_cast<int64_t>(i);
    return -1;
}

using Server = test::ServerKind;

class TrackAlignmentSound : public ::testing::TestWithParam<Server> {
protected:
    void SetUp() override {
        std::string skip;
        server_ = test::start_audio_server(GetParam(), skip);
        if (!server_) GTEST_SKIP() << skip;
        ASSERT_TRUE(server_->ok()) << "PipeWire with WirePlumber and pipewire-pulse did not come up";
        // The microphone hears what the output plays: a virtual source over
        // the output's monitor, so one marker reaches both sides at once.
        int st = 1;
        server_->pactl(std::string("load-module module-remap-source master=") + test::kTestSinkName +
                           ".monitor source_name=morquel_test_echo source_properties=device.description=Echo",
                       &st);
        ASSERT_EQ(st, 0);
        server_->pactl("set-default-source morquel_test_echo", &st);
        ASSERT_EQ(st, 0);
        real_ = platform::make_pulse_audio_host();
        host_ = std::make_unique<LateSystemHost>(*real_, 150ms);
        app_.desktop = &desktop_;
        app_.audio = host_.get();
        app_.keychain = &keychain_;
        app_.state = std::make_shared<AppState>();
        app_.state->data_dir = dir_.path();
        app_.state->is_primary = true;
        log::open(dir_.path());
    }
    void TearDown() override {
        if (app_.state && app_.state->recorder.lock()->active) (void)stop_recording_tracks(app_);
        EXPECT_TRUE(test::eventually([] { return running_watchers() == 0; }));
        log::close();
    }

    // Waits until every track has taken `sec` more sound from its source:
    // what finished playing before has then reached the writers, however
    // long a busy machine held it back.
    bool tracks_took(double sec) {
        std::vector<std::pair<std::shared_ptr<audio::TrackFlags>, uint64_t>> want;
        {
            auto rec = app_.state->recorder.lock();
            if (!rec->active) return false;
            for (auto& t : rec->active->tracks)
                want.emplace_back(t.flags, t.flags->delivered.load() + static_cast<uint64_t>(sec * kRate));
        }
        return test::eventually([&] {
            for (auto& [flags, until] : want)
                if (flags->delivered.load() < until) return false;
            return true;
        });
    }

    test::AudioTempDir dir_;
    std::unique_ptr<test::AudioServer> server_;
    std::unique_ptr<platform::AudioHost> real_, host_;
    fakes::FakeDesktop desktop_;
    fakes::FakeKeychain keychain_;
    App app_;
};

TEST_P(TrackAlignmentSound, AMarkerHeardByBothSidesLiesAtTheSameTimeInBothTracks) {
    auto started = start_recording_capture(app_, RecordingMeta{}, std::nullopt);
    ASSERT_TRUE(started.ok()) << started.error().full();
    ASSERT_TRUE(started->capture_system);
    ASSERT_TRUE(tracks_took(0.5));
    ASSERT_TRUE(server_->play(marker()));
    ASSERT_TRUE(tracks_took(1.0));
    auto stopped = stop_recording_tracks(app_);
    ASSERT_TRUE(stopped.ok()) << stopped.error().full();
    app_.state->finalising = false;
    ASSERT_EQ(stopped->recorded_files, (std::vector<std::string>{"mic.wav", "system.wav"}));
    auto mic = test::read_track_samples(stopped->work_dir / "mic.wav");
    auto system = test::read_track_samples(stopped->work_dir / "system.wav");
    const int64_t at_mic = onset(mic), at_system = onset(system);
    ASSERT_GE(at_mic, 0) << "the marker is not on the microphone's track";
    ASSERT_GE(at_system, 0) << "the marker is not on the computer-sound track";
    EXPECT_LE(std::abs(at_system - at_mic), kWithin)
        << "mic " << at_mic << " system " << at_system << " (" << 1000.0 * double(at_system - at_mic) / kRate << " ms)";
    // One time line: both tracks end at the same sample too.
    EXPECT_EQ(system.size(), mic.size());
}

INSTANTIATE_TEST_SUITE_P(Servers, TrackAlignmentSound, ::testing::Values(Server::Pulse, Server::Pipewire),
                         [](const auto& info) { return test::server_name(info.param); });

}  // namespace
}  // namespace morquel::alignment_sound
