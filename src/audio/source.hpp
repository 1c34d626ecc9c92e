#pragma once
// Opening one track's audio source: the choice of the input device by the
// label the recording screen passes, the capture stream with its data callback
// (which converts every hardware buffer to 16 kHz mono 16-bit right on the
// audio thread) and its error callback (which flags the stream as failed).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/block_channel.hpp"
#include "audio/wav.hpp"
#include "lib/base/error.hpp"
#include "platform/audio.hpp"

namespace morquel::audio {

// What every track is recorded at: the rate the files are written in.
inline constexpr uint32_t kTargetRate = wav::kSampleRate;

// The refusal of the computer-sound track by a host that cannot capture it
// (the macOS build without its ScreenCaptureKit option).
inline constexpr const char* kSystemAudioRefusal =
    "Systeemgeluid opnemen is op macOS niet beschikbaar in deze versie van Morquel: daarvoor is de bouwoptie "
    "nodig die het computergeluid via ScreenCaptureKit opneemt.";
// The context of every failure to open the computer's sound where the host
// can capture it (no audio server, no output, no monitor).
inline constexpr const char* kNoSystemSoundText = "geen systeemgeluid beschikbaar";

using StreamErrorFlag = std::shared_ptr<std::atomic<bool>>;

// An opened source; dropping it stops and releases the stream.
struct SourceHandle {
    std::unique_ptr<platform::InputStream> stream;
};

// Opens a source that sends its blocks into the sender and raises the flag on
// a stream error. Called at a track's start and at every rebuild.
using SourceFactory = std::function<Result<SourceHandle>(BlockSender, StreamErrorFlag)>;

struct DeviceSource {
    platform::AudioHost* host = nullptr;  // outlives every recording
    std::optional<std::string> device_name;
    uint32_t target_rate = kTargetRate;
    bool is_system = false;
};

// The body of a track's factory.
Result<SourceHandle> choose_input_device(const DeviceSource& source, BlockSender sender, StreamErrorFlag error_flag);
SourceFactory make_source_factory(DeviceSource source);

// The name to look for, lower-cased: a label such as "Standaard - Headset"
// loses its "Standaard - " prefix (and its English and "communicatie" kin).
std::string wanted_device_name(std::string_view label);
// Unicode white space trimmed at both ends; Unicode lower case.
std::string trim_unicode(std::string_view text);
std::string lower_unicode(std::string_view text);
// The first device whose name, trimmed and lower-cased, equals `wanted`.
std::optional<platform::InputDevice> find_device(const std::vector<platform::InputDevice>& devices,
                                                 const std::string& wanted);

}  // namespace morquel::audio
