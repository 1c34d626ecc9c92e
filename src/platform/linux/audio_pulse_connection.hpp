#pragma once
// One connection to the audio server: a threaded main loop with its own
// context. Each query and each stream has its own, so a failing server
// connection takes down only the source that used it.
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/rtclock.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "lib/base/error.hpp"

namespace morquel::platform::pulse {

inline constexpr auto kConnectTimeout = std::chrono::seconds(5);
// A server that stops answering must not hold a track writer (and the stop
// that joins it): every wait for it ends after this long.
inline constexpr pa_usec_t kAnswerTimeoutUsec = 5 * PA_USEC_PER_SEC;
inline constexpr const char* kNoAnswerText = "de audioserver antwoordt niet binnen 5 s";
inline constexpr const char* kAppName = "Morquel";

inline std::string pa_text(int err) { return pa_strerror(err); }

// A threaded main loop with one connected context. All pulse calls on the
// context happen with the loop locked.
class PulseConnection {
public:
    // `thread_name` names the loop's thread (what a profile of the process
    // shows); null keeps libpulse's own name.
    static Result<std::unique_ptr<PulseConnection>> open(const char* thread_name = nullptr) {
        auto c = std::unique_ptr<PulseConnection>(new PulseConnection());
        c->loop_ = pa_threaded_mainloop_new();
        if (!c->loop_) return Error("audioserver: main loop maken mislukt");
        c->ctx_ = pa_context_new(pa_threaded_mainloop_get_api(c->loop_), kAppName);
        if (!c->ctx_) return Error("audioserver: context maken mislukt");
        pa_context_set_state_callback(c->ctx_, &PulseConnection::on_state, c.get());
        if (thread_name) pa_threaded_mainloop_set_name(c->loop_, thread_name);
        if (pa_threaded_mainloop_start(c->loop_) < 0) return Error("audioserver: main loop starten mislukt");
        c->started_ = true;
        Lock lock(c->loop_);
        if (pa_context_connect(c->ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return Error("verbinding met de audioserver: " + pa_text(pa_context_errno(c->ctx_)));
        auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
        for (;;) {
            auto st = pa_context_get_state(c->ctx_);
            if (st == PA_CONTEXT_READY) break;
            if (!PA_CONTEXT_IS_GOOD(st))
                return Error("verbinding met de audioserver: " + pa_text(pa_context_errno(c->ctx_)));
            if (std::chrono::steady_clock::now() >= deadline)
                return Error("verbinding met de audioserver: geen antwoord binnen 5 s");
            // The state callback signals; the timed re-check guards a server
            // that accepts the socket but never answers.
            pa_threaded_mainloop_unlock(c->loop_);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            pa_threaded_mainloop_lock(c->loop_);
        }
        return c;
    }

    ~PulseConnection() {
        if (loop_ && started_) {
            pa_threaded_mainloop_lock(loop_);
            if (ctx_) {
                pa_context_set_state_callback(ctx_, nullptr, nullptr);
                pa_context_disconnect(ctx_);
            }
            pa_threaded_mainloop_unlock(loop_);
            pa_threaded_mainloop_stop(loop_);
        }
        if (ctx_) pa_context_unref(ctx_);
        if (loop_) pa_threaded_mainloop_free(loop_);
    }

    struct Lock {
        explicit Lock(pa_threaded_mainloop* l) : l_(l) { pa_threaded_mainloop_lock(l_); }
        ~Lock() { pa_threaded_mainloop_unlock(l_); }
        pa_threaded_mainloop* l_;
    };

    pa_threaded_mainloop* loop() { return loop_; }
    pa_context* ctx() { return ctx_; }

    // The moment a wait that starts now gives up.
    static pa_usec_t deadline() { return pa_rtclock_now() + kAnswerTimeoutUsec; }

    // One wait for a signal of the loop (loop locked); false once `until` has
    // passed. A timer on the loop signals then, so a silent server cannot
    // keep the caller waiting.
    bool wait_signal(pa_usec_t until) {
        if (pa_rtclock_now() >= until) return false;
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
        pa_time_event* timer = pa_context_rttime_new(
            ctx_, until,
            [](pa_mainloop_api*, pa_time_event*, const timeval*, void* loop) {
                pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
            },
            loop_);
        pa_threaded_mainloop_wait(loop_);
        if (timer) api->time_free(timer);
        return true;
    }

    // Waits (loop locked) until the operation is done, the context fails or
    // the server has not answered in time.
    Status wait(pa_operation* op, const char* what) {
        if (!op) return Error(std::string(what) + ": " + pa_text(pa_context_errno(ctx_)));
        const auto until = deadline();
        bool in_time = true;
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING && PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx_)))
            if (!(in_time = wait_signal(until))) break;
        if (!in_time) pa_operation_cancel(op);
        bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
        pa_operation_unref(op);
        if (!in_time) return Error(std::string(what) + ": " + kNoAnswerText);
        if (!done) return Error(std::string(what) + ": " + pa_text(pa_context_errno(ctx_)));
        return {};
    }

    // Called on the loop's thread whenever the context changes state; a stream
    // watching this context learns of a dead server here. Set and cleared only
    // with the loop locked.
    std::function<void(const std::string&)> on_failure;

private:
    PulseConnection() = default;
    static void on_state(pa_context* c, void* self_) {
        auto* self = static_cast<PulseConnection*>(self_);
        auto st = pa_context_get_state(c);
        if (!PA_CONTEXT_IS_GOOD(st) && self->on_failure)
            self->on_failure("verbinding met de audioserver verbroken: " + pa_text(pa_context_errno(c)));
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* ctx_ = nullptr;
    bool started_ = false;
};

}  // namespace morquel::platform::pulse
