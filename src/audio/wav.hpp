#pragma once
// The recorder's WAV files: 16 kHz mono signed 16-bit PCM behind the canonical
// 44-byte header. Written while recording, repaired after a crash, read back
// for upload and export.
#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.hpp"

namespace morquel::wav {

inline constexpr uint32_t kSampleRate = 16000;
inline constexpr uint16_t kChannels = 1;
inline constexpr uint16_t kBitsPerSample = 16;
inline constexpr size_t kHeaderSize = 44;

// The canonical header of a 16 kHz mono 16-bit file holding `data_bytes` of
// samples (RIFF size 36 + data, both clamped to 32 bits).
std::array<uint8_t, kHeaderSize> canonical_header(uint64_t data_bytes);

// A whole 16 kHz mono 16-bit WAV file in memory.
std::string wav_bytes_16k(std::span<const int16_t> samples);

// The format fields at the canonical header's fixed offsets (channels at 22,
// rate at 24, bits at 34). Nothing else of the header is checked.
struct CanonicalFields {
    uint16_t channels = 0;
    uint32_t sample_rate = 0;
    uint16_t bits_per_sample = 0;
};
CanonicalFields read_canonical_fields(std::span<const uint8_t, kHeaderSize> header);

// Frames and seconds of a file with a canonical header and `file_len` bytes.
uint64_t frame_count(const CanonicalFields& f, uint64_t file_len);
double duration_seconds(const CanonicalFields& f, uint64_t file_len);

// What header repair found in one track file.
struct RepairedTrack {
    CanonicalFields fields;
    uint64_t file_len = 0;
    double duration_sec = 0.0;
    // False for a zero sample rate or fewer than 8 bits per sample; such a
    // file is measured but not written to.
    bool usable_format = false;
    // False without a usable format or without a whole frame of data.
    bool has_audio = false;
};

// Marks a repair refused because a running writer still holds the file.
struct WavInUse : ErrorKind {};

// Fixes the RIFF and data sizes of a track the writer left behind (crash) to
// match the file's length, in place with two 4-byte writes, and measures it.
// A header without a usable format is only read.
// A file whose lock a live writer holds is refused with kind WavInUse and left
// untouched. Errors: "WAV openen voor herstel: {path}" over the cause,
// "te kort voor een geldige WAV ({} bytes)", "WAV-header lezen" over the cause,
// "WAV-header herstellen" over the cause.
Result<RepairedTrack> repair_wav_header(const std::filesystem::path& path);

// The samples a finished track file holds: its length less the header, in
// whole 16-bit samples. The error is the system's text.
Result<uint64_t> track_samples(const std::filesystem::path& path);

// Lengthens a finished track to `samples` samples with silence at its end and
// writes the new sizes into its header, synced. A track that already holds as
// many is left alone. The audio already there is never touched: when the
// silence cannot be written, the file is cut back to its old length. Errors:
// "WAV openen om aan te vullen: {path}" over the cause, "WAV is nog in gebruik
// door een lopende opname: {path}", "te kort voor een geldige WAV ({} bytes)",
// "WAV-header lezen", "stilte schrijven" and "WAV afronden" over the cause.
Status pad_track_with_silence(const std::filesystem::path& path, uint64_t samples);

// True when a writer holds the exclusive lock on the file (a recording is live
// in this or another process). A missing or unopenable file is not in use.
bool wav_file_in_use(const std::filesystem::path& path);

// A RIFF/WAVE file's format as a general reader sees it ("fmt " gives the
// format, other chunks are skipped).
struct WavInfo {
    uint16_t format_tag = 0;  // 1 integer PCM, 3 float; the sub-format for EXTENSIBLE
    uint16_t channels = 0;
    uint32_t sample_rate = 0;
    uint16_t bits_per_sample = 0;
    uint16_t block_align = 0;
    size_t data_offset = 0;      // first sample byte in the buffer
    uint64_t data_declared = 0;  // the data chunk's announced size
    size_t data_available = 0;   // sample bytes actually present (<= declared)
    bool is_float() const { return format_tag == 3; }
    bool is_integer_pcm() const { return format_tag == 1; }
};
// Errors in Dutch: "geen RIFF/WAVE-bestand", "fmt-blok ontbreekt of is te kort",
// "data-blok ontbreekt", "onbekend WAV-formaat {}".
Result<WavInfo> parse_wav(std::string_view bytes);

// The samples of a 16-bit integer file (up to the bytes present).
std::vector<int16_t> read_i16_samples(std::string_view bytes, const WavInfo& info);

// A track file being written. It holds an exclusive flock on the file from
// creation to close, so crash recovery never touches a live recording. Samples
// are buffered; `update_header` pushes them out and makes the file a valid WAV
// of everything written so far.
class FileWriter {
public:
    // Creates (truncates) the file, readable by the user alone (0600, also when
    // it was there before), and writes the header with both sizes 0. The error
    // is the system's text.
    static Result<FileWriter> create(const std::filesystem::path& path);

    FileWriter(FileWriter&& o) noexcept;
    FileWriter& operator=(FileWriter&& o) noexcept;
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;
    ~FileWriter();  // closes without finishing (best-effort header update)

    Status append(std::span<const int16_t> samples);
    Status append_silence(uint64_t count);
    // Writes over samples already accepted, from sample `at` on; the range
    // must lie within what was accepted.
    Status overwrite(uint64_t at, std::span<const int16_t> samples);
    // Pushes buffered samples into the file and writes the current sizes.
    Status update_header();
    // Full sync to the storage device.
    Status sync();
    // update_header, then sync (a failed sync is the caller's to ignore or not).
    Status finish();
    void close();

    uint64_t samples_written() const { return data_bytes_ / 2; }
    const std::filesystem::path& path() const { return path_; }

private:
    FileWriter(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
    Status flush_buffer();

    std::filesystem::path path_;
    int fd_ = -1;
    std::vector<uint8_t> buf_;
    uint64_t data_bytes_ = 0;  // samples accepted, buffered or not
    bool failed_ = false;
};

}  // namespace morquel::wav
