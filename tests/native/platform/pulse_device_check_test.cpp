// The check that keeps anything but a sink's monitor off the system track,
// driven through the orders in which the server's answers can arrive. A real
// server cannot be made to move a stream that is connected unmovable, so the
// orders are played here as the stream's callbacks would meet them.
#include "platform/linux/audio_pulse_check.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace morquel::platform::pulse {

// How a failure names a verdict.
void PrintTo(DeviceCheck::Verdict v, std::ostream* os);
void PrintTo(DeviceCheck::Verdict v, std::ostream* os) {
    using V = DeviceCheck::Verdict;
    *os << (v == V::Stale ? "Stale" : v == V::Monitor ? "Monitor" : "NotMonitor");
}

namespace {

using Verdict = DeviceCheck::Verdict;

constexpr uint32_t kMonitor = 7, kMicrophone = 3, kOtherMonitor = 9;
const SourceAnswer kMonitorAnswer{kMonitor, true, "morquel_null.monitor"};
const SourceAnswer kMicrophoneAnswer{kMicrophone, false, "morquel_mic"};
const SourceAnswer kOtherMonitorAnswer{kOtherMonitor, true, "headset.monitor"};

// One thing the stream's callbacks meet: a check begun (the stream got ready
// or was moved), one source of a check's answer, or its end.
struct Step {
    enum Kind { Begin, Answer, Finish } kind;
    int check = 0;  // which check, counted from 1 in the order begun
    SourceAnswer answer{};
    uint32_t now_on = 0;               // the stream's device as the answer arrives
    std::optional<Verdict> verdict{};  // for Finish: what the stream must do
    bool feeds = false;                // after this step, may the stream feed the track?
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    const char* monitor;  // the name taken, once fed
};

// A check begun, answered and finished about the device the stream is on.
const std::vector<Case> kCases = {
    {"a monitor is taken",
     {{Step::Begin},
      {Step::Answer, 1, kMonitorAnswer, kMonitor, {}, true},
      {Step::Finish, 1, {}, 0, Verdict::Monitor, true}},
     "morquel_null.monitor"},
    {"a microphone is refused",
     {{Step::Begin},
      {Step::Answer, 1, kMicrophoneAnswer, kMicrophone},
      {Step::Finish, 1, {}, 0, Verdict::NotMonitor, false}},
     ""},
    // Moved to the microphone while the first question was out: the answer
    // about the monitor it left says nothing of where it is now.
    {"moved to a microphone before the first answer",
     {{Step::Begin},
      {Step::Begin},
      {Step::Answer, 1, kMonitorAnswer, kMicrophone},
      {Step::Finish, 1, {}, 0, Verdict::Stale, false},
      {Step::Answer, 2, kMicrophoneAnswer, kMicrophone},
      {Step::Finish, 2, {}, 0, Verdict::NotMonitor, false}},
     ""},
    // The server answered about the monitor, then moved the stream before
    // the answer arrived (the move's notice comes after it).
    {"moved on while the answer was under way",
     {{Step::Begin},
      {Step::Answer, 1, kMonitorAnswer, kMicrophone},
      {Step::Finish, 1, {}, 0, Verdict::NotMonitor, false}},
     ""},
    // Back from the microphone to a monitor: the refusal of the older
    // question does not drop the stream that now records a monitor.
    {"moved to a monitor before the first answer",
     {{Step::Begin},
      {Step::Begin},
      {Step::Answer, 1, kMicrophoneAnswer, kOtherMonitor},
      {Step::Finish, 1, {}, 0, Verdict::Stale, false},
      {Step::Answer, 2, kOtherMonitorAnswer, kOtherMonitor, {}, true},
      {Step::Finish, 2, {}, 0, Verdict::Monitor, true}},
     "headset.monitor"},
    // A monitor that fed the track is moved to the microphone: it stops
    // feeding at the move, not when the answer comes.
    {"a verified monitor moved to a microphone",
     {{Step::Begin},
      {Step::Answer, 1, kMonitorAnswer, kMonitor, {}, true},
      {Step::Finish, 1, {}, 0, Verdict::Monitor, true},
      {Step::Begin},
      {Step::Answer, 2, kMicrophoneAnswer, kMicrophone},
      {Step::Finish, 2, {}, 0, Verdict::NotMonitor, false}},
     "morquel_null.monitor"},
    // The server found nothing (the device went): no answer, only the end.
    {"no source answered", {{Step::Begin}, {Step::Finish, 1, {}, 0, Verdict::NotMonitor, false}}, ""},
};

TEST(PulseDeviceCheck, OnlyTheAnswerAboutWhereTheStreamIsNowCounts) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        DeviceCheck check;
        std::vector<uint64_t> begun;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i + 1));
            const Step& s = c.steps[i];
            switch (s.kind) {
                case Step::Begin: begun.push_back(check.begin()); break;
                case Step::Answer: check.answer(begun.at(size_t(s.check - 1)), s.answer, s.now_on); break;
                case Step::Finish: EXPECT_EQ(check.finish(begun.at(size_t(s.check - 1))), *s.verdict); break;
            }
            EXPECT_EQ(check.verified(), s.feeds);
        }
        if (check.verified()) {
            EXPECT_EQ(check.monitor(), c.monitor);
        }
    }
}

}  // namespace
}  // namespace morquel::platform::pulse
