#pragma once
// Recording ids and track names: both end up as file and folder names, so only
// plain ASCII names pass.
#include <string>
#include <string_view>

#include "lib/base/error.hpp"

namespace morquel {

inline constexpr const char* kInvalidRecordingIdText = "ongeldige opname-id";

// The id without white space (Unicode) at both ends, or "ongeldige opname-id" when
// the rest is empty or holds anything but ASCII letters, digits, "-" and "_".
Result<std::string> check_recording_id(std::string_view text);

// A track name usable as a file name: "mic", "system" or ASCII letters, digits,
// "_" and "-" (not empty).
bool is_plain_track_name(std::string_view name);

// "<name>.wav" in a working folder, "<name>.wav.age" in the vault.
std::string track_wav_name(std::string_view track);
std::string track_vault_name(std::string_view track);

}  // namespace morquel
