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

std::unique_ptr<AudioHost> make_pulse_audio_host();

}  // namespace morquel::platform
