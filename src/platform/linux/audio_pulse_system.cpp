// The computer's own sound on libpulse: the monitor of whatever the default
// output is right now, followed when it changes.
//
// The server is never asked for "@DEFAULT_MONITOR@": PulseAudio resolves that
// name once at connect, and pipewire-pulse before 0.3.72 passes it on as a
// literal, after which the session manager links the stream to the default
// source, the microphone. We ask for the default sink, take its monitor and
// check that it is one before we connect, and again whenever the server moves
// a stream of ours.
//
// pipewire-pulse (0.3.65, as Debian 12 ships it) can leave one connection's
// idea of the default output behind for good: its server info keeps naming
// the old sink and no change event comes, while every new connection names
// the new one. On that server the default is asked of a fresh connection, at
// each event and every few seconds besides.
#include <pulse/introspect.h>
#include <pulse/stream.h>
#include <pulse/subscribe.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "lib/base/runtime.hpp"
#include "platform/linux/audio_pulse.hpp"
#include "platform/linux/audio_pulse_check.hpp"
#include "platform/linux/audio_pulse_connection.hpp"

namespace morquel::platform {
namespace {

using pulse::kNoAnswerText;
using pulse::pa_text;
using pulse::PulseConnection;

// After a monitor went away (its sink unplugged) or could not be found, the
// next look at the server comes this soon, then twice as late, up to the cap.
constexpr pa_usec_t kRetryFirstUsec = 200 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kRetryMaxUsec = 2 * PA_USEC_PER_SEC;
// How often a fresh connection is asked for the default output on a server
// that may not tell ours.
constexpr auto kFreshLookEvery = std::chrono::seconds(2);

// The default output as a new connection to the server sees it.
std::optional<std::string> fresh_default_sink() {
    auto conn = PulseConnection::open();
    if (!conn.ok()) return std::nullopt;
    struct Asked {
        pa_threaded_mainloop* loop;
        std::optional<std::string> name;
    } asked{(*conn)->loop(), std::nullopt};
    {
        PulseConnection::Lock lock(asked.loop);
        auto got = (*conn)->wait(pa_context_get_server_info((*conn)->ctx(),
                                                            [](pa_context*, const pa_server_info* info, void* ud) {
                                                                auto* a = static_cast<Asked*>(ud);
                                                                if (info && info->default_sink_name)
                                                                    a->name = info->default_sink_name;
                                                                pa_threaded_mainloop_signal(a->loop, 0);
                                                            },
                                                            &asked),
                                 "serverinformatie opvragen");
        if (!got.ok()) return std::nullopt;
    }
    return asked.name;
}

class PulseSystemStream;

// One record stream on one monitor. Kept until the whole stream goes (a
// callback of the server may still name it after it was dropped).
struct Leg {
    PulseSystemStream* owner = nullptr;
    pa_stream* stream = nullptr;
    std::string monitor;
    pulse::DeviceCheck check;  // verified: the server confirmed it records a sink's monitor
    bool dead = false;
    CaptureClock clock{1};  // when each fragment of this stream was captured
};

// One question to the server about the device a leg is on.
struct CheckAsked {
    Leg* leg = nullptr;
    uint64_t check = 0;
};

class PulseSystemStream final : public InputStream {
public:
    PulseSystemStream(std::unique_ptr<PulseConnection> conn, uint32_t rate, DataCallback on_data,
                      ErrorCallback on_error)
        : conn_(std::move(conn)), on_data_(std::move(on_data)), on_error_(std::move(on_error)) {
        spec_.format = PA_SAMPLE_S16NE;
        spec_.rate = rate;
        spec_.channels = 1;
        PulseConnection::Lock lock(conn_->loop());
        conn_->on_failure = [this](const std::string& text) { report(text); };
    }

    Status start() override {
        if (!pa_sample_spec_valid(&spec_)) return Error("ongeldige bronconfiguratie");
        PulseConnection::Lock lock(conn_->loop());
        pa_context_set_subscribe_callback(conn_->ctx(), &PulseSystemStream::on_event, this);
        auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK);
        if (auto* op = pa_context_subscribe(conn_->ctx(), mask, nullptr, nullptr)) pa_operation_unref(op);
        starting_ = true;
        resolve();
        const auto until = PulseConnection::deadline();
        while (!current_ && !start_failure_) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(conn_->ctx())))
                return Error("verbinding met de audioserver verbroken: " + pa_text(pa_context_errno(conn_->ctx())));
            if (!conn_->wait_signal(until)) {
                starting_ = false;
                return Error(std::string("monitorbron openen: ") + kNoAnswerText);
            }
        }
        starting_ = false;
        if (start_failure_) return Error(*start_failure_);
        if (on_pipewire_) {
            fresh_default_ = looked_default_;
            try {
                watch_ = std::thread([this] { watch_default(); });
                watching_ = true;
            } catch (const std::system_error&) {
                // Without it the track follows what this connection is told.
            }
        }
        return {};
    }

    ~PulseSystemStream() override {
        if (watch_.joinable()) {
            {
                PulseConnection::Lock lock(conn_->loop());
                watching_ = false;  // from now on the loop looks by itself
            }
            {
                std::lock_guard g(watch_m_);
                watch_stop_ = true;
            }
            watch_cv_.notify_all();
            watch_.join();  // outside the loop's lock, which it may be waiting for
        }
        {
            PulseConnection::Lock lock(conn_->loop());
            closing_ = true;
            conn_->on_failure = nullptr;
            pa_context_set_subscribe_callback(conn_->ctx(), nullptr, nullptr);
            if (retry_) {
                pa_threaded_mainloop_get_api(conn_->loop())->time_free(retry_);
                retry_ = nullptr;
            }
            for (auto& leg : legs_) drop(leg.get());
        }
        conn_.reset();  // stops the loop thread, then frees the context
    }

private:
    // --- finding the monitor: server info -> default sink -> its monitor ---

    void resolve() {
        if (closing_) return;
        if (resolving_) {
            resolve_again_ = true;  // a change came in while we asked
            return;
        }
        resolving_ = true;
        auto* op = pa_context_get_server_info(conn_->ctx(), &PulseSystemStream::on_server, this);
        if (!op) return resolve_failed("serverinformatie opvragen: " + pa_text(pa_context_errno(conn_->ctx())));
        pa_operation_unref(op);
    }

    static void on_server(pa_context* c, const pa_server_info* info, void* ud) {
        auto* self = static_cast<PulseSystemStream*>(ud);
        if (self->closing_) return;
        if (!info) return self->resolve_failed("serverinformatie opvragen: " + pa_text(pa_context_errno(c)));
        if (info->server_name && std::string_view(info->server_name).find("PipeWire") != std::string_view::npos)
            self->on_pipewire_ = true;
        // What a fresh connection said last is newer than what this one knows.
        const char* name = self->fresh_default_ ? self->fresh_default_->c_str() : info->default_sink_name;
        if (!name || !*name) return self->resolve_failed("de audioserver heeft geen standaarduitgang");
        self->looked_default_ = name;
        self->sink_found_ = false;
        auto* op = pa_context_get_sink_info_by_name(c, name, &PulseSystemStream::on_sink, self);
        if (!op) return self->resolve_failed("standaarduitgang opvragen: " + pa_text(pa_context_errno(c)));
        pa_operation_unref(op);
    }

    static void on_sink(pa_context* c, const pa_sink_info* info, int eol, void* ud) {
        auto* self = static_cast<PulseSystemStream*>(ud);
        if (self->closing_) return;
        if (eol < 0) return self->resolve_failed("de standaarduitgang is niet te vinden");
        if (eol == 0 && info) {
            self->sink_found_ = true;
            self->candidate_ = info->monitor_source_name ? info->monitor_source_name : "";
            return;
        }
        if (!self->sink_found_) return self->resolve_failed("de standaarduitgang is niet te vinden");
        if (self->candidate_.empty()) return self->resolve_failed("de standaarduitgang heeft geen monitorbron");
        self->source_found_ = false;
        auto* op = pa_context_get_source_info_by_name(c, self->candidate_.c_str(), &PulseSystemStream::on_source, self);
        if (!op) return self->resolve_failed("monitorbron opvragen: " + pa_text(pa_context_errno(c)));
        pa_operation_unref(op);
    }

    static void on_source(pa_context*, const pa_source_info* info, int eol, void* ud) {
        auto* self = static_cast<PulseSystemStream*>(ud);
        if (self->closing_) return;
        if (eol == 0 && info) {
            // Only a sink's monitor is the computer's sound; anything else the
            // name might lead to could be a microphone.
            self->source_found_ = info->monitor_of_sink != PA_INVALID_INDEX;
            return;
        }
        if (!self->source_found_)
            return self->resolve_failed("de monitorbron van de standaarduitgang ontbreekt of is geen monitor");
        self->resolved(self->candidate_);
    }

    // Ends one look at the server; a change that came in meanwhile gets a
    // look of its own.
    bool finish_look() {
        resolving_ = false;
        if (!resolve_again_) return false;
        resolve_again_ = false;
        resolve();
        return true;
    }

    void resolve_failed(const std::string& why) {
        if (finish_look()) return;
        if (starting_ && !current_) {
            start_failure_ = why;
            pa_threaded_mainloop_signal(conn_->loop(), 0);
            return;
        }
        // Until an output is back the track runs on silence (the writer pads
        // it); a working monitor is kept.
        if (!live(current_)) schedule_retry();
    }

    void resolved(const std::string& monitor) {
        if (finish_look()) return;
        if (live(current_) && current_->monitor == monitor) {
            if (live(pending_)) drop(pending_);
            pending_ = nullptr;
            return;
        }
        if (live(pending_) && pending_->monitor == monitor) return;
        if (pending_) drop(pending_);
        pending_ = connect(monitor);
        if (pending_) return;
        if (starting_ && !live(current_)) {
            start_failure_ = "monitorbron verbinden: " + pa_text(pa_context_errno(conn_->ctx()));
            pa_threaded_mainloop_signal(conn_->loop(), 0);
            return;
        }
        // Also while an old monitor still records: the default output is
        // another now, and nothing else would make us look again.
        schedule_retry();
    }

    void schedule_retry() {
        if (closing_ || retry_) return;
        retry_ = pa_context_rttime_new(conn_->ctx(), pa_rtclock_now() + backoff_, &PulseSystemStream::on_retry, this);
        backoff_ = std::min(backoff_ * 2, kRetryMaxUsec);
    }

    static void on_retry(pa_mainloop_api* api, pa_time_event* e, const timeval*, void* ud) {
        auto* self = static_cast<PulseSystemStream*>(ud);
        api->time_free(e);
        self->retry_ = nullptr;
        self->look_again();
    }

    // A look at the server, with the default asked anew of a fresh
    // connection where this one may not know it.
    void look_again() {
        if (!watching_) return resolve();
        {
            std::lock_guard g(watch_m_);
            watch_poke_ = true;
        }
        watch_cv_.notify_all();
    }

    // The watch's thread: asks a fresh connection for the default at each
    // poke and every few seconds, and looks again with its answer.
    void watch_default() {
        set_thread_name("morquel-pa-kijk");
        std::unique_lock l(watch_m_);
        while (!watch_stop_) {
            watch_cv_.wait_for(l, kFreshLookEvery, [&] { return watch_stop_ || watch_poke_; });
            if (watch_stop_) break;
            const bool poked = std::exchange(watch_poke_, false);
            l.unlock();
            auto name = fresh_default_sink();
            {
                PulseConnection::Lock lock(conn_->loop());
                if (!closing_ && (poked || (name && name != fresh_default_))) {
                    if (name) fresh_default_ = name;
                    resolve();
                }
            }
            l.lock();
        }
    }

    static void on_event(pa_context*, pa_subscription_event_type_t t, uint32_t, void* ud) {
        auto* self = static_cast<PulseSystemStream*>(ud);
        auto facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        auto kind = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        // A new default output is a server change; a sink coming or going may
        // take the default with it. A sink's own changes (volume, suspend) are
        // not worth a look.
        if (facility == PA_SUBSCRIPTION_EVENT_SERVER ||
            (facility == PA_SUBSCRIPTION_EVENT_SINK && kind != PA_SUBSCRIPTION_EVENT_CHANGE))
            self->look_again();
    }

    // --- the record streams ---

    static bool live(const Leg* leg) { return leg && !leg->dead; }

    Leg* connect(const std::string& monitor) {
        auto leg = std::make_unique<Leg>();
        leg->owner = this;
        leg->monitor = monitor;
        leg->clock = CaptureClock(spec_.rate);
        leg->stream = pa_stream_new(conn_->ctx(), "Morquel computergeluid", &spec_, nullptr);
        if (!leg->stream) return nullptr;
        pa_stream_set_state_callback(leg->stream, &PulseSystemStream::on_state, leg.get());
        pa_stream_set_read_callback(leg->stream, &PulseSystemStream::on_read, leg.get());
        pa_stream_set_moved_callback(leg->stream, &PulseSystemStream::on_moved, leg.get());
        pa_stream_set_suspended_callback(leg->stream, &PulseSystemStream::on_suspended, leg.get());
        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = static_cast<uint32_t>(-1);
        attr.prebuf = static_cast<uint32_t>(-1);
        attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kSystemFragmentMs * PA_USEC_PER_MSEC, &spec_));
        // Without DONT_MOVE a monitor whose sink goes away (a headset
        // unplugged) is moved by the server to the default source: the
        // microphone.
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_record(leg->stream, monitor.c_str(), &attr, flags) < 0) {
            drop(leg.get());
            return nullptr;
        }
        legs_.push_back(std::move(leg));
        return legs_.back().get();
    }

    void drop(Leg* leg) {
        if (!leg || !leg->stream) return;
        leg->dead = true;
        leg->check.reset();
        pa_stream_set_state_callback(leg->stream, nullptr, nullptr);
        pa_stream_set_read_callback(leg->stream, nullptr, nullptr);
        pa_stream_set_moved_callback(leg->stream, nullptr, nullptr);
        pa_stream_set_suspended_callback(leg->stream, nullptr, nullptr);
        pa_stream_disconnect(leg->stream);
        pa_stream_unref(leg->stream);
        leg->stream = nullptr;
        if (leg == current_) current_ = nullptr;
        if (leg == pending_) pending_ = nullptr;
    }

    // Asks the server what the stream records now; only a monitor may feed
    // the track.
    void check_device(Leg* leg) {
        const uint64_t check = leg->check.begin();
        uint32_t index = pa_stream_get_device_index(leg->stream);
        // Freed with its answer's end, or with the whole stream when the
        // server never gives one.
        asked_.push_back({leg, check});
        CheckAsked* asked = &asked_.back();
        auto* op = pa_context_get_source_info_by_index(conn_->ctx(), index, &PulseSystemStream::on_checked, asked);
        if (!op) {
            forget(asked);
            return lose(leg);
        }
        pa_operation_unref(op);
    }

    void forget(const CheckAsked* asked) {
        asked_.remove_if([asked](const CheckAsked& a) { return &a == asked; });
    }

    static void on_checked(pa_context*, const pa_source_info* info, int eol, void* ud) {
        const auto* asked = static_cast<const CheckAsked*>(ud);
        Leg* leg = asked->leg;
        const uint64_t check = asked->check;
        auto* self = leg->owner;
        if (self->closing_) return;
        if (eol == 0 && info) {
            if (leg->dead) return;
            pulse::SourceAnswer a{info->index, info->monitor_of_sink != PA_INVALID_INDEX, info->name ? info->name : ""};
            leg->check.answer(check, a, pa_stream_get_device_index(leg->stream));
            if (leg->check.verified()) leg->monitor = leg->check.monitor();
            return;
        }
        self->forget(asked);
        if (leg->dead) return;
        switch (leg->check.finish(check)) {
            case pulse::DeviceCheck::Verdict::Stale: return;
            case pulse::DeviceCheck::Verdict::NotMonitor: return self->lose(leg);
            case pulse::DeviceCheck::Verdict::Monitor:
                if (leg == self->pending_) self->promote(leg);
                return;
        }
    }

    // The new monitor records: it takes over, then the old one goes.
    void promote(Leg* leg) {
        Leg* old = current_;
        current_ = leg;
        pending_ = nullptr;
        if (old && old != leg) drop(old);
        backoff_ = kRetryFirstUsec;
        pa_threaded_mainloop_signal(conn_->loop(), 0);
    }

    // A stream that failed (its sink went away) or records the wrong thing.
    void lose(Leg* leg) {
        const bool was_current = leg == current_, was_pending = leg == pending_;
        drop(leg);
        if (starting_ && !current_ && !pending_) {
            start_failure_ = "de monitorbron is niet meer beschikbaar";
            pa_threaded_mainloop_signal(conn_->loop(), 0);
            return;
        }
        // A new default output's monitor that fails on its way in (the
        // server may refuse an unmovable stream while the new sink is still
        // being set up) must be tried again: the old monitor records on, and
        // no change of default is coming to make us look.
        if (was_current || was_pending || !live(current_)) schedule_retry();
    }

    static void on_state(pa_stream* s, void* ud) {
        auto* leg = static_cast<Leg*>(ud);
        auto* self = leg->owner;
        if (self->closing_ || leg->dead) return;
        auto st = pa_stream_get_state(s);
        if (st == PA_STREAM_READY) {
            self->check_device(leg);
        } else if (!PA_STREAM_IS_GOOD(st)) {
            self->lose(leg);
        }
        pa_threaded_mainloop_signal(self->conn_->loop(), 0);
    }

    static void on_moved(pa_stream*, void* ud) {
        auto* leg = static_cast<Leg*>(ud);
        if (leg->owner->closing_ || leg->dead) return;
        leg->owner->check_device(leg);
    }

    static void on_suspended(pa_stream*, void* ud) { static_cast<Leg*>(ud)->clock.restart(); }

    static void on_read(pa_stream* s, size_t, void* ud) {
        auto* leg = static_cast<Leg*>(ud);
        auto* self = leg->owner;
        const bool forward = !self->closing_ && leg == self->current_ && leg->check.verified();
        while (pa_stream_readable_size(s) > 0) {
            const void* data = nullptr;
            size_t n = 0;
            if (pa_stream_peek(s, &data, &n) < 0 || n == 0) return;
            const auto at = leg->clock.stamp(n / pa_frame_size(&self->spec_), std::chrono::steady_clock::now());
            if (data && forward && self->on_data_) self->on_data_(data, n, at);
            pa_stream_drop(s);
        }
    }

    void report(const std::string& text) {
        if (closing_ || reported_) return;
        reported_ = true;
        pa_threaded_mainloop_signal(conn_->loop(), 0);
        if (on_error_) on_error_(text);
    }

    std::unique_ptr<PulseConnection> conn_;
    pa_sample_spec spec_{};
    DataCallback on_data_;
    ErrorCallback on_error_;
    // Everything below is touched with the loop locked or on its thread.
    std::vector<std::unique_ptr<Leg>> legs_;
    std::list<CheckAsked> asked_;  // questions about a leg's device not yet fully answered
    Leg* current_ = nullptr;       // the monitor the track records
    Leg* pending_ = nullptr;       // a new monitor on its way in
    bool resolving_ = false, resolve_again_ = false;
    bool sink_found_ = false, source_found_ = false;
    std::string candidate_;
    bool on_pipewire_ = false;
    std::string looked_default_;                // the default output of the last look
    std::optional<std::string> fresh_default_;  // what a fresh connection said last
    // The watch of the default through fresh connections (its own lock).
    std::thread watch_;
    bool watching_ = false;  // with the loop locked
    std::mutex watch_m_;
    std::condition_variable watch_cv_;
    bool watch_stop_ = false, watch_poke_ = false;
    pa_time_event* retry_ = nullptr;
    pa_usec_t backoff_ = kRetryFirstUsec;
    bool starting_ = false;
    std::optional<std::string> start_failure_;
    bool closing_ = false;
    bool reported_ = false;
};

}  // namespace

Result<std::unique_ptr<InputStream>> make_pulse_system_stream(uint32_t rate, DataCallback on_data,
                                                              ErrorCallback on_error) {
    MQ_TRY(auto conn, PulseConnection::open(kSystemLoopThread));
    return std::unique_ptr<InputStream>(
        std::make_unique<PulseSystemStream>(std::move(conn), rate, std::move(on_data), std::move(on_error)));
}

}  // namespace morquel::platform
