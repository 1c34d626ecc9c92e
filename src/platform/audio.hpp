#pragma once
// What the recorder asks of the system's audio capture: the input devices, the
// default one, a device's own configuration, and capture streams that deliver
// each hardware buffer in the device's sample format and report failures
// (a vanished device among them) through an error callback; and, where the
// platform allows it, the computer's own sound.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.hpp"

namespace morquel::platform {

enum class SampleFormat { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

// Bytes of one sample.
constexpr size_t sample_size(SampleFormat f) {
    switch (f) {
        case SampleFormat::I8:
        case SampleFormat::U8: return 1;
        case SampleFormat::I16:
        case SampleFormat::U16: return 2;
        case SampleFormat::I32:
        case SampleFormat::U32:
        case SampleFormat::F32: return 4;
        case SampleFormat::I64:
        case SampleFormat::U64:
        case SampleFormat::F64: return 8;
    }
    return 1;
}

struct InputConfig {
    uint32_t sample_rate = 0;
    uint16_t channels = 0;
    SampleFormat format = SampleFormat::I16;
};

struct InputDevice {
    std::string id;    // the system's own handle (never shown)
    std::string name;  // what people see, e.g. the webview's microphone label
};

// When the first frame of a buffer was captured, on the monotonic clock that
// every track of a recording shares: the tracks are put in step by it.
using CaptureTime = std::chrono::steady_clock::time_point;

// When each buffer of one capture stream was captured, told by the stream's
// own frame count against the moment each buffer arrives. A buffer never
// arrives before it was captured, so the earliest arrival seen, less the
// frames before it, is when the stream began. The estimate creeps later by
// 0.1 per mille of the time that passes, so a device whose clock runs a
// little slower than ours is followed.
// A buffer that comes more than kSkipped later than its frames give is
// either the first of a batch the server held back or the first after a
// stretch in which the stream captured nothing (its output stopped, with no
// word of it). Only the pace of the arrivals after it tells which: it is
// stamped at the latest moment it can have been captured, the stretch's
// reading; the rest of a held-back batch comes at once, sooner than its
// frames take to capture, and moves the estimate back to where it was (the
// last of a batch comes on time again), while the buffers after a stretch
// without capture come at the pace of their frames and leave it there.
class CaptureClock {
public:
    static constexpr std::chrono::milliseconds kSkipped{100};

    explicit CaptureClock(uint32_t rate) : rate_(rate ? rate : 1) {}

    // A buffer of `frames` frames (holes included) that arrived at `now`:
    // when its first frame was captured.
    CaptureTime stamp(uint64_t frames, CaptureTime now) {
        const uint64_t end = frames_ + frames;
        const CaptureTime bound = now - span(end);
        if (!started_) {
            start_ = bound;
            started_ = true;
        } else {
            start_ += (now - last_) / 10000;
            if (bound < start_ || bound - start_ > kSkipped) start_ = bound;
        }
        last_ = now;
        const CaptureTime at = start_ + span(frames_);
        frames_ = end;
        return at;
    }
    // The stream stopped capturing for a while (suspended) or started anew.
    void restart() {
        started_ = false;
        frames_ = 0;
    }

private:
    CaptureTime::duration span(uint64_t frames) const {
        return std::chrono::duration_cast<CaptureTime::duration>(
            std::chrono::duration<double>(static_cast<double>(frames) / rate_));
    }
    uint32_t rate_;
    uint64_t frames_ = 0;
    bool started_ = false;
    CaptureTime start_{}, last_{};
};

// Interleaved samples of one hardware buffer, in the configured format
// (native endian), and when its first frame was captured. Runs on the audio
// system's thread.
using DataCallback = std::function<void(const void* data, size_t bytes, CaptureTime captured)>;
// Each stream error with its text. Runs on the audio system's thread.
using ErrorCallback = std::function<void(const std::string& text)>;

class InputStream {
public:
    virtual ~InputStream() = default;  // stops and releases the stream
    virtual Status start() = 0;
};

class AudioHost {
public:
    virtual ~AudioHost() = default;
    // Devices that offer input, in the order the system lists them.
    virtual Result<std::vector<InputDevice>> input_devices() = 0;
    virtual Result<InputDevice> default_input_device() = 0;
    virtual Result<InputConfig> default_input_config(const InputDevice& device) = 0;
    virtual Result<std::unique_ptr<InputStream>> build_input_stream(const InputDevice& device,
                                                                    const InputConfig& config, DataCallback on_data,
                                                                    ErrorCallback on_error) = 0;

    // The computer's own sound: what the current default output plays, as
    // signed 16-bit mono at `rate`, followed when the output changes (the
    // stream reports an error only when the audio server itself is gone).
    // Hosts that cannot capture it answer false and are never asked.
    virtual bool captures_system_sound() const { return false; }
    virtual Result<std::unique_ptr<InputStream>> build_system_stream(uint32_t rate, DataCallback on_data,
                                                                     ErrorCallback on_error) {
        (void)rate;
        (void)on_data;
        (void)on_error;
        return Error("computergeluid wordt op dit platform niet opgenomen");
    }
};

}  // namespace morquel::platform
