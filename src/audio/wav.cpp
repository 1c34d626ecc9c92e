/*
 * Writes, repairs and measures WAV files whose two size fields sit at fixed places in a 44-byte
 * header, and parses WAV bytes in memory chunk by chunk. FileWriter gathers samples in a buffer,
 * appends them to the file and rewrites the sizes on request; it holds an flock for as long as its
 * file is open. Functions that change a finished file take the same lock without waiting, so they
 * fail while a writer lives. Appending moves the file offset, while size fields, padding and
 * overwrites go to explicit positions and leave that offset alone.
 */
#include "audio/wav.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace morquel::wav {
namespace {

// Bytes are placed by shifting, so the result is little endian on any host: 16000 (0x3E80) becomes
// 80 3E.
void put_u16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t get_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t get_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
// WAV sizes are 32-bit. A larger count saturates at 4294967295 instead of wrapping round to a
// small number that would hide most of the audio.
uint32_t clamp32(uint64_t v) {
    return v > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(v);
}

// The kernel may take fewer bytes than asked, so pointer, count and position advance by what it
// took. pwrite leaves the file offset where it was, which lets FileWriter patch its header and
// then go on appending at the end.
Status write_all_at(int fd, const uint8_t* p, size_t n, off_t at) {
    while (n > 0) {
        ssize_t w = ::pwrite(fd, p, n, at);
        if (w < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        p += w;
        n -= static_cast<size_t>(w);
        at += w;
    }
    return {};
}

// Writes at the file offset and moves it along. On an error the bytes of earlier rounds are
// already in the file, so a failed call may have written part of its input.
Status write_all(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return {};
}

Status read_all_at(int fd, uint8_t* p, size_t n, off_t at) {
    while (n > 0) {
        ssize_t r = ::pread(fd, p, n, at);
        if (r < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        // pread answers 0 at the end of the file; without this check a file that is too short
        // would keep the loop going forever.
        if (r == 0) return Error("onverwacht einde van het bestand");
        p += r;
        n -= static_cast<size_t>(r);
        at += r;
    }
    return {};
}

// Fits only the canonical layout, with the RIFF size at byte 4 and the data size at byte 40. The
// RIFF size leaves out its own first 8 bytes, hence 44 - 8 = 36 on top of the data. If the first
// write fails the second is not tried.
void put_sizes(int fd, uint64_t data_bytes, Status* out) {
    uint8_t riff[4], data[4];
    put_u32(riff, clamp32(data_bytes + 36));
    put_u32(data, clamp32(data_bytes));
    *out = write_all_at(fd, riff, 4, 4);
    if (*out) *out = write_all_at(fd, data, 4, 40);
}

// A quarter second of audio: small enough that a crash loses little, large
// enough that the writer makes only a few writes a second.
constexpr size_t kBufferBytes = 8 * 1024;

}  // namespace

// The 16 is the length of the plain PCM format block and the 1 after it the tag for integer PCM.
// Byte rate and block align follow from the constants: 16000 Hz, mono, 16-bit gives 32000 bytes a
// second and 2 bytes a frame.
std::array<uint8_t, kHeaderSize> canonical_header(uint64_t data_bytes) {
    std::array<uint8_t, kHeaderSize> h{};
    std::memcpy(&h[0], "RIFF", 4);
    put_u32(&h[4], clamp32(data_bytes + 36));
    std::memcpy(&h[8], "WAVE", 4);
    std::memcpy(&h[12], "fmt ", 4);
    put_u32(&h[16], 16);
    put_u16(&h[20], 1);
    put_u16(&h[22], kChannels);
    put_u32(&h[24], kSampleRate);
    put_u32(&h[28], kSampleRate * kChannels * (kBitsPerSample / 8));
    put_u16(&h[32], kChannels * (kBitsPerSample / 8));
    put_u16(&h[34], kBitsPerSample);
    std::memcpy(&h[36], "data", 4);
    put_u32(&h[40], clamp32(data_bytes));
    return h;
}

std::string wav_bytes_16k(std::span<const int16_t> samples) {
    std::string out;
    out.reserve(kHeaderSize + samples.size() * 2);
    auto h = canonical_header(samples.size() * 2);
    out.append(reinterpret_cast<const char*>(h.data()), h.size());
    for (int16_t s : samples) {
        auto u = static_cast<uint16_t>(s);
        out.push_back(static_cast<char>(u & 0xff));
        out.push_back(static_cast<char>(u >> 8));
    }
    return out;
}

// Picks the fields by fixed offset without checking any chunk name, so it means something only for
// a header laid out as canonical_header does it.
CanonicalFields read_canonical_fields(std::span<const uint8_t, kHeaderSize> header) {
    return {get_u16(&header[22]), get_u32(&header[24]), get_u16(&header[34])};
}

// Goes by the file's length and not by the announced data size, so it also works when the header
// was never brought up to date. A mono 16-bit file of 32044 bytes holds 32000 / 2 = 16000 frames.
// A format that yields a frame of zero bytes counts as one byte, which avoids dividing by zero.
uint64_t frame_count(const CanonicalFields& f, uint64_t file_len) {
    if (file_len <= kHeaderSize) return 0;
    uint64_t frame = static_cast<uint64_t>(f.bits_per_sample / 8) * f.channels;
    if (frame < 1) frame = 1;
    return (file_len - kHeaderSize) / frame;
}

double duration_seconds(const CanonicalFields& f, uint64_t file_len) {
    if (f.sample_rate == 0) return 0.0;
    return static_cast<double>(frame_count(f, file_len)) / static_cast<double>(f.sample_rate);
}

namespace {

// A finished track's file, opened for writing under the lock a live writer
// holds for the whole recording: changing its file would race the writer's
// own header writes. `doing` names the work for the error's context.
struct LockedTrack {
    // Closing the descriptor also gives up the flock, so the lock lasts exactly as long as this
    // object, on error returns too.
    int fd = -1;
    ~LockedTrack() {
        if (fd >= 0) ::close(fd);
    }
};

Status lock_finished_track(LockedTrack& track, const std::filesystem::path& path, const std::string& doing) {
    track.fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (track.fd < 0) return os_error(errno).context(doing + ": " + path.string());
    if (::flock(track.fd, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        // Only a lock held elsewhere gets the WavInUse kind, so callers can tell a running
        // recording from a real I/O error.
        if (e == EWOULDBLOCK)
            return Error::of_kind("WAV is nog in gebruik door een lopende opname: " + path.string(), WavInUse{});
        return os_error(e).context(doing + ": " + path.string());
    }
    return {};
}

}  // namespace

Result<RepairedTrack> repair_wav_header(const std::filesystem::path& path) {
    LockedTrack track;
    MQ_CHECK(lock_finished_track(track, path, "WAV openen voor herstel"));
    const int fd = track.fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return os_error(errno).context("WAV openen voor herstel: " + path.string());
    auto len = static_cast<uint64_t>(st.st_size);
    if (len < kHeaderSize) return Error("te kort voor een geldige WAV (" + std::to_string(len) + " bytes)");
    std::array<uint8_t, kHeaderSize> header{};
    if (auto s = read_all_at(fd, header.data(), header.size(), 0); !s)
        return std::move(s).error().context("WAV-header lezen");
    // From here the answer is a success even when nothing is repaired: with an unusable format the
    // caller gets the fields and the length, and must look at usable_format before relying on the
    // rest.
    RepairedTrack t;
    t.fields = read_canonical_fields(header);
    t.file_len = len;
    t.usable_format = t.fields.sample_rate != 0 && t.fields.bits_per_sample >= 8;
    // A header without a usable format (zero-filled by a power cut, say) says
    // nothing about the bytes behind it: the file is left exactly as it is.
    if (!t.usable_format) return t;
    uint8_t riff[4], data[4];
    put_u32(riff, static_cast<uint32_t>(len - 8));
    put_u32(data, static_cast<uint32_t>(len - kHeaderSize));
    if (auto s = write_all_at(fd, riff, 4, 4); !s) return std::move(s).error().context("WAV-header herstellen");
    if (auto s = write_all_at(fd, data, 4, 40); !s) return std::move(s).error().context("WAV-header herstellen");
    t.duration_sec = duration_seconds(t.fields, len);
    t.has_audio = t.duration_sec > 0.0;
    return t;
}

// Takes the length alone, assuming a 44-byte header and mono 16-bit samples; the header is not
// read and no lock is taken. A file with nothing behind its header gives 0.
Result<uint64_t> track_samples(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return os_error(errno);
    const auto len = static_cast<uint64_t>(st.st_size);
    return len > kHeaderSize ? (len - kHeaderSize) / 2 : 0;
}

Status pad_track_with_silence(const std::filesystem::path& path, uint64_t samples) {
    LockedTrack track;
    MQ_CHECK(lock_finished_track(track, path, "WAV openen om aan te vullen"));
    const int fd = track.fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return os_error(errno).context("WAV openen om aan te vullen: " + path.string());
    const auto len = static_cast<uint64_t>(st.st_size);
    if (len < kHeaderSize) return Error("te kort voor een geldige WAV (" + std::to_string(len) + " bytes)");
    const uint64_t have = (len - kHeaderSize) / 2;
    // Already long enough: the file is left untouched, and a longer track is not cut.
    if (have >= samples) return {};
    // The silence starts after the last whole sample; a stray odd byte is no audio.
    const uint64_t from = kHeaderSize + have * 2;
    // Example: a file of 51 bytes has 3 whole samples, so the silence starts at byte 50, over the
    // stray one. Padding to 10 samples ends at byte 64.
    const uint64_t to = kHeaderSize + samples * 2;
    std::array<uint8_t, kHeaderSize> header{};
    if (auto s = read_all_at(fd, header.data(), header.size(), 0); !s)
        return std::move(s).error().context("WAV-header lezen");
    // Back to the samples and the header it had (best effort: the error that
    // got us here is the one to tell).
    auto undo = [&](Error e) -> Status {
        (void)write_all_at(fd, header.data(), header.size(), 0);
        [[maybe_unused]] const int cut = ::ftruncate(fd, static_cast<off_t>(len));
        return e;
    };
    const std::vector<uint8_t> zeros(kBufferBytes, 0);
    for (uint64_t at = from; at < to;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(zeros.size(), to - at));
        if (auto s = write_all_at(fd, zeros.data(), n, static_cast<off_t>(at)); !s)
            return undo(std::move(s).error().context("stilte schrijven"));
        at += n;
    }
    // The sizes go in after the silence, so when the program dies halfway the header does not yet
    // count zeros that were never written.
    Status sized;
    put_sizes(fd, to - kHeaderSize, &sized);
    if (!sized) return undo(std::move(sized).error().context("WAV afronden"));
    while (::fsync(fd) != 0)
        if (errno != EINTR) return os_error(errno).context("WAV afronden");
    return {};
}

// Probes by trying to take the writer's lock without waiting. A file that cannot be opened, or a
// lock that fails for another reason, counts as not in use. The answer holds for this moment only;
// a writer may start right after it.
bool wav_file_in_use(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool in_use = false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) in_use = errno == EWOULDBLOCK;
    ::close(fd);  // also drops our own probe lock
    return in_use;
}

// Walks the chunks from byte 12, just after the RIFF/WAVE mark, skipping unknown ones, and stops
// at the first data chunk. The format block must come before it. Offsets in the result refer to
// this same byte string, which the caller has to keep for reading the samples.
Result<WavInfo> parse_wav(std::string_view bytes) {
    auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
    if (bytes.size() < 12 || std::memcmp(b, "RIFF", 4) != 0 || std::memcmp(b + 8, "WAVE", 4) != 0)
        return Error("geen RIFF/WAVE-bestand");
    WavInfo info;
    bool have_fmt = false;
    size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        const uint8_t* c = b + pos;
        uint32_t size = get_u32(c + 4);
        size_t body = pos + 8;
        // A chunk may announce more than the file holds, as after a recording that broke off. Both
        // numbers are kept for the data chunk, and the smaller one bounds what may be read.
        size_t present = std::min<uint64_t>(size, bytes.size() - body);
        if (std::memcmp(c, "fmt ", 4) == 0) {
            if (present < 16) return Error("fmt-blok ontbreekt of is te kort");
            const uint8_t* f = b + body;
            info.format_tag = get_u16(f);
            info.channels = get_u16(f + 2);
            info.sample_rate = get_u32(f + 4);
            info.block_align = get_u16(f + 12);
            info.bits_per_sample = get_u16(f + 14);
            if (info.format_tag == 0xFFFE) {
                // WAVE_FORMAT_EXTENSIBLE: the sub-format GUID begins with the tag.
                if (present < 40) return Error("fmt-blok ontbreekt of is te kort");
                info.format_tag = get_u16(f + 24);
            }
            have_fmt = true;
        } else if (std::memcmp(c, "data", 4) == 0) {
            if (!have_fmt) return Error("fmt-blok ontbreekt of is te kort");
            info.data_offset = body;
            info.data_declared = size;
            info.data_available = present;
            if (info.format_tag != 1 && info.format_tag != 3)
                return Error("onbekend WAV-formaat " + std::to_string(info.format_tag));
            return info;
        }
        // Chunks are padded to an even size.
        uint64_t next = static_cast<uint64_t>(body) + size + (size & 1);
        // The sum is 64-bit, so a huge announced size cannot wrap round and send the walk
        // backwards. A chunk at 12 with size 5 has its body at 20 and the next chunk at 26, one
        // pad byte included.
        if (next > bytes.size()) break;
        pos = static_cast<size_t>(next);
    }
    if (!have_fmt) return Error("fmt-blok ontbreekt of is te kort");
    return Error("data-blok ontbreekt");
}

// Does not look at the format: the caller must know the samples are 16-bit. The count comes from
// the bytes present, so a cut-off file is read up to its last whole sample and an odd last byte is
// dropped. Channels stay interleaved.
std::vector<int16_t> read_i16_samples(std::string_view bytes, const WavInfo& info) {
    std::vector<int16_t> out(info.data_available / 2);
    auto* p = reinterpret_cast<const uint8_t*>(bytes.data()) + info.data_offset;
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<int16_t>(get_u16(p + 2 * i));
    return out;
}

// ---- FileWriter -------------------------------------------------------------

Result<FileWriter> FileWriter::create(const std::filesystem::path& path) {
    // A recording is the user's alone; a file left by an earlier run keeps its
    // old bits through O_CREAT, so they are set again.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return os_error(errno);
    if (::fchmod(fd, 0600) != 0) {
        int e = errno;
        ::close(fd);
        return os_error(e);
    }
    // The lock stays with the descriptor until close, and is what wav_file_in_use and
    // lock_finished_track run into.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        ::close(fd);
        return os_error(e);
    }
    // With sizes of zero the file is a valid, empty WAV from the start; update_header fills in the
    // real sizes later.
    auto h = canonical_header(0);
    if (auto s = write_all(fd, h.data(), h.size()); !s) {
        ::close(fd);
        return std::move(s).error();
    }
    FileWriter w(path, fd);
    w.buf_.reserve(kBufferBytes);
    return w;
}

// The source is left with fd -1, so its destructor neither rewrites the header nor closes the
// descriptor that now belongs here.
FileWriter::FileWriter(FileWriter&& o) noexcept
    : path_(std::move(o.path_)),
      fd_(std::exchange(o.fd_, -1)),
      buf_(std::move(o.buf_)),
      data_bytes_(o.data_bytes_),
      failed_(o.failed_) {}

FileWriter& FileWriter::operator=(FileWriter&& o) noexcept {
    if (this != &o) {
        // The file held so far is finished first, with its buffered samples and header written;
        // otherwise its descriptor and lock would leak. The self-check above keeps an object from
        // closing its own file.
        close();
        path_ = std::move(o.path_);
        fd_ = std::exchange(o.fd_, -1);
        buf_ = std::move(o.buf_);
        data_bytes_ = o.data_bytes_;
        failed_ = o.failed_;
    }
    return *this;
}

FileWriter::~FileWriter() { close(); }

// Does nothing the second time, so the destructor may follow an explicit close. It does not fsync
// and reports no error; call finish first when the result matters.
void FileWriter::close() {
    if (fd_ < 0) return;
    (void)update_header();  // best effort: the file stays a valid WAV of what got out
    ::close(fd_);
    fd_ = -1;
}

Status FileWriter::flush_buffer() {
    if (buf_.empty()) return {};
    auto s = write_all(fd_, buf_.data(), buf_.size());
    if (!s) {
        // What did get out stays; the header then covers at most the file's bytes
        // through recovery's length-based repair.
        failed_ = true;
        // The lost samples are dropped, not retried. With the buffer empty, a later update_header
        // gets past its flush and can still write sizes that match the file.
        buf_.clear();
        return s;
    }
    buf_.clear();
    return {};
}

// The buffer holds whole samples and is flushed the moment it is full, so there is room for at
// least one sample on each round and the loop always moves on. With 8190 bytes waiting, 3 new
// samples go in as 1, a flush, then 2.
Status FileWriter::append(std::span<const int16_t> samples) {
    if (fd_ < 0) return Error("bestand is gesloten");
    // A buffer's worth at a time: byte by byte with a check after each
    // sample cost more than the rest of the writer's work per block.
    size_t done = 0;
    while (done < samples.size()) {
        const size_t n = std::min((kBufferBytes - buf_.size()) / 2, samples.size() - done);
        const size_t from = buf_.size();
        buf_.resize(from + n * 2);
        uint8_t* out = buf_.data() + from;
        for (size_t i = 0; i < n; ++i) {
            auto u = static_cast<uint16_t>(samples[done + i]);
            out[2 * i] = static_cast<uint8_t>(u & 0xff);
            out[2 * i + 1] = static_cast<uint8_t>(u >> 8);
        }
        done += n;
        if (buf_.size() >= kBufferBytes) MQ_CHECK(flush_buffer());
    }
    data_bytes_ += samples.size() * 2;
    return {};
}

// Silence becomes real zero bytes through the same buffer, so a long gap costs many small writes
// but no large allocation.
Status FileWriter::append_silence(uint64_t count) {
    if (fd_ < 0) return Error("bestand is gesloten");
    while (count > 0) {
        size_t room = (kBufferBytes - buf_.size()) / 2;
        size_t n = static_cast<size_t>(std::min<uint64_t>(count, room));
        buf_.insert(buf_.end(), n * 2, 0);
        data_bytes_ += n * 2;
        count -= n;
        if (buf_.size() >= kBufferBytes) MQ_CHECK(flush_buffer());
    }
    return {};
}

// Replaces samples already appended, counted from the start of the track, and cannot make it
// longer. The range may lie in the file, in the buffer or across both, and each part is changed
// where it is.
Status FileWriter::overwrite(uint64_t at, std::span<const int16_t> samples) {
    if (fd_ < 0) return Error("bestand is gesloten");
    if (samples.empty()) return {};
    const uint64_t total = data_bytes_ / 2;
    // Written as a subtraction because at + samples.size() could overflow for a very large at.
    if (at > total || samples.size() > total - at) return Error("overschrijven buiten de geschreven samples");
    std::vector<uint8_t> bytes;
    bytes.reserve(samples.size() * 2);
    for (int16_t v : samples) {
        auto u = static_cast<uint16_t>(v);
        bytes.push_back(static_cast<uint8_t>(u & 0xff));
        bytes.push_back(static_cast<uint8_t>(u >> 8));
    }
    // The samples still buffered begin here; those before are in the file.
    const uint64_t buffered_from = total - buf_.size() / 2;
    size_t in_file = 0;
    if (at < buffered_from) {
        // Example: 5000 samples written, 904 of them still buffered, so the buffer begins at 4096.
        // Ten samples at 4090 put 6 (12 bytes) in the file and the other 4 at offset 0 of the
        // buffer.
        in_file = static_cast<size_t>(std::min<uint64_t>(samples.size(), buffered_from - at)) * 2;
        MQ_CHECK(write_all_at(fd_, bytes.data(), in_file, static_cast<off_t>(kHeaderSize + at * 2)));
    }
    if (in_file < bytes.size()) {
        const size_t offset = static_cast<size_t>((at * 2 + in_file) - buffered_from * 2);
        std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(in_file), bytes.end(),
                  buf_.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    return {};
}

Status FileWriter::update_header() {
    if (fd_ < 0) return Error("bestand is gesloten");
    // Samples go out before the sizes that count them. If this flush fails the header keeps its
    // old sizes until a later call.
    MQ_CHECK(flush_buffer());
    // After a failed write the count may exceed what reached the file; the
    // header must never announce more than is there.
    uint64_t data = data_bytes_;
    // Example: 20000 bytes counted but a file of 10044 bytes gives a data size of 10000. If fstat
    // fails, the plain count is used.
    if (failed_) {
        struct stat st {};
        if (::fstat(fd_, &st) == 0 && static_cast<uint64_t>(st.st_size) >= kHeaderSize)
            data = std::min<uint64_t>(data, static_cast<uint64_t>(st.st_size) - kHeaderSize);
    }
    Status s;
    put_sizes(fd_, data, &s);
    return s;
}

// Covers only what has been handed to the kernel; samples still in the buffer are not included, so
// update_header has to come first, as finish does it.
Status FileWriter::sync() {
    if (fd_ < 0) return Error("bestand is gesloten");
    while (::fsync(fd_) != 0) {
        if (errno != EINTR) return os_error(errno);
    }
    return {};
}

// Leaves the file open and locked: other functions still find it in use until close or the
// destructor runs.
Status FileWriter::finish() {
    MQ_CHECK(update_header());
    return sync();
}

}  // namespace morquel::wav
