/*
 * Checks the names that become folders and files, and builds a track's file names from them. A
 * recording id is first stripped of white space at both ends, one character per loop turn, and
 * then tested byte by byte; a track name is tested as it stands.
 */
#include "sync/recording_id.hpp"

#include <array>

namespace morquel {
namespace {

bool plain_char(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// UTF-8 encodings of the Unicode White_Space characters beyond ASCII.
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
    "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Byte length of the one white space character at the start, 0 when there is none; the 0 is what
// ends the trimming loop in check_recording_id.
size_t leading_space(std::string_view s) {
    if (s.empty()) return 0;
    if (ascii_space(s.front())) return 1;
    for (auto w : kWideSpaces)
        if (s.substr(0, w.size()) == w) return w.size();
    return 0;
}

// The size test in the loop must come first: without it the subtraction would wrap around for a
// text shorter than the pattern.
size_t trailing_space(std::string_view s) {
    if (s.empty()) return 0;
    if (ascii_space(s.back())) return 1;
    for (auto w : kWideSpaces)
        if (s.size() >= w.size() && s.substr(s.size() - w.size()) == w) return w.size();
    return 0;
}

}  // namespace

Result<std::string> check_recording_id(std::string_view text) {
    while (size_t n = leading_space(text)) text.remove_prefix(n);
    while (size_t n = trailing_space(text)) text.remove_suffix(n);
    // Text of white space alone ends up here empty. " ab" followed by C2 A0 loses 1 byte in front
    // and 2 behind and passes as "ab"; "a b" fails on its inner space.
    if (text.empty()) return Error(kInvalidRecordingIdText);
    for (unsigned char c : text)
        if (!plain_char(c)) return Error(kInvalidRecordingIdText);
    return std::string(text);
}

bool is_plain_track_name(std::string_view name) {
    if (name.empty()) return false;
    for (unsigned char c : name)
        if (!plain_char(c)) return false;
    return true;
}

std::string track_wav_name(std::string_view track) { return std::string(track) + ".wav"; }
// Recovery cuts 8 characters off such names to get the track back, so the suffix must keep that
// length.
std::string track_vault_name(std::string_view track) { return std::string(track) + ".wav.age"; }

}  // namespace morquel
