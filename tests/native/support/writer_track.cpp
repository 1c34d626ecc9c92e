/*
 * Runs one track's writer to its end against the simulated world, then reads the written samples
 * back through the writer's result.
 */
#include "support/writer_track.hpp"

#include <gtest/gtest.h>

#include <string>

namespace morquel::test {

std::vector<int16_t> WriterTrack::record(bool is_system, std::shared_ptr<audio::RecordingTimeline> timeline) {
    const std::string name = is_system ? "system" : "mic";
    audio::TrackConfig cfg{name, name + ".wav", world.factory(), audio::kTargetRate, !is_system, is_system};
    // The clock pointer gets an empty deleter because world belongs to this struct and must not be
    // freed by the writer; the name "mic" gives the file mic.wav in dir.
    audio::WriterInputs in{std::move(cfg),
                           dir / (name + ".wav"),
                           stop,
                           paused,
                           flags,
                           std::shared_ptr<audio::WriterClock>(&world, [](audio::WriterClock*) {}),
                           std::move(timeline)};
    auto r = audio::run_track_writer(std::move(in), audio::StartReportSender(report));
    EXPECT_TRUE(r.ok()) << r.error().full();
    if (!r.ok()) return {};
    return read_track_samples(*r);
}

}  // namespace morquel::test
