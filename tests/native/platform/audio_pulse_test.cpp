// The capture layer against a real PulseAudio daemon with a virtual
// microphone fed with speech.
#include "platform/linux/audio_pulse.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "audio/convert.hpp"
#include "audio/source.hpp"
#include "support/eventually.hpp"
#include "support/pulse_daemon.hpp"

namespace morquel {
namespace {

using namespace std::chrono_literals;
using platform::SampleFormat;

class PulseTest : public ::testing::Test {
protected:
    void SetUp() override {
        daemon_ = std::make_unique<test::PulseDaemon>();
        if (!daemon_->ok()) GTEST_SKIP() << "pulseaudio could not be started";
        host_ = platform::make_pulse_audio_host();
    }
    // Collects blocks from a source opened by the factory.
    struct Capture {
        audio::BlockReceiver rx;
        audio::StreamErrorFlag error;
        audio::SourceHandle handle;
        std::vector<int16_t> samples;
        std::vector<size_t> block_sizes;
        // Takes blocks until `enough` holds for what arrived. The guard only
        // turns a hang into a failure: nothing here depends on how soon
        // the server delivers.
        bool drain_until(const std::function<bool()>& enough) {
            const auto guard = std::chrono::steady_clock::now() + test::kHangGuard;
            audio::Block b;
            while (!enough()) {
                if (rx.recv_until(guard, b) != audio::BlockReceiver::Outcome::Block) return enough();
                block_sizes.push_back(b.size());
                samples.insert(samples.end(), b.begin(), b.end());
            }
            return true;
        }
        bool drain_samples(size_t n) {
            return drain_until([&] { return samples.size() >= n; });
        }
    };
    Result<Capture> open(audio::DeviceSource src) {
        src.host = host_.get();
        auto [tx, rx] = audio::make_block_channel();
        auto flag = std::make_shared<std::atomic<bool>>(false);
        MQ_TRY(auto handle, audio::choose_input_device(src, std::move(tx), flag));
        return Capture{std::move(rx), flag, std::move(handle), {}, {}};
    }

    std::unique_ptr<test::PulseDaemon> daemon_;
    std::unique_ptr<platform::AudioHost> host_;
};

TEST_F(PulseTest, ListsSourcesByDescriptionAndNamesTheDefault) {
    auto list = host_->input_devices();
    ASSERT_TRUE(list.ok()) << list.error().full();
    std::vector<std::string> names;
    for (auto& d : *list) names.push_back(d.name);
    EXPECT_NE(std::find(names.begin(), names.end(), test::kTestMicName), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), test::kMonitorName), names.end());

    auto def = host_->default_input_device();
    ASSERT_TRUE(def.ok()) << def.error().full();
    EXPECT_EQ(def->name, test::kTestMicName);

    struct Case {
        std::string device;
        uint32_t rate;
        uint16_t channels;
        SampleFormat format;
    };
    for (const Case& c : {Case{test::kTestMicName, 16000, 1, SampleFormat::I16},
                          Case{test::kMonitorName, 48000, 2, SampleFormat::F32}}) {
        auto dev = audio::find_device(*list, audio::lower_unicode(c.device));
        ASSERT_TRUE(dev);
        auto cfg = host_->default_input_config(*dev);
        ASSERT_TRUE(cfg.ok()) << cfg.error().full();
        EXPECT_EQ(cfg->sample_rate, c.rate) << c.device;
        EXPECT_EQ(cfg->channels, c.channels) << c.device;
        EXPECT_EQ(cfg->format, c.format) << c.device;
    }
}

TEST(PulseFormat, NativeFormatsAsIsOthersToTheNearest) {
    struct Case {
        pa_sample_format_t in;
        SampleFormat format;
        pa_sample_format_t request;
    };
    const Case cases[] = {
        {PA_SAMPLE_U8, SampleFormat::U8, PA_SAMPLE_U8},
        {PA_SAMPLE_S16NE, SampleFormat::I16, PA_SAMPLE_S16NE},
        {PA_SAMPLE_S32NE, SampleFormat::I32, PA_SAMPLE_S32NE},
        {PA_SAMPLE_FLOAT32NE, SampleFormat::F32, PA_SAMPLE_FLOAT32NE},
        {PA_SAMPLE_S24LE, SampleFormat::I32, PA_SAMPLE_S32NE},
        {PA_SAMPLE_S24_32LE, SampleFormat::I32, PA_SAMPLE_S32NE},
        {PA_SAMPLE_S16RE, SampleFormat::I16, PA_SAMPLE_S16NE},
        {PA_SAMPLE_FLOAT32RE, SampleFormat::F32, PA_SAMPLE_FLOAT32NE},
        {PA_SAMPLE_ALAW, SampleFormat::I16, PA_SAMPLE_S16NE},
        {PA_SAMPLE_ULAW, SampleFormat::I16, PA_SAMPLE_S16NE},
    };
    for (const auto& c : cases) {
        auto got = platform::pulse_format_choice(c.in);
        EXPECT_EQ(got.format, c.format) << c.in;
        EXPECT_EQ(got.request, c.request) << c.in;
    }
}

// What the microphone is fed arrives unchanged, in blocks of about 20 ms; the
// 16 kHz path holds back only the resampler's last sample.
TEST_F(PulseTest, SpeechFromThePipeArrivesExactly) {
    auto cap = open({nullptr, std::string("Standaard - ") + test::kTestMicName});
    ASSERT_TRUE(cap.ok()) << cap.error().full();
    const auto& speech = test::speech_16k();
    ASSERT_GT(speech.size(), 16000u);
    std::vector<int16_t> piece(speech.begin(), speech.begin() + 2 * 16000);
    test::PipeFeeder feeder(daemon_->fifo(), piece);
    ASSERT_TRUE(cap->drain_samples(piece.size() - 1)) << cap->samples.size();
    ASSERT_EQ(cap->samples.size(), piece.size() - 1);
    // Each sample goes through the one conversion: x / 32768, then × 32767
    // truncated; nothing is lost, added or reordered.
    std::vector<int16_t> want;
    for (size_t i = 0; i + 1 < piece.size(); ++i) want.push_back(audio::f32_to_i16(piece[i] / 32768.0f));
    EXPECT_EQ(cap->samples, want);
    EXPECT_FALSE(cap->error->load());
}

// A 48 kHz stereo float device: the server hands over float frames, each
// buffer becomes one block of the means of left and right at 16 kHz.
TEST_F(PulseTest, StereoFloat48kSourceIsAveragedAndResampledTo16k) {
    auto fifo = daemon_->load_pipe("morquel_test_stereo", "Stereomicrofoon", "float32le", 48000, 2);
    ASSERT_FALSE(fifo.empty());
    auto cap = open({nullptr, std::string("stereomicrofoon")});
    ASSERT_TRUE(cap.ok()) << cap.error().full();
    // 440 Hz on the left at full scale, the right silent, for one second.
    std::vector<float> frames;
    for (int i = 0; i < 48000; ++i) {
        frames.push_back(static_cast<float>(std::sin(2 * M_PI * 440 * i / 48000.0)));
        frames.push_back(0.0f);
    }
    std::string bytes(reinterpret_cast<const char*>(frames.data()), frames.size() * sizeof(float));
    test::PipeFeeder feeder(fifo, bytes, 7680);  // 20 ms of frames
    // One output sample for every third frame, the last position held back.
    EXPECT_TRUE(cap->drain_samples(15999)) << cap->samples.size();
    EXPECT_NEAR(static_cast<double>(cap->samples.size()), 16000.0, 2.0);
    ASSERT_FALSE(cap->samples.empty());
    for (size_t k = 0; k < cap->samples.size(); ++k) {
        float mean = (frames[2 * 3 * k] + frames[2 * 3 * k + 1]) / 2.0f;
        ASSERT_EQ(cap->samples[k], audio::f32_to_i16(mean)) << k;
    }
}

// "Don't move": the unloaded source fails the stream instead of carrying it
// over to the sink's monitor, and the default then names no microphone.
TEST_F(PulseTest, VanishedSourceFailsTheStreamAndComesBack) {
    auto cap = open({nullptr, std::nullopt});
    ASSERT_TRUE(cap.ok()) << cap.error().full();
    test::PipeFeeder feeder(daemon_->fifo(), test::speech_16k(), true);
    EXPECT_TRUE(cap->drain_samples(1));
    ASSERT_TRUE(daemon_->unload_mic());
    EXPECT_TRUE(test::eventually([&] { return cap->error->load(); }));

    auto again = open({nullptr, std::nullopt});
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().full(), "geen microfoon gevonden");
    // A named microphone that is gone falls back to the default: none either.
    auto named = open({nullptr, std::string(test::kTestMicName)});
    ASSERT_FALSE(named.ok());

    ASSERT_TRUE(daemon_->load_mic());
    auto back = open({nullptr, std::string(test::kTestMicName)});
    ASSERT_TRUE(back.ok()) << back.error().full();
    EXPECT_TRUE(back->drain_samples(1));
}

TEST_F(PulseTest, MutedSourceGivesExactZeros) {
    auto cap = open({nullptr, std::nullopt});
    ASSERT_TRUE(cap.ok());
    test::PipeFeeder feeder(daemon_->fifo(), test::speech_16k(), true);
    ASSERT_TRUE(cap->drain_samples(1));
    daemon_->mute_mic(true);
    // Speech is never silent for a whole second; once such a run came, the
    // mute has taken hold and everything after it must be exact zeros.
    size_t run_end = 0;
    ASSERT_TRUE(cap->drain_until([&] {
        size_t run = 0;
        for (size_t i = 0; i < cap->samples.size(); ++i) {
            run = cap->samples[i] == 0 ? run + 1 : 0;
            if (run == 16000) {
                run_end = i + 1;
                return true;
            }
        }
        return false;
    }));
    ASSERT_TRUE(cap->drain_samples(run_end + 6400));
    EXPECT_TRUE(std::all_of(cap->samples.begin() + static_cast<std::ptrdiff_t>(run_end), cap->samples.end(),
                            [](int16_t s) { return s == 0; }));
}

TEST_F(PulseTest, SystemTrackIsRefusedWithoutTouchingADevice) {
    audio::DeviceSource src{nullptr, std::nullopt, audio::kTargetRate, true};
    auto [tx, rx] = audio::make_block_channel();
    auto r = audio::choose_input_device(src, std::move(tx), std::make_shared<std::atomic<bool>>(false));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full(), audio::kSystemAudioRefusal);
}

TEST_F(PulseTest, UnknownNameUsesTheDefaultMicrophone) {
    auto cap = open({nullptr, std::string("Studio - Bestaat Niet")});
    ASSERT_TRUE(cap.ok()) << cap.error().full();
    test::PipeFeeder feeder(daemon_->fifo(), test::speech_16k(), true);
    EXPECT_TRUE(cap->drain_samples(1));
}

// A server that hangs with its sockets open (stopped by a signal): starting a
// stream on it gives up with a clear text instead of waiting for ever, and the
// stream can still be released.
TEST_F(PulseTest, AHungServerEndsTheWaitWithAnError) {
    auto list = host_->input_devices();
    ASSERT_TRUE(list.ok()) << list.error().full();
    auto dev = audio::find_device(*list, audio::lower_unicode(test::kTestMicName));
    ASSERT_TRUE(dev);
    auto cfg = host_->default_input_config(*dev);
    ASSERT_TRUE(cfg.ok());
    auto stream = host_->build_input_stream(
        *dev, *cfg, [](const void*, size_t, platform::CaptureTime) {}, [](const std::string&) {});
    ASSERT_TRUE(stream.ok()) << stream.error().full();
    daemon_->freeze(true);
    auto started = (*stream)->start();
    auto again = host_->input_devices();
    stream->reset();
    daemon_->freeze(false);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().full(), "opnamestream starten: de audioserver antwoordt niet binnen 5 s");
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().full().rfind("verbinding met de audioserver: ", 0), 0u) << again.error().full();
}

TEST(PulseNoServer, ConnectionFailureIsAnError) {
    ::setenv("PULSE_SERVER", "unix:/nonexistent/morquel-no-server", 1);
    auto host = platform::make_pulse_audio_host();
    auto list = host->input_devices();
    ASSERT_FALSE(list.ok());
    EXPECT_EQ(list.error().full().rfind("verbinding met de audioserver: ", 0), 0u) << list.error().full();
    auto def = host->default_input_device();
    EXPECT_FALSE(def.ok());
}

}  // namespace
}  // namespace morquel
