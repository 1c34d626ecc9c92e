/*
 * Lists the audio server's sources and records from one of them. A query opens its own connection,
 * sends its request under the loop lock and waits while a callback on the loop thread fills a job
 * in the caller's frame. For recording, build_input_stream opens a connection and create()
 * prepares the stream; start() then connects it to the source and waits until it is ready. From
 * there the loop thread passes fragments with a time stamp to the data callback, and the first
 * failure of stream or connection to the error callback.
 */
#include "platform/linux/audio_pulse.hpp"

#include <pulse/introspect.h>
#include <pulse/stream.h>

#include <chrono>
#include <string>

#include "platform/linux/audio_pulse_connection.hpp"

namespace morquel::platform {
namespace {

using pulse::kNoAnswerText;
using pulse::pa_text;
using pulse::PulseConnection;

struct SourceRow {
    std::string name;
    std::string description;
    pa_sample_spec spec{};
    bool is_monitor = false;
};

// Lives in list_sources' frame and only borrows conn. wait() cancels an operation that ran out of
// time, so no late callback can write to a job that is gone.
struct SourceListJob {
    PulseConnection* conn;
    std::vector<SourceRow> rows;
};

// Runs on the loop thread once per source with eol 0, then once more with a non-zero eol to end
// the list. Two sources thus give three signals; wait() looks at the operation's state after each,
// so the early ones do no harm.
void collect_source(pa_context*, const pa_source_info* info, int eol, void* ud) {
    auto* job = static_cast<SourceListJob*>(ud);
    if (eol == 0 && info) {
        SourceRow r;
        r.name = info->name ? info->name : "";
        r.description = info->description ? info->description : r.name;
        r.spec = info->sample_spec;
        // A source that records no sink's output has PA_INVALID_INDEX here.
        r.is_monitor = info->monitor_of_sink != PA_INVALID_INDEX;
        job->rows.push_back(std::move(r));
    }
    pa_threaded_mainloop_signal(job->conn->loop(), 0);
}

// The lock is held from the request until the rows are taken; wait() gives it up only while it
// sleeps, and that is when collect_source gets to run.
Result<std::vector<SourceRow>> list_sources(PulseConnection& conn) {
    PulseConnection::Lock lock(conn.loop());
    SourceListJob job{&conn, {}};
    MQ_CHECK(conn.wait(pa_context_get_source_info_list(conn.ctx(), &collect_source, &job), "bronnen opvragen"));
    return std::move(job.rows);
}

struct ServerInfoJob {
    PulseConnection* conn;
    std::string default_source;
};

// A missing default name leaves default_source empty, which default_input_device turns into an
// error.
void collect_server(pa_context*, const pa_server_info* info, void* ud) {
    auto* job = static_cast<ServerInfoJob*>(ud);
    if (info && info->default_source_name) job->default_source = info->default_source_name;
    pa_threaded_mainloop_signal(job->conn->loop(), 0);
}

// One recording and the sole owner of its connection. The order is constructor, create(), start(),
// destructor. libpulse runs the callbacks on the loop thread with the loop locked, so the methods
// called from other threads take that lock first.
class PulseStream final : public InputStream {
public:
    PulseStream(std::unique_ptr<PulseConnection> conn, std::string source, pa_sample_spec spec, DataCallback on_data,
                ErrorCallback on_error)
        : conn_(std::move(conn)),
          source_(std::move(source)),
          spec_(spec),
          clock_(spec.rate),
          on_data_(std::move(on_data)),
          on_error_(std::move(on_error)) {
        // The loop thread has been running since open() and reads on_failure when the context
        // changes state, so it may only be set under the lock.
        PulseConnection::Lock lock(conn_->loop());
        conn_->on_failure = [this](const std::string& text) { report(text); };
    }

    // The callbacks are in place before start() connects the stream, so no state change is missed.
    // If this fails stream_ stays null, which the destructor allows for.
    Status create() {
        PulseConnection::Lock lock(conn_->loop());
        stream_ = pa_stream_new(conn_->ctx(), "Morquel opname", &spec_, nullptr);
        if (!stream_) return Error(pa_text(pa_context_errno(conn_->ctx())));
        pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
        pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
        pa_stream_set_suspended_callback(stream_, &PulseStream::on_suspended, this);
        return {};
    }

    Status start() override {
        PulseConnection::Lock lock(conn_->loop());
        pa_buffer_attr attr;
        // The value -1 leaves a setting to the server; tlength, prebuf and minreq concern playback
        // only. fragsize sets the pace of on_read: 20 ms of 16-bit mono at 48000 Hz is 960 frames
        // of 2 bytes, so 1920 bytes.
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = static_cast<uint32_t>(-1);
        attr.prebuf = static_cast<uint32_t>(-1);
        attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kPulseFragmentMs * 1000, &spec_));
        // Without DONT_MOVE an unplugged microphone silently moves the stream to
        // another source instead of failing it, and the loss is never seen.
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_record(stream_, source_.c_str(), &attr, flags) < 0)
            return Error(pa_text(pa_context_errno(conn_->ctx())));
        // One deadline for the whole loop, so repeated signals cannot stretch the wait. The state
        // is read again on each pass because a wake-up may come from the timer or from an
        // unrelated signal.
        const auto until = PulseConnection::deadline();
        for (;;) {
            auto st = pa_stream_get_state(stream_);
            if (st == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(st)) return Error(pa_text(pa_context_errno(conn_->ctx())));
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(conn_->ctx())))
                return Error(pa_text(pa_context_errno(conn_->ctx())));
            if (!conn_->wait_signal(until)) return Error(std::string("opnamestream starten: ") + kNoAnswerText);
        }
        // Until this is set on_state reports nothing: a stream that fails while connecting comes
        // back as the error of start() instead.
        ready_ = true;
        return {};
    }

    // Must not run on the loop's own thread, where libpulse allows neither taking the lock nor
    // stopping the loop. The inner block gives the lock back before conn_.reset(), since stopping
    // the loop waits for its thread, which may need that lock to finish.
    ~PulseStream() override {
        {
            PulseConnection::Lock lock(conn_->loop());
            // All that points back to this object is cut off before the disconnect, so our own
            // closing is not reported as a loss and no callback reaches a stream being destroyed.
            conn_->on_failure = nullptr;
            closing_ = true;
            if (stream_) {
                pa_stream_set_state_callback(stream_, nullptr, nullptr);
                pa_stream_set_read_callback(stream_, nullptr, nullptr);
                pa_stream_set_suspended_callback(stream_, nullptr, nullptr);
                pa_stream_disconnect(stream_);
                pa_stream_unref(stream_);
                stream_ = nullptr;
            }
        }
        conn_.reset();  // stops the loop thread, then frees the context
    }

private:
    void report(const std::string& text) {
        // A dying server can show up twice, through on_failure and through on_state; only the
        // first gets past here. on_error_ runs on the loop thread with the loop locked, so it must
        // not destroy this stream itself.
        if (closing_ || reported_) return;
        reported_ = true;  // one failure per stream is enough to tear it down
        if (on_error_) on_error_(text);
    }

    static void on_state(pa_stream* s, void* self_) {
        auto* self = static_cast<PulseStream*>(self_);
        auto st = pa_stream_get_state(s);
        if (self->ready_ && !PA_STREAM_IS_GOOD(st)) {
            int err = pa_context_errno(pa_stream_get_context(s));
            self->report(st == PA_STREAM_FAILED ? "de audiobron is niet meer beschikbaar (" + pa_text(err) + ")"
                                                : "de audiostream is beëindigd");
        }
        pa_threaded_mainloop_signal(self->conn_->loop(), 0);
    }

    static void on_read(pa_stream* s, size_t, void* self_) {
        auto* self = static_cast<PulseStream*>(self_);
        // One call may find several fragments waiting. On an error the readable size is the
        // largest size_t, so the loop is still entered and the failing peek reports it.
        while (pa_stream_readable_size(s) > 0) {
            const void* data = nullptr;
            size_t n = 0;
            if (pa_stream_peek(s, &data, &n) < 0) {
                self->report("audiostream lezen: " + pa_text(pa_context_errno(pa_stream_get_context(s))));
                return;
            }
            // Zero bytes means the buffer is empty, and libpulse wants no drop then. A hole has
            // null data but a size above zero, so it goes on to be stamped and dropped.
            if (n == 0) return;
            // A hole (data lost in the server) has no bytes to hand over, but
            // its time passed all the same.
            const auto at = self->clock_.stamp(n / pa_frame_size(&self->spec_), std::chrono::steady_clock::now());
            if (data && self->on_data_) self->on_data_(data, n, at);
            // Releases the fragment; without this the next peek would return the same one. The
            // bytes given to on_data_ are therefore valid only during that call.
            pa_stream_drop(s);
        }
    }

    // libpulse calls this when the source is suspended and again when it resumes, so the clock
    // restarts at both ends of the gap.
    static void on_suspended(pa_stream*, void* self_) { static_cast<PulseStream*>(self_)->clock_.restart(); }

    std::unique_ptr<PulseConnection> conn_;
    std::string source_;
    pa_sample_spec spec_;
    CaptureClock clock_;  // loop thread only
    DataCallback on_data_;
    ErrorCallback on_error_;
    pa_stream* stream_ = nullptr;
    bool ready_ = false;     // loop-locked
    bool closing_ = false;   // loop-locked
    bool reported_ = false;  // loop thread only
};

// Keeps no state between calls: each query has a connection of its own that closes on return, so a
// device listed by one call may be gone by the next.
class PulseHost final : public AudioHost {
public:
    Result<std::vector<InputDevice>> input_devices() override {
        MQ_TRY(auto conn, PulseConnection::open());
        MQ_TRY(auto rows, list_sources(*conn));
        std::vector<InputDevice> out;
        // Monitors are listed beside real sources; only default_input_device turns them away.
        for (auto& r : rows) out.push_back({r.name, r.description});
        return out;
    }

    Result<InputDevice> default_input_device() override {
        MQ_TRY(auto conn, PulseConnection::open());
        std::string def;
        {
            // The block gives the lock back before list_sources takes it for itself.
            PulseConnection::Lock lock(conn->loop());
            ServerInfoJob job{conn.get(), {}};
            MQ_CHECK(conn->wait(pa_context_get_server_info(conn->ctx(), &collect_server, &job),
                                "serverinformatie opvragen"));
            def = job.default_source;
        }
        if (def.empty()) return Error("de audioserver noemt geen standaardbron");
        MQ_TRY(auto rows, list_sources(*conn));
        for (auto& r : rows) {
            if (r.name != def) continue;
            // The server falls back to a sink's monitor once the last real
            // source is gone; recording the speakers as "the microphone" would
            // hide the loss the writer must report.
            if (r.is_monitor) return Error("de audioserver heeft alleen een monitorbron als standaard");
            return InputDevice{r.name, r.description};
        }
        return Error("de standaardbron van de audioserver bestaat niet");
    }

    // Keeps the source's own rate and channel count and changes only the format, to one we read. A
    // source in S24LE gives I32 here, and build_input_stream then asks the server for S32NE.
    Result<InputConfig> default_input_config(const InputDevice& device) override {
        MQ_TRY(auto conn, PulseConnection::open());
        MQ_TRY(auto rows, list_sources(*conn));
        for (auto& r : rows) {
            if (r.name != device.id) continue;
            auto choice = pulse_format_choice(r.spec.format);
            return InputConfig{r.spec.rate, r.spec.channels, choice.format};
        }
        return Error("het audioapparaat is niet meer beschikbaar (bron niet gevonden)");
    }

    Result<std::unique_ptr<InputStream>> build_input_stream(const InputDevice& device, const InputConfig& config,
                                                            DataCallback on_data, ErrorCallback on_error) override {
        pa_sample_spec spec{};
        spec.rate = config.sample_rate;
        spec.channels = static_cast<uint8_t>(config.channels);
        spec.format = request_for(config.format);
        // A format request_for does not know arrives here as PA_SAMPLE_INVALID, so it is refused
        // before a connection is opened.
        if (spec.format == PA_SAMPLE_INVALID || !pa_sample_spec_valid(&spec))
            return Error("ongeldige bronconfiguratie");
        MQ_TRY(auto conn, PulseConnection::open(kMicLoopThread));
        // The stream takes over the connection, so a failing create() closes it along with the
        // stream. The stream returned does not record yet; that begins with its start().
        auto stream =
            std::make_unique<PulseStream>(std::move(conn), device.id, spec, std::move(on_data), std::move(on_error));
        MQ_CHECK(stream->create());
        return std::unique_ptr<InputStream>(std::move(stream));
    }

    bool captures_system_sound() const override { return true; }
    Result<std::unique_ptr<InputStream>> build_system_stream(uint32_t rate, DataCallback on_data,
                                                             ErrorCallback on_error) override {
        return make_pulse_system_stream(rate, std::move(on_data), std::move(on_error));
    }

private:
    // Must agree with the request side of pulse_format_choice: a format offered there but absent
    // here could never be recorded.
    static pa_sample_format_t request_for(SampleFormat f) {
        switch (f) {
            case SampleFormat::U8: return PA_SAMPLE_U8;
            case SampleFormat::I16: return PA_SAMPLE_S16NE;
            case SampleFormat::I32: return PA_SAMPLE_S32NE;
            case SampleFormat::F32: return PA_SAMPLE_FLOAT32NE;
            default: return PA_SAMPLE_INVALID;
        }
    }
};

}  // namespace

// NE is the machine's byte order and RE the reverse: on a little-endian machine S16NE is S16LE and
// S32RE is S32BE. Every request is in native order, so the samples can be read without swapping
// bytes.
PulseFormatChoice pulse_format_choice(pa_sample_format_t f) {
    switch (f) {
        case PA_SAMPLE_U8: return {SampleFormat::U8, PA_SAMPLE_U8};
        case PA_SAMPLE_S16NE: return {SampleFormat::I16, PA_SAMPLE_S16NE};
        case PA_SAMPLE_S32NE: return {SampleFormat::I32, PA_SAMPLE_S32NE};
        case PA_SAMPLE_FLOAT32NE: return {SampleFormat::F32, PA_SAMPLE_FLOAT32NE};
        // Wider integer formats lose nothing in 32 bits; the server converts.
        case PA_SAMPLE_S32RE:
        case PA_SAMPLE_S24LE:
        case PA_SAMPLE_S24BE:
        case PA_SAMPLE_S24_32LE:
        case PA_SAMPLE_S24_32BE: return {SampleFormat::I32, PA_SAMPLE_S32NE};
        case PA_SAMPLE_FLOAT32RE: return {SampleFormat::F32, PA_SAMPLE_FLOAT32NE};
        // 16-bit byte-swapped and the 8-bit companded formats fit in 16 bits.
        default: return {SampleFormat::I16, PA_SAMPLE_S16NE};
    }
}

std::unique_ptr<AudioHost> make_pulse_audio_host() { return std::make_unique<PulseHost>(); }

}  // namespace morquel::platform
