#pragma once
// Audio capture on libpulse (PulseAudio, or PipeWire's pulse server). Each
// query and each stream has its own threaded main loop and context, so a
// failing server connection takes down only the source that used it.
#include <memory>
#include <optional>

#include <pulse/sample.h>

#include "platform/audio.hpp"

namespace morquel::platform {

// Our sample format for a device's native pulse format, and the format to ask
// the server for (the device's own where we read it as is, else the nearest one
// we read, which the server converts to).
struct PulseFormatChoice {
    SampleFormat format;
    pa_sample_format_t request;
};
PulseFormatChoice pulse_format_choice(pa_sample_format_t device_format);

// Record fragments of about 20 ms: the server's default is seconds, far too
// coarse for the start report and the health checks.
inline constexpr unsigned kPulseFragmentMs = 20;

// The computer's sound is not supervised (no start report at its first block,
// no no-data check), so it takes the larger end of what still arrives evenly:
// half the wake-ups of the microphone.
inline constexpr unsigned kSystemFragmentMs = 40;

// The names of the capture streams' loop threads.
inline constexpr const char* kMicLoopThread = "morquel-pa-mic";
inline constexpr const char* kSystemLoopThread = "morquel-pa-sys";

std::unique_ptr<AudioHost> make_pulse_audio_host();

// The monitor of the current default output, followed across changes of
// output; a failed monitor (its sink gone) is looked up again and reconnected
// with a short back-off, and never replaced by anything that is not a monitor.
// start() fails when there is no output to monitor.
Result<std::unique_ptr<InputStream>> make_pulse_system_stream(uint32_t rate, DataCallback on_data,
                                                              ErrorCallback on_error);

}  // namespace morquel::platform
