#pragma once
// What of a damaged track is kept: its sound beginning, a WAV cut at a whole
// frame whose header gives its new length.
#include <cstdint>
#include <string>
#include <string_view>

namespace morquel {

// The sound beginning in the first `intact` bytes of a track whose `head` (its
// first bytes) is given: a WAV is cut at a whole frame behind its header (0
// when not one frame is left, or when not even its header is whole); anything
// else is kept as it is.
std::uint64_t sound_beginning(std::string_view head, std::uint64_t intact);

// Writes the sizes of a WAV cut to `length` bytes into its header in `head`:
// the RIFF size and the data chunk's size (clamped to 32 bits, as the writer
// does). Anything that is no WAV is left as it is.
void write_cut_sizes(std::string& head, std::uint64_t length);

}  // namespace morquel
