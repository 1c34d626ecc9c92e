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
