#include "audio/track_writer.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <regex>

#include "audio/wav.hpp"
#include "lib/base/log.hpp"
#include "support/audio_fixtures.hpp"
#include "support/decimal_comma_locale.hpp"
#include "support/fake_audio.hpp"
#include "support/temp_dir.hpp"

namespace morquel::audio {
namespace {

using namespace std::chrono_literals;
using test::AudioTempDir;
using test::FakeAudioWorld;

struct Harness {
    AudioTempDir dir;
    FakeAudioWorld world;
    SharedFlag stop = make_flag();
    SharedFlag paused = make_flag();
    std::shared_ptr<TrackFlags> flags = std::make_shared<TrackFlags>();
    std::shared_ptr<StartReportState> report = std::make_shared<StartReportState>();
    bool supervised = true;
    bool is_system = false;

    std::filesystem::path path() const { return dir / "mic.wav"; }

    // Runs the writer on this thread until the stop event fires.
    Result<std::filesystem::path> run(Duration stop_at) {
        world.at(stop_at, [this] { stop->store(true); });
        TrackConfig cfg{"mic", "mic.wav", world.factory(), kTargetRate, supervised, is_system};
        WriterInputs in{std::move(cfg), path(), stop,
                        paused,         flags,  std::shared_ptr<WriterClock>(&world, [](WriterClock*) {})};
        return run_track_writer(std::move(in), StartReportSender(report));
    }
    std::vector<int16_t> samples() const {
        auto bytes = test::slurp(path());
        auto info = wav::parse_wav(bytes);
        EXPECT_TRUE(info.ok());
        if (!info.ok()) return {};
        EXPECT_EQ(info->data_declared, info->data_available);  // header is final
        return wav::read_i16_samples(bytes, *info);
    }
    // Records a flag at a moment of the time line.
    std::shared_ptr<bool> probe(Duration at, std::atomic<bool> TrackFlags::*flag) {
        auto seen = std::make_shared<bool>(false);
        world.at(at, [this, seen, flag] { *seen = ((*flags).*flag).load(); });
        return seen;
    }
};

size_t count_zeros(const std::vector<int16_t>& s) {
    return static_cast<size_t>(std::count(s.begin(), s.end(), int16_t{0}));
}

TEST(TrackWriter, SteadyFeedIsWrittenExactlyWithoutSilence) {
    Harness h;
    auto r = h.run(10s);
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ(*r, h.path());
    auto s = h.samples();
    EXPECT_EQ(s, h.world.fed);
    EXPECT_EQ(count_zeros(s), 0u);
    EXPECT_NEAR(static_cast<double>(s.size()), 10.0 * 16000, 320);
    EXPECT_EQ(wait_start_report(*h.report, Clock::now()).kind, StartAnswer::Kind::Success);
    EXPECT_FALSE(h.flags->ever_lost);
}

// A source gone for 8 s: the gap is filled with silence from the last block
// before the loss to the first block after it, `lost` rises 2 s after the loss
// is seen, and the attempts back off 1, 1, 2, 4, 5 s.
TEST(TrackWriter, OutageIsFilledWithSilenceAndRebuiltWithBackOff) {
    Harness h;
    h.world.present = [](Duration t) { return t < 5s || t >= 13s; };
    auto lost_early = h.probe(6500ms, &TrackFlags::lost);
    auto lost_late = h.probe(7300ms, &TrackFlags::lost);
    auto lost_after = h.probe(16s, &TrackFlags::lost);
    auto r = h.run(20s);
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_FALSE(*lost_early);
    EXPECT_TRUE(*lost_late);
    EXPECT_FALSE(*lost_after);
    EXPECT_TRUE(h.flags->ever_lost);

    const auto& a = h.world.open_attempts;
    ASSERT_GE(a.size(), 5u);
    // first open, then at loss + 1, 2, 4, 8 (fail) and 13 s (back).
    std::vector<double> want = {6.0, 7.0, 9.0, 13.0};
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(std::chrono::duration<double>(a[i + 1]).count(), want[i], 0.25) << i;
    EXPECT_EQ(a.size(), 5u);  // the attempt at 13 s succeeds

    auto s = h.samples();
    // The track runs on the recording's time line: all 20 s are there, within
    // the 100 ms slack and one block.
    EXPECT_NEAR(static_cast<double>(s.size()), 20.0 * 16000, 0.1 * 16000 + 320);
    // The gap is silence of about 8 s plus the time until detection.
    auto zeros = count_zeros(s);
    EXPECT_GT(zeros, static_cast<size_t>(7.9 * 16000));
    EXPECT_LT(zeros, static_cast<size_t>(8.4 * 16000));
    // Every fed sample is there, in order, around the silence.
    std::vector<int16_t> audio;
    for (auto v : s)
        if (v != 0) audio.push_back(v);
    EXPECT_EQ(audio, h.world.fed);
}

// On a Dutch desktop (GTK set the user's locale) the recovery line still
// writes its seconds with a point.
TEST(TrackWriter, RecoveryLineWritesItsSecondsWithAPointUnderADutchLocale) {
    test::DecimalCommaLocale dutch;
    if (!dutch.active()) GTEST_SKIP() << "geen locale met een decimale komma op deze machine";
    test::TempDir logs;
    log::open(logs.path(), "writer");
    Harness h;
    h.world.present = [](Duration t) { return t < 5s || t >= 13s; };
    auto r = h.run(15s);
    log::flush();
    auto text = test::read_text(logs / "writer.log");
    log::close();
    ASSERT_TRUE(r.ok()) << r.error().full();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex("spoor mic hersteld na ([0-9,.]+) s"))) << text;
    EXPECT_TRUE(std::regex_match(m[1].str(), std::regex("[0-9]+\\.[0-9]"))) << m[1];
}

TEST(TrackWriter, QuickReturnRebuildsWithoutRaisingLost) {
    Harness h;
    h.world.present = [](Duration t) { return t < 3s || t >= 3500ms; };
    auto lost_mid = h.probe(5s, &TrackFlags::lost);
    auto r = h.run(8s);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(*lost_mid);
    EXPECT_FALSE(h.flags->lost);
    EXPECT_TRUE(h.flags->ever_lost);  // one loss is on the record all the same
    EXPECT_EQ(h.world.open_attempts.size(), 2u);
}

TEST(TrackWriter, PauseIsCutOutOfTheTrack) {
    Harness h;
    h.world.at(3s, [&] { h.paused->store(true); });
    h.world.at(33s, [&] { h.paused->store(false); });
    auto r = h.run(36s);
    ASSERT_TRUE(r.ok());
    auto s = h.samples();
    EXPECT_EQ(count_zeros(s), 0u);  // no silence stands for the pause
    EXPECT_NEAR(static_cast<double>(s.size()), 6.0 * 16000, 0.2 * 16000);
    EXPECT_FALSE(h.flags->ever_lost);  // no five-second check during the pause
}

TEST(TrackWriter, StopWhilePausedDropsQueuedBlocksAndAddsNoPadding) {
    Harness h;
    h.is_system = true;  // a wall clock would pad if the pause were not respected
    h.supervised = false;
    h.world.at(2s, [&] { h.paused->store(true); });
    auto r = h.run(10s);
    ASSERT_TRUE(r.ok());
    auto s = h.samples();
    EXPECT_EQ(count_zeros(s), 0u);
    EXPECT_NEAR(static_cast<double>(s.size()), 2.0 * 16000, 0.2 * 16000);
}

TEST(TrackWriter, AllZeroMicrophoneRaisesSilentAfterThreeSeconds) {
    Harness h;
    h.world.produce = [](Duration t) -> std::optional<Block> {
        if (t >= 2s && t < 8s) return Block(320, 0);
        return test::ramp_block(t);
    };
    auto at4 = h.probe(4500ms, &TrackFlags::silent);
    auto at6 = h.probe(5500ms, &TrackFlags::silent);
    auto at9 = h.probe(9s, &TrackFlags::silent);
    auto r = h.run(10s);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(*at4);
    EXPECT_TRUE(*at6);
    EXPECT_FALSE(*at9);
    EXPECT_FALSE(h.flags->ever_lost);
}

TEST(TrackWriter, SystemTrackWithoutAudioFollowsTheWallClock) {
    Harness h;
    h.is_system = true;
    h.supervised = false;
    h.world.produce = [](Duration) -> std::optional<Block> { return std::nullopt; };
    auto r = h.run(5s);
    ASSERT_TRUE(r.ok());
    auto s = h.samples();
    EXPECT_EQ(count_zeros(s), s.size());
    EXPECT_NEAR(static_cast<double>(s.size()), 5.0 * 16000, 0.11 * 16000);
    // A non-supervised track reports its start as soon as its source opened.
    EXPECT_EQ(wait_start_report(*h.report, Clock::now()).kind, StartAnswer::Kind::Success);
}

TEST(TrackWriter, MicrophoneThatNeverDeliversIsNotDeclaredLost) {
    Harness h;
    h.world.produce = [](Duration) -> std::optional<Block> { return std::nullopt; };
    auto r = h.run(12s);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(h.flags->ever_lost);
    EXPECT_EQ(h.world.open_attempts.size(), 1u);
    EXPECT_EQ(wait_start_report(*h.report, Clock::now()).kind, StartAnswer::Kind::NoAnswer);
}

TEST(TrackWriter, MicrophoneThatFallsQuietIsRebuilt) {
    Harness h;
    h.world.produce = [](Duration t) -> std::optional<Block> {
        if (t >= 2s && t < 9s) return std::nullopt;
        return test::ramp_block(t);
    };
    auto r = h.run(12s);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(h.flags->ever_lost);
    ASSERT_GE(h.world.open_attempts.size(), 2u);
    // Seen after 5 s without a block, rebuilt one second later.
    EXPECT_NEAR(std::chrono::duration<double>(h.world.open_attempts[1]).count(), 8.0, 0.2);
}

TEST(TrackWriter, FailedStartRemovesItsHeaderOnlyFile) {
    Harness h;
    h.world.open_failure = "geen microfoon gevonden";
    auto r = h.run(1s);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full(), "geen microfoon gevonden");
    auto answer = wait_start_report(*h.report, Clock::now());
    EXPECT_EQ(answer.kind, StartAnswer::Kind::Failure);
    EXPECT_EQ(answer.failure, "geen microfoon gevonden");
    EXPECT_FALSE(std::filesystem::exists(h.path()));
    EXPECT_FALSE(h.flags->ever_lost);
}

TEST(TrackWriter, UncreatableFileIsAStartFailureWithThePath) {
    Harness h;
    std::filesystem::create_directory(h.path());  // a folder where the file should be
    auto r = h.run(1s);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().outer(), "WAV maken: " + h.path().string());
    EXPECT_EQ(wait_start_report(*h.report, Clock::now()).failure, r.error().full());
    EXPECT_TRUE(h.world.open_attempts.empty());
}

TEST(TrackWriter, HeaderIsRewrittenEveryTenSeconds) {
    Harness h;
    auto announced = std::make_shared<uint32_t>(0);
    h.world.at(10500ms, [&, announced] {
        auto b = test::slurp(h.path());
        std::memcpy(announced.get(), b.data() + 40, 4);
    });
    auto r = h.run(11s);
    ASSERT_TRUE(r.ok());
    EXPECT_NEAR(static_cast<double>(*announced), 10.0 * 32000, 0.15 * 32000);
}

// A writer that cannot write any more (a full disk) ends with its error and
// says so, so the user is told instead of the clock running on; its source
// was fine, so the track is not marked lost (that would blame the headset).
TEST(TrackWriter, WriteFailureMidRecordingIsReportedAsSuchNotAsALostSource) {
    Harness h;
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 200 * 1024;  // about 6 s of audio
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto r = h.run(30s);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().outer(), "WAV-sample schrijven");
    EXPECT_TRUE(h.flags->write_failed);
    EXPECT_FALSE(h.flags->lost);
    EXPECT_FALSE(h.flags->ever_lost);
    // What reached the disk is a valid WAV whose header announces no more than is there.
    auto bytes = test::slurp(h.path());
    auto info = wav::parse_wav(bytes);
    ASSERT_TRUE(info.ok());
    EXPECT_LE(info->data_declared, info->data_available);
    EXPECT_GT(info->data_available, 100u * 1024);
}

TEST(SilenceGap, LagUpTo100msIsLetBeBeyondItTheClockIsMetExactly) {
    TimePoint base(std::chrono::hours(1));
    struct Case {
        uint64_t written;
        Duration elapsed;
        uint64_t n;
        uint64_t gap;
        uint64_t written_after;
    };
    const Case cases[] = {
        {0, 0ms, 320, 0, 0},         {16000, 1s, 320, 0, 16000},  // on time
        {14400, 1s, 0, 0, 14400},                                 // exactly 100 ms behind: let be
        {14399, 1s, 0, 1601, 16000},                              // one sample more: padded to the clock
        {0, 2s, 320, 31680, 31680},                               // the block completes the clock
        {50000, 1s, 320, 0, 50000},                               // ahead of the clock
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("geschreven " + std::to_string(c.written));
        SampleClock clk{base, c.written, 16000};
        EXPECT_EQ(silence_gap(clk, base + c.elapsed, c.n), c.gap);
        EXPECT_EQ(clk.written, c.written_after);
    }
    SampleClock before{base, 0, 16000};
    EXPECT_EQ(silence_gap(before, base - 1s, 0), 0u);  // now before base
}

}  // namespace
}  // namespace morquel::audio
