/*
 * Works out how much of a damaged track is usable and rewrites a cut WAV's two length fields to
 * match.
 */
#include "sync/kept_beginning.hpp"

#include <algorithm>

#include "audio/wav.hpp"

namespace morquel {

std::uint64_t sound_beginning(std::string_view head, std::uint64_t intact) {
    auto info = wav::parse_wav(head.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(head.size(), intact))));
    // A RIFF file whose header does not parse within the intact bytes is worthless; other data has
    // no frames to respect.
    if (!info) return head.substr(0, 4) == "RIFF" ? 0 : intact;
    const std::uint64_t frame = std::max<std::uint64_t>(info->block_align, 1);
    if (intact <= info->data_offset) return 0;
    // With data at 44, 4-byte frames and 1003 intact bytes, 239 whole frames fit and 1000 bytes
    // are kept.
    const std::uint64_t keep = info->data_offset + (intact - info->data_offset) / frame * frame;
    return keep > info->data_offset ? keep : 0;
}

void write_cut_sizes(std::string& head, std::uint64_t length) {
    auto info = wav::parse_wav(head);
    if (!info || info->data_offset < 8 || head.size() < info->data_offset) return;
    auto put32 = [&](std::size_t at, std::uint64_t v) {
        const auto x = static_cast<std::uint32_t>(std::min<std::uint64_t>(v, 0xffffffffu));
        for (int i = 0; i < 4; ++i) head[at + i] = static_cast<char>((x >> (8 * i)) & 0xff);
    };
    put32(4, length - 8);
    put32(info->data_offset - 4, length - info->data_offset);
}

}  // namespace morquel
