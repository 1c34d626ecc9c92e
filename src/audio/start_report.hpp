#pragma once
// The one-shot report from a track's writer to the start task: the track
// started, or it could not and why.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio/writer_clock.hpp"

namespace morquel::audio {

// The one-shot start report from a writer to the start task.
struct StartReportState {
    std::mutex m;
    std::condition_variable cv;
    bool answered = false;
    bool closed = false;  // the writer dropped its end without answering
    std::optional<std::string> failure;
};

class StartReportSender {
public:
    explicit StartReportSender(std::shared_ptr<StartReportState> s) : s_(std::move(s)) {}
    StartReportSender(StartReportSender&& o) noexcept = default;
    StartReportSender& operator=(StartReportSender&&) noexcept = default;
    ~StartReportSender();
    void success();
    void failure(std::string text);
    bool sent() const { return sent_; }

private:
    void send(std::optional<std::string> failure);
    std::shared_ptr<StartReportState> s_;
    bool sent_ = false;
};

struct StartAnswer {
    enum class Kind { Success, Failure, NoAnswer } kind;
    std::string failure;  // for Failure
};
StartAnswer wait_start_report(StartReportState& s, TimePoint deadline);

}  // namespace morquel::audio
