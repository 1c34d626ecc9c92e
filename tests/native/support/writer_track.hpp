#pragma once
// One track's writer on a simulated audio world of its own, on a time line it
// may share with the recording's other track: for the tests that place both
// tracks of a recording on one time line.
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/track_writer.hpp"
#include "support/audio_fixtures.hpp"
#include "support/fake_audio.hpp"

namespace morquel::test {

struct WriterTrack {
    AudioTempDir dir;
    FakeAudioWorld world;
    audio::SharedFlag stop = audio::make_flag();
    audio::SharedFlag paused = audio::make_flag();
    std::shared_ptr<audio::TrackFlags> flags = std::make_shared<audio::TrackFlags>();
    std::shared_ptr<audio::StartReportState> report = std::make_shared<audio::StartReportState>();

    // Runs the writer from the world's present moment (its source opens then)
    // until `stop` is set, as the microphone's track or, with `is_system`, the
    // computer sound's; the samples it wrote (none when the writer failed).
    std::vector<int16_t> record(bool is_system, std::shared_ptr<audio::RecordingTimeline> timeline);
};

}  // namespace morquel::test
