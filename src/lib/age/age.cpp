/*
 * Writes and reads age files: a header that wraps one random file key for each recipient, a
 * 16-byte nonce, then the payload in chunks sealed with ChaCha20-Poly1305. Writing goes through
 * Encryptor (open, write, finish) or in one call through encrypt_from; reading goes through
 * Decryptor's open, unlock and then a single read. A chunk's nonce depends only on its position
 * and on whether it is the last, so chunks can be sealed and opened on several cores in any order.
 * The streaming paths hand run_batches a take, a work and a give step, and use Lookahead to learn
 * which batch ends the input.
 */
#include "lib/age/age.hpp"

#include <sodium.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "lib/age/base64.hpp"
#include "lib/age/batches.hpp"
#include "lib/age/header.hpp"
#include "lib/age/hkdf.hpp"
#include "lib/age/parallel.hpp"

namespace morquel::age {
namespace {

constexpr std::size_t kTag = crypto_aead_chacha20poly1305_ietf_ABYTES;
// Every payload chunk but the last takes exactly this many bytes in the file, so chunk i of a
// batch starts at i * kSealedChunk.
constexpr std::size_t kSealedChunk = kChunkSize + kTag;
constexpr std::size_t kNonceSize = 16;
// Bounds what BufferedSource::line gathers when the input has no newline, such as a large file
// that is not an age file at all.
constexpr std::size_t kMaxHeaderLine = 64 * 1024;

// The function-local static runs sodium_init once, even when several threads get here together.
// Both ways in, new_file_start and Decryptor::open, call it before any other libsodium use.
void init_sodium() {
    static const int once = sodium_init();
    (void)once;
}

std::string_view text_of(const std::uint8_t* p, std::size_t n) { return {reinterpret_cast<const char*>(p), n}; }

// The STREAM nonce: an 11-byte big-endian chunk counter and the last-chunk flag.
struct ChunkNonce {
    // Bytes 0 to 10 are the counter and byte 11 is the flag. All zero is therefore chunk 0, not
    // last. Starting from zero in each file is sound because the payload key is derived afresh per
    // file, so no key and nonce pair comes back.
    std::uint8_t bytes[crypto_aead_chacha20poly1305_ietf_NPUBBYTES] = {};
    Status advance() {
        // Adds one from the lowest byte up: a byte that wraps from 0xff to 0 carries into the one
        // before it. Only when all 11 bytes wrap is the counter used up, and going on would repeat
        // a nonce.
        for (int i = 10; i >= 0; --i)
            if (++bytes[i] != 0) return {};
        return payload_error("te veel blokken");
    }
    void set_last(bool last) { bytes[11] = last ? 1 : 0; }
    // The nonce `k` chunks further on (the flag byte is left as it is).
    ChunkNonce plus(std::uint64_t k) const {
        ChunkNonce n = *this;
        // Adds k byte by byte with carry. From counter 0, k = 300 (0x12c) puts 0x2c in byte 10 and
        // 1 in byte 9; from 255, k = 1 gives the sum 256, so byte 10 becomes 0 and the 1 moves to
        // byte 9. Unlike advance it reports no overflow, but from zero a 64-bit k cannot fill 11
        // bytes.
        for (int i = 10; i >= 0 && k; --i) {
            std::uint64_t sum = n.bytes[i] + (k & 0xff);
            n.bytes[i] = static_cast<std::uint8_t>(sum);
            k = (k >> 8) + (sum >> 8);
        }
        return n;
    }
};

// Chunks are sealed and opened independently, so long payloads are spread
// over several cores: a batch at a time, to keep memory bounded.
constexpr std::size_t kBatchChunks = 128;
constexpr std::size_t kParallelFrom = 4;

void parallel_chunks(std::size_t n, const std::function<void(std::size_t)>& fn) {
    unsigned hw = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 for unknown, which counts as one core. Below kParallelFrom
    // chunks the work stays with one worker.
    std::size_t workers = std::min<std::size_t>({n, hw ? hw : 1u, 8u});
    if (n < kParallelFrom) workers = 1;
    parallel_for(n, fn, workers);
}

// Streams go through batches small enough to stay in the caches, one per
// worker; the workers are started only as long input asks for them. Reading
// and writing the files bound a stream long before the cipher does: more than
// a few workers only take cores from the rest of the machine.
constexpr std::size_t kStreamChunks = 16;
constexpr std::size_t kMaxStreamWorkers = 4;

std::size_t stream_workers() {
    unsigned hw = std::thread::hardware_concurrency();
    return std::min<std::size_t>(hw ? hw : 1u, kMaxStreamWorkers);
}

// Fills batches of `size` bytes; one byte read beyond each tells whether the
// batch ends the input. The batch's buffer holds `size + 1` bytes.
class Lookahead {
public:
    Lookahead(Source src, std::size_t size) : src_(std::move(src)), size_(size) {}
    // With size 10, an input of 10 bytes stops short of the 11 wanted, so its one batch is the
    // last and is full. An input of 11 bytes gives a full batch, then a last batch with just the
    // carried byte. An empty last batch thus means the whole input was empty. The carry belongs to
    // the very next batch, so fills must follow input order and not overlap.
    Status fill(Batch& b) {
        const std::size_t want = size_ + 1;
        std::size_t n = 0;
        if (has_carry_) {
            b.in[0] = carry_;
            n = 1;
        }
        // A source may return fewer bytes than asked for; only 0 means the end.
        while (n < want) {
            MQ_TRY(auto got, src_(b.in.data() + n, want - n));
            if (got == 0) break;
            n += got;
        }
        b.last = n < want;
        has_carry_ = !b.last;
        if (has_carry_) {
            // The extra byte stays in the buffer past in_len and is also the first byte of the
            // next batch, so the work step must go by in_len.
            carry_ = b.in[size_];
            n = size_;
        }
        b.in_len = n;
        return {};
    }

private:
    Source src_;
    std::size_t size_;
    char carry_ = 0;
    bool has_carry_ = false;
};

// The nonce goes into the derivation, and the label "payload" keeps this key apart from the one
// header_mac derives from the same file key.
void payload_key(const FileKey& file_key, std::string_view nonce, Key32& out) {
    hkdf_sha256(text_of(file_key.data(), file_key.size()), nonce, "payload", out.data(), out.size());
}

// The file key does not key the HMAC directly: a key of its own is derived under the label
// "header" and wiped after use. Writing and unlocking both come here, so the two sides agree.
void header_mac(const FileKey& file_key, std::string_view input, std::uint8_t out[32]) {
    Key32 key;
    hkdf_sha256(text_of(file_key.data(), file_key.size()), "", "header", key.data(), key.size());
    hmac_sha256(key.data(), input, out);
    sodium_memzero(key.data(), key.size());
}

// Buffered reading with lines for the header and plain reads for the payload.
class BufferedSource {
public:
    explicit BufferedSource(Source src) : src_(std::move(src)) {}

    // Returns the next line without its newline, or nothing at the end of the input. Text after
    // the last newline is dropped and reported as the end too, so a header cut off in mid-line
    // yields no partial line.
    Result<std::optional<std::string>> line() {
        std::string out;
        for (;;) {
            if (pos_ == buf_.size()) {
                MQ_TRY(bool more, refill());
                if (!more) return std::optional<std::string>{};
            }
            auto nl = std::find(buf_.begin() + static_cast<std::ptrdiff_t>(pos_), buf_.end(), '\n');
            auto n = static_cast<std::size_t>(nl - buf_.begin()) - pos_;
            out.append(buf_, pos_, n);
            pos_ += n;
            // Tested after each buffered piece, so an endless line is given up at most one
            // 4096-byte refill past the limit.
            if (out.size() > kMaxHeaderLine) return header_error("te lange regel in de header");
            if (nl != buf_.end()) {
                ++pos_;
                return std::optional<std::string>(std::move(out));
            }
        }
    }

    // Reads until `len` bytes or the end of the input.
    Result<std::size_t> read(char* out, std::size_t len) {
        std::size_t done = 0;
        // Looking for header lines reads ahead by up to 4096 bytes, so the start of the payload
        // may already be in the buffer. It has to be handed out before the source is asked for
        // more, or the payload would lose its first bytes.
        if (pos_ < buf_.size()) {
            done = std::min(len, buf_.size() - pos_);
            std::memcpy(out, buf_.data() + pos_, done);
            pos_ += done;
        }
        while (done < len && !eof_) {
            MQ_TRY(auto n, src_(out + done, len - done));
            // Once the source has reported its end it is not asked again, neither here nor in
            // refill.
            if (n == 0) eof_ = true;
            done += n;
        }
        return done;
    }

private:
    // Replaces the buffer, so it may be called only when pos_ has reached its end; unread bytes
    // would be lost.
    Result<bool> refill() {
        if (eof_) return false;
        buf_.resize(4096);
        MQ_TRY(auto n, src_(buf_.data(), buf_.size()));
        buf_.resize(n);
        pos_ = 0;
        if (n == 0) eof_ = true;
        return n > 0;
    }

    Source src_;
    std::string buf_;
    std::size_t pos_ = 0;
    bool eof_ = false;
};

}  // namespace

// ---- encryption ------------------------------------------------------------

struct Encryptor::State {
    Sink sink;
    Key32 key{};
    ChunkNonce nonce;
    // Held back because only the next write or finish tells whether this chunk is the last.
    std::string pending;  // at most one chunk of plaintext not yet sealed
    std::string sealed;
    bool finished = false;
    bool failed = false;

    ~State() {
        sodium_memzero(key.data(), key.size());
        wipe(pending);
    }

    // Seals one chunk under the current nonce, with the tag right behind the ciphertext, and moves
    // the counter on before the sink sees the bytes. A sink failure therefore cannot lead to the
    // same nonce being used for other data.
    Status seal(std::string_view plain, bool last) {
        nonce.set_last(last);
        sealed.resize(plain.size() + kTag);
        auto* out = reinterpret_cast<std::uint8_t*>(sealed.data());
        crypto_aead_chacha20poly1305_ietf_encrypt_detached(out, out + plain.size(), nullptr,
                                                           reinterpret_cast<const std::uint8_t*>(plain.data()),
                                                           plain.size(), nullptr, 0, nullptr, nonce.bytes, key.data());
        MQ_CHECK(nonce.advance());
        return sink(sealed);
    }
};

Encryptor::Encryptor(std::unique_ptr<State> s) : s_(std::move(s)) {}
Encryptor::~Encryptor() = default;

namespace {

// A new file's header and payload nonce, and the payload key they lead to.
Result<std::string> new_file_start(const std::vector<X25519Recipient>& recipients, Key32& key) {
    init_sodium();
    if (recipients.empty()) return Error("geen ontvangers opgegeven");
    FileKey file_key;
    randombytes_buf(file_key.data(), file_key.size());
    std::vector<Stanza> stanzas;
    for (const auto& r : recipients) stanzas.push_back(r.wrap(file_key));
    std::string header = header_mac_input(stanzas);
    std::uint8_t mac[32];
    // The MAC covers the header as header_mac_input gives it, so it must be computed before the
    // space and its own base64 text are appended.
    header_mac(file_key, header, mac);
    header += " " + b64_encode(text_of(mac, sizeof mac)) + "\n";

    std::uint8_t nonce[kNonceSize];
    randombytes_buf(nonce, sizeof nonce);
    header.append(text_of(nonce, sizeof nonce));
    payload_key(file_key, text_of(nonce, sizeof nonce), key);
    sodium_memzero(file_key.data(), file_key.size());
    return header;
}

}  // namespace

Result<std::unique_ptr<Encryptor>> Encryptor::open(const std::vector<X25519Recipient>& recipients, Sink sink) {
    auto state = std::make_unique<State>();
    MQ_TRY(auto header, new_file_start(recipients, state->key));
    state->sink = std::move(sink);
    // With room for a full chunk up front, pending does not reallocate as it fills; a reallocation
    // would leave plaintext behind in freed memory that the wipe does not reach.
    state->pending.reserve(kChunkSize);
    // The header goes out before the caller gets an Encryptor, so a sink that fails at once shows
    // up here and not at the first write.
    MQ_CHECK(state->sink(header));
    return std::unique_ptr<Encryptor>(new Encryptor(std::move(state)));
}

// Encrypts a whole source and, on failure, tells through failed_at which phase it was in: Open up
// to and including the header, Write for the payload, Finish for the last chunk. On success
// failed_at is left as it was.
Status encrypt_from(const std::vector<X25519Recipient>& recipients, const Source& source, const Sink& sink,
                    EncryptStep* failed_at) {
    EncryptStep step = EncryptStep::Open;
    auto fail = [&](Error e) -> Status {
        if (failed_at) *failed_at = step;
        return e;
    };
    Key32 key{};
    auto header = new_file_start(recipients, key);
    if (!header) return fail(std::move(header).error());
    // Wipes the key on each return from here on. Being declared before the steps, it is destroyed
    // after them.
    struct Wipe {
        Key32& k;
        ~Wipe() { sodium_memzero(k.data(), k.size()); }
    } wipe_key{key};
    if (auto s = sink(*header); !s) return fail(std::move(s).error());
    step = EncryptStep::Write;

    constexpr std::size_t plain_size = kStreamChunks * kChunkSize;
    Lookahead in(source, plain_size);
    BatchSteps steps;
    steps.take = [&in](Batch& b) { return in.fill(b); };
    steps.work = [&key](Batch& b) -> Status {
        // Only the input's last chunk may be short or empty, and it carries the final flag.
        std::size_t chunks =
            b.last ? std::max<std::size_t>(1, (b.in_len + kChunkSize - 1) / kChunkSize) : kStreamChunks;
        // The batch index alone fixes the nonces: batch 2 starts at chunk 32. Workers need no
        // shared counter and may finish in any order.
        const ChunkNonce base = ChunkNonce{}.plus(b.index * kStreamChunks);
        const auto* in = reinterpret_cast<const std::uint8_t*>(b.in.data());
        auto* out = reinterpret_cast<std::uint8_t*>(b.out.data());
        for (std::size_t i = 0; i < chunks; ++i) {
            // Only the final chunk can come out shorter than kChunkSize. With 2 * kChunkSize + 1
            // bytes there are 3 chunks and the third holds 1 byte; with empty input there is one
            // chunk of length 0.
            std::size_t len = std::min(kChunkSize, b.in_len - i * kChunkSize);
            ChunkNonce n = base.plus(i);
            n.set_last(b.last && i + 1 == chunks);
            auto* o = out + i * kSealedChunk;
            crypto_aead_chacha20poly1305_ietf_encrypt_detached(o, o + len, nullptr, in + i * kChunkSize, len, nullptr,
                                                               0, nullptr, n.bytes, key.data());
        }
        b.out_len = b.in_len + chunks * kTag;
        return {};
    };
    // Batches are given one at a time and in order: `step` needs no lock.
    steps.give = [&sink, &step](Batch& b) -> Status {
        std::string_view sealed(b.out.data(), b.out_len);
        if (!b.last) return sink(sealed);
        // Size of the last sealed chunk. Subtracting 1 before the modulo makes an exact multiple
        // count as a full chunk: 2 * kChunkSize bytes give kChunkSize, not 0, and one byte more
        // gives 1. The last chunk is passed to the sink by itself so that only its failure is
        // reported as Finish, as it would be with Encryptor::finish.
        const std::size_t final_len = (b.in_len == 0 ? 0 : (b.in_len - 1) % kChunkSize + 1) + kTag;
        if (sealed.size() > final_len) MQ_CHECK(sink(sealed.substr(0, sealed.size() - final_len)));
        step = EncryptStep::Finish;
        return sink(sealed.substr(sealed.size() - final_len));
    };
    if (auto s = run_batches(steps, plain_size + 1, kStreamChunks * kSealedChunk, stream_workers()); !s)
        return fail(std::move(s).error());
    return {};
}

// Takes input in pieces of any size; the chunk borders do not depend on how it is cut up. After a
// sink or nonce error the Encryptor refuses further writes and finish, because the output may
// already be incomplete.
Status Encryptor::write(std::string_view bytes) {
    if (s_->finished || s_->failed) return Error("age-writer is al afgesloten");
    while (!bytes.empty()) {
        // Seals straight from the caller's bytes without copying them to pending. Each write ends
        // by leaving at least one byte in pending, so only the first non-empty write can come
        // through here; later ones go chunk by chunk.
        if (s_->pending.empty() && bytes.size() > kParallelFrom * kChunkSize) {
            // Whole chunks that more data follows: never the last one.
            std::size_t chunks = std::min((bytes.size() - 1) / kChunkSize, kBatchChunks);
            auto& sealed = s_->sealed;
            sealed.resize(chunks * kSealedChunk);
            auto* out = reinterpret_cast<std::uint8_t*>(sealed.data());
            auto* in = reinterpret_cast<const std::uint8_t*>(bytes.data());
            // The workers count from this copy, and the shared nonce moves on in one step after
            // they are done, so none of them reads a value that is changing.
            const ChunkNonce base = s_->nonce;
            const auto& key = s_->key;
            parallel_chunks(chunks, [&](std::size_t i) {
                ChunkNonce n = base.plus(i);
                n.set_last(false);
                auto* o = out + i * kSealedChunk;
                crypto_aead_chacha20poly1305_ietf_encrypt_detached(o, o + kChunkSize, nullptr, in + i * kChunkSize,
                                                                   kChunkSize, nullptr, 0, nullptr, n.bytes,
                                                                   key.data());
            });
            s_->nonce = base.plus(chunks);
            if (auto st = s_->sink(sealed); !st) {
                s_->failed = true;
                return st;
            }
            // The division of size - 1 above leaves at least one byte over: 5 * kChunkSize bytes
            // seal 4 chunks here and leave a full one, which ends up in pending.
            bytes.remove_prefix(chunks * kChunkSize);
            continue;
        }
        // A full chunk is sealed only once more data follows: the last chunk
        // carries the final flag, also when it is full.
        if (s_->pending.size() == kChunkSize) {
            auto st = s_->seal(s_->pending, false);
            if (!st) {
                s_->failed = true;
                return st;
            }
            s_->pending.clear();
        }
        std::size_t n = std::min(bytes.size(), kChunkSize - s_->pending.size());
        s_->pending.append(bytes.substr(0, n));
        bytes.remove_prefix(n);
    }
    return {};
}

// Must be called for a complete file: it seals what is pending with the final flag, and destroying
// the Encryptor does not do so. When nothing was written this makes one empty chunk, which is how
// an empty payload is stored.
Status Encryptor::finish() {
    if (s_->finished || s_->failed) return Error("age-writer is al afgesloten");
    // Set before sealing, so a second finish is refused even when this one fails.
    s_->finished = true;
    auto st = s_->seal(s_->pending, true);
    wipe(s_->pending);
    return st;
}

// ---- decryption ------------------------------------------------------------

struct Decryptor::State {
    BufferedSource in;
    Header header;
    Key32 key{};
    bool unlocked = false;
    bool consumed = false;

    explicit State(Source src) : in(std::move(src)) {}
    ~State() { sodium_memzero(key.data(), key.size()); }
};

Decryptor::Decryptor(std::unique_ptr<State> s) : s_(std::move(s)) {}
Decryptor::~Decryptor() = default;

// Reads and parses just the header. The payload stays in the source, and is_passphrase can be
// asked before any key is at hand.
Result<std::unique_ptr<Decryptor>> Decryptor::open(Source source) {
    init_sodium();
    auto state = std::make_unique<State>(std::move(source));
    MQ_TRY(state->header, parse_header([&]() { return state->in.line(); }));
    return std::unique_ptr<Decryptor>(new Decryptor(std::move(state)));
}

bool Decryptor::is_passphrase() const {
    for (const auto& s : s_->header.stanzas)
        if (s.type == "scrypt") return true;
    return false;
}

// Tries the stanzas in order until one yields the file key; a stanza for someone else gives
// nothing and the search goes on, while an error ends it. NoMatch is returned before anything past
// the header is read, so the call can be repeated with another identity. Once unlocked, further
// calls do nothing.
Status Decryptor::unlock(const X25519Identity& identity) {
    if (s_->unlocked) return {};
    std::optional<FileKey> file_key;
    for (const auto& stanza : s_->header.stanzas) {
        MQ_TRY(file_key, identity.unwrap(stanza));
        if (file_key) break;
    }
    if (!file_key) return Error::of_kind("geen van de ontvangers van het bestand hoort bij deze identiteit", NoMatch{});
    std::uint8_t mac[32];
    header_mac(*file_key, s_->header.mac_input, mac);
    // Compared in constant time, and before the nonce is read, so no payload key is derived from a
    // header that was changed.
    bool mac_ok = sodium_memcmp(mac, s_->header.mac.data(), 32) == 0;
    if (!mac_ok) {
        sodium_memzero(file_key->data(), file_key->size());
        return Error::of_kind("de header-MAC klopt niet (bestand gewijzigd?)", MacError{});
    }
    char nonce[kNonceSize];
    auto got = s_->in.read(nonce, sizeof nonce);
    if (!got) return std::move(got).error();
    if (*got != sizeof nonce) {
        sodium_memzero(file_key->data(), file_key->size());
        return header_error("de payload-nonce ontbreekt of is te kort");
    }
    payload_key(*file_key, std::string_view(nonce, sizeof nonce), s_->key);
    sodium_memzero(file_key->data(), file_key->size());
    s_->unlocked = true;
    return {};
}

namespace {

// A buffer of hundreds of megabytes is faulted in two megabytes at a time
// instead of page by page (only a hint; the system may not have them).
void prefer_huge_pages(std::string& s) {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kHuge = 2u << 20;
    if (s.capacity() < 8 * kHuge) return;
    auto at = reinterpret_cast<std::uintptr_t>(s.data());
    // madvise needs an aligned start, so the range shrinks inward to whole 2 MiB pages. A 16 MiB
    // buffer at 3 MiB gives 4 MiB to 18 MiB; the edges keep ordinary pages.
    auto begin = (at + kHuge - 1) & ~(kHuge - 1);
    auto end = (at + s.capacity()) & ~(kHuge - 1);
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)s;
#endif
}

}  // namespace

// size_hint only sets the memory reserved up front; a low one costs reallocations, not
// correctness. On failure the plaintext gathered so far is wiped and only the error is returned.
Result<std::string> Decryptor::read_all(std::size_t size_hint) {
    std::string out;
    out.reserve(size_hint);
    prefer_huge_pages(out);
    auto s = read_into([&out](std::string_view b) -> Status {
        out.append(b);
        return {};
    });
    if (!s) {
        wipe(out);
        return std::move(s).error();
    }
    return out;
}

// The sink gets plaintext batch by batch, before the end of the file has been checked. Until this
// returns success the caller must treat what it received as possibly incomplete.
Status Decryptor::read_into(const Sink& sink) {
    if (!s_->unlocked) return Error("age-decryptor is niet ontgrendeld");
    if (s_->consumed) return Error("age-decryptor is al gelezen");
    s_->consumed = true;
    constexpr std::size_t sealed_size = kStreamChunks * kSealedChunk;
    Lookahead in([this](char* buf, std::size_t len) { return s_->in.read(buf, len); }, sealed_size);
    BatchSteps steps;
    steps.take = [&in](Batch& b) { return in.fill(b); };
    steps.work = [&key = s_->key](Batch& b) -> Status {
        const std::size_t n = b.in_len;
        const bool first = b.index == 0;
        if (n == 0) return payload_error("het bestand bevat geen enkel blok");
        std::size_t chunks = b.last ? (n + kSealedChunk - 1) / kSealedChunk : kStreamChunks;
        std::size_t last_len = b.last ? n - (chunks - 1) * kSealedChunk : kSealedChunk;
        if (last_len < kTag) return payload_error("afgebroken blok aan het einde van het bestand");
        // An empty chunk is valid only as the sole chunk of an empty payload. After a full chunk
        // it is refused, since the writer would have put the final flag on that full chunk
        // instead.
        if (b.last && last_len == kTag && !(first && chunks == 1))
            return payload_error("leeg laatste blok na een vol blok");
        const ChunkNonce base = ChunkNonce{}.plus(b.index * kStreamChunks);
        const auto* src = reinterpret_cast<const std::uint8_t*>(b.in.data());
        auto* dst = reinterpret_cast<std::uint8_t*>(b.out.data());
        for (std::size_t i = 0; i < chunks; ++i) {
            const bool last = b.last && i + 1 == chunks;
            const std::size_t len = last ? last_len : kSealedChunk;
            ChunkNonce cn = base.plus(i);
            // The expected flag is part of the nonce, so a file cut exactly at a chunk border
            // fails here: its last chunk was sealed with flag 0 and is opened with 1. Data behind
            // the real last chunk fails the other way round.
            cn.set_last(last);
            const auto* c = src + i * kSealedChunk;
            if (crypto_aead_chacha20poly1305_ietf_decrypt_detached(dst + i * kChunkSize, nullptr, c, len - kTag,
                                                                   c + len - kTag, nullptr, 0, cn.bytes,
                                                                   key.data()) != 0)
                return payload_error(last ? "het laatste blok is beschadigd of het bestand is afgebroken"
                                          : "een blok is beschadigd, of er staat data na het laatste blok");
        }
        b.out_len = (chunks - 1) * kChunkSize + (last_len - kTag);
        return {};
    };
    steps.give = [&sink](Batch& b) { return sink(std::string_view(b.out.data(), b.out_len)); };
    return run_batches(steps, sealed_size + 1, kStreamChunks * kChunkSize, stream_workers());
}

// Like read_into, but damage is a result and not an error: the sink gets every sound chunk up to
// the first bad one, and `why` in the result tells what was wrong there. Errors of the source or
// the sink are still returned as errors.
Result<Intact> Decryptor::read_intact_into(const Sink& sink) {
    if (!s_->unlocked) return Error("age-decryptor is niet ontgrendeld");
    if (s_->consumed) return Error("age-decryptor is al gelezen");
    s_->consumed = true;
    constexpr std::size_t sealed_size = kStreamChunks * kSealedChunk;
    Lookahead in([this](char* buf, std::size_t len) { return s_->in.read(buf, len); }, sealed_size);
    // The damage of each batch that has some, found on any worker; only the
    // earliest one counts, as the batches after it are never given.
    std::mutex damage_m;
    std::map<std::size_t, std::string> damage;
    Intact out;
    bool stopped_at_damage = false;
    BatchSteps steps;
    steps.take = [&in](Batch& b) { return in.fill(b); };
    steps.work = [&key = s_->key, &damage_m, &damage](Batch& b) -> Status {
        const std::size_t n = b.in_len;
        const bool first = b.index == 0;
        const std::size_t chunks = b.last ? (n + kSealedChunk - 1) / kSealedChunk : kStreamChunks;
        // An empty input has 0 chunks, and chunks - 1 would then wrap around; the test on `chunks`
        // prevents that.
        const std::size_t last_len = b.last && chunks ? n - (chunks - 1) * kSealedChunk : kSealedChunk;
        const ChunkNonce base = ChunkNonce{}.plus(b.index * kStreamChunks);
        const auto* src = reinterpret_cast<const std::uint8_t*>(b.in.data());
        auto* dst = reinterpret_cast<std::uint8_t*>(b.out.data());
        auto open = [&](std::size_t i, std::size_t len, bool last) {
            ChunkNonce cn = base.plus(i);
            cn.set_last(last);
            const auto* c = src + i * kSealedChunk;
            return crypto_aead_chacha20poly1305_ietf_decrypt_detached(dst + i * kChunkSize, nullptr, c, len - kTag,
                                                                      c + len - kTag, nullptr, 0, cn.bytes,
                                                                      key.data()) == 0;
        };
        std::string why;
        b.out_len = 0;
        if (n == 0) why = "het bestand bevat geen enkel blok";
        for (std::size_t i = 0; i < chunks && why.empty(); ++i) {
            const bool last = b.last && i + 1 == chunks;
            const std::size_t len = last ? last_len : kSealedChunk;
            if (last && len < kTag) {
                why = "afgebroken blok aan het einde van het bestand";
            } else if (last && len == kTag && !(first && chunks == 1)) {
                why = "leeg laatste blok na een vol blok";
            } else if (open(i, len, last)) {
                b.out_len += len - kTag;
            } else if (last && len == kSealedChunk && open(i, len, false)) {
                // Whole and sound, but not the final chunk: the file was cut right after it.
                b.out_len += kChunkSize;
                why = "het bestand houdt op zonder laatste blok";
            } else {
                why = last ? "het laatste blok is beschadigd of het bestand is afgebroken"
                           : "een blok is beschadigd, of er staat data na het laatste blok";
            }
        }
        // Recorded instead of returned, so that the batch still reaches the give step with the
        // sound chunks before the damage.
        if (!why.empty()) {
            std::lock_guard<std::mutex> g(damage_m);
            damage[b.index] = std::move(why);
        }
        return {};
    };
    steps.give = [&](Batch& b) -> Status {
        // The sink runs before the lock is taken, so slow output does not hold up workers that
        // have damage to record. The lock itself is needed because they may be adding to the map
        // for later batches meanwhile.
        if (b.out_len > 0) {
            MQ_CHECK(sink(std::string_view(b.out.data(), b.out_len)));
            out.bytes += b.out_len;
        }
        std::lock_guard<std::mutex> g(damage_m);
        auto it = damage.find(b.index);
        if (it == damage.end()) return {};
        out.whole = false;
        out.why = it->second;
        stopped_at_damage = true;
        // Returned only to stop run_batches; stopped_at_damage lets the code below tell this stop
        // from a real failure.
        return payload_error(out.why);
    };
    auto ran = run_batches(steps, sealed_size + 1, kStreamChunks * kChunkSize, stream_workers());
    if (!ran && !stopped_at_damage) return std::move(ran).error();
    return out;
}

// ---- whole buffers -------------------------------------------------------------

Result<std::string> encrypt(std::string_view plaintext, const std::vector<X25519Recipient>& recipients) {
    std::string out;
    // Room for the payload, one 16-byte tag per chunk and 512 bytes for the header. The division
    // plus 1 covers a partial or empty last chunk and counts one tag too many for an exact
    // multiple. A longer header merely makes the string grow.
    out.reserve(plaintext.size() + (plaintext.size() / kChunkSize + 1) * kTag + 512);
    MQ_CHECK(encrypt_from(recipients, string_source(plaintext), [&out](std::string_view b) -> Status {
        out.append(b);
        return {};
    }));
    return out;
}

Result<std::string> decrypt(std::string_view file, const X25519Identity& identity) {
    MQ_TRY(auto dec, Decryptor::open(string_source(file)));
    MQ_CHECK(dec->unlock(identity));
    // The file's size is a sufficient hint: the plaintext is shorter by the header, the nonce and
    // the tags.
    return dec->read_all(file.size());
}

}  // namespace morquel::age
