/*
 * Carries one answer from a track's writer to the waiting start task through a shared,
 * mutex-guarded state; the first answer stands, and destroying the sender wakes the waiter before
 * its deadline.
 */
#include "audio/start_report.hpp"

namespace morquel::audio {

StartReportSender::~StartReportSender() {
    // A moved-from sender has no state left to close.
    if (!s_) return;
    {
        std::lock_guard g(s_->m);
        s_->closed = true;
    }
    s_->cv.notify_all();
}

void StartReportSender::send(std::optional<std::string> failure) {
    if (sent_ || !s_) return;
    sent_ = true;
    {
        std::lock_guard g(s_->m);
        if (s_->answered) return;
        s_->answered = true;
        s_->failure = std::move(failure);
    }
    s_->cv.notify_all();
}
void StartReportSender::success() { send(std::nullopt); }
void StartReportSender::failure(std::string text) { send(std::move(text)); }

StartAnswer wait_start_report(StartReportState& s, TimePoint deadline) {
    std::unique_lock lk(s.m);
    s.cv.wait_until(lk, deadline, [&] { return s.answered || s.closed; });
    // `closed` is also set after a normal answer, so `answered` is checked first.
    if (!s.answered) return {StartAnswer::Kind::NoAnswer, {}};
    if (s.failure) return {StartAnswer::Kind::Failure, *s.failure};
    return {StartAnswer::Kind::Success, {}};
}

}  // namespace morquel::audio
