#include "lib/age/age.hpp"

#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cerrno>
#include <cstring>

#include "lib/age/base64.hpp"
#include "lib/age/header.hpp"
#include "lib/age/hkdf.hpp"
#include "lib/age/parallel.hpp"

namespace morquel::age {
namespace {

constexpr std::size_t kTag = crypto_aead_chacha20poly1305_ietf_ABYTES;
constexpr std::size_t kSealedChunk = kChunkSize + kTag;
constexpr std::size_t kNonceSize = 16;
constexpr std::size_t kMaxHeaderLine = 64 * 1024;

void init_sodium() {
    static const int once = sodium_init();
    (void)once;
}

std::string_view text_of(const std::uint8_t* p, std::size_t n) {
    return {reinterpret_cast<const char*>(p), n};
}

// The STREAM nonce: an 11-byte big-endian chunk counter and the last-chunk flag.
struct ChunkNonce {
    std::uint8_t bytes[crypto_aead_chacha20poly1305_ietf_NPUBBYTES] = {};
    Status advance() {
        for (int i = 10; i >= 0; --i)
            if (++bytes[i] != 0) return {};
        return payload_error("te veel blokken");
    }
    void set_last(bool last) { bytes[11] = last ? 1 : 0; }
    // The nonce `k` chunks further on (the flag byte is left as it is).
    ChunkNonce plus(std::uint64_t k) const {
        ChunkNonce n = *this;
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
    std::size_t workers = std::min<std::size_t>({n, hw ? hw : 1u, 8u});
    if (n < kParallelFrom) workers = 1;
    parallel_for(n, fn, workers);
}

void payload_key(const FileKey& file_key, std::string_view nonce, Key32& out) {
    hkdf_sha256(text_of(file_key.data(), file_key.size()), nonce, "payload", out.data(), out.size());
}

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
        if (pos_ < buf_.size()) {
            done = std::min(len, buf_.size() - pos_);
            std::memcpy(out, buf_.data() + pos_, done);
            pos_ += done;
        }
        while (done < len && !eof_) {
            MQ_TRY(auto n, src_(out + done, len - done));
            if (n == 0) eof_ = true;
            done += n;
        }
        return done;
    }

private:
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
    std::string pending;  // at most one chunk of plaintext not yet sealed
    std::string sealed;
    bool finished = false;
    bool failed = false;

    ~State() {
        sodium_memzero(key.data(), key.size());
        wipe(pending);
    }

    Status seal(std::string_view plain, bool last) {
        nonce.set_last(last);
        sealed.resize(plain.size() + kTag);
        auto* out = reinterpret_cast<std::uint8_t*>(sealed.data());
        crypto_aead_chacha20poly1305_ietf_encrypt_detached(
            out, out + plain.size(), nullptr, reinterpret_cast<const std::uint8_t*>(plain.data()),
            plain.size(), nullptr, 0, nullptr, nonce.bytes, key.data());
        MQ_CHECK(nonce.advance());
        return sink(sealed);
    }
};

Encryptor::Encryptor(std::unique_ptr<State> s) : s_(std::move(s)) {}
Encryptor::~Encryptor() = default;

Result<std::unique_ptr<Encryptor>> Encryptor::open(const std::vector<X25519Recipient>& recipients,
                                                   Sink sink) {
    init_sodium();
    if (recipients.empty()) return Error("geen ontvangers opgegeven");
    FileKey file_key;
    randombytes_buf(file_key.data(), file_key.size());
    std::vector<Stanza> stanzas;
    for (const auto& r : recipients) stanzas.push_back(r.wrap(file_key));
    std::string header = header_mac_input(stanzas);
    std::uint8_t mac[32];
    header_mac(file_key, header, mac);
    header += " " + b64_encode(text_of(mac, sizeof mac)) + "\n";

    std::uint8_t nonce[kNonceSize];
    randombytes_buf(nonce, sizeof nonce);
    header.append(text_of(nonce, sizeof nonce));

    auto state = std::make_unique<State>();
    state->sink = std::move(sink);
    payload_key(file_key, text_of(nonce, sizeof nonce), state->key);
    sodium_memzero(file_key.data(), file_key.size());
    state->pending.reserve(kChunkSize);
    MQ_CHECK(state->sink(header));
    return std::unique_ptr<Encryptor>(new Encryptor(std::move(state)));
}

Status Encryptor::write(std::string_view bytes) {
    if (s_->finished || s_->failed) return Error("age-writer is al afgesloten");
    while (!bytes.empty()) {
        if (s_->pending.empty() && bytes.size() > kParallelFrom * kChunkSize) {
            // Whole chunks that more data follows: never the last one.
            std::size_t chunks = std::min((bytes.size() - 1) / kChunkSize, kBatchChunks);
            auto& sealed = s_->sealed;
            sealed.resize(chunks * kSealedChunk);
            auto* out = reinterpret_cast<std::uint8_t*>(sealed.data());
            auto* in = reinterpret_cast<const std::uint8_t*>(bytes.data());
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

Status Encryptor::finish() {
    if (s_->finished || s_->failed) return Error("age-writer is al afgesloten");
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

Status Decryptor::unlock(const X25519Identity& identity) {
    if (s_->unlocked) return {};
    std::optional<FileKey> file_key;
    for (const auto& stanza : s_->header.stanzas) {
        MQ_TRY(file_key, identity.unwrap(stanza));
        if (file_key) break;
    }
    if (!file_key)
        return Error::of_kind("geen van de ontvangers van het bestand hoort bij deze identiteit",
                              NoMatch{});
    std::uint8_t mac[32];
    header_mac(*file_key, s_->header.mac_input, mac);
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

Result<std::string> Decryptor::read_all(std::size_t size_hint) {
    if (!s_->unlocked) return Error("age-decryptor is niet ontgrendeld");
    if (s_->consumed) return Error("age-decryptor is al gelezen");
    s_->consumed = true;
    std::string out;
    out.reserve(size_hint);
    // A batch of chunks and one byte beyond it, which tells whether the batch
    // ends the file.
    const std::size_t batch_bytes = kBatchChunks * kSealedChunk;
    std::string buf(batch_bytes + 1, '\0');
    std::size_t carried = 0;
    ChunkNonce nonce;
    auto fail = [&out](std::string text) -> Result<std::string> {
        wipe(out);
        return payload_error(std::move(text));
    };
    for (bool first = true;; first = false) {
        MQ_TRY(auto got, s_->in.read(buf.data() + carried, batch_bytes + 1 - carried));
        std::size_t n = got + carried;
        const bool at_end = n <= batch_bytes;
        if (n == 0) return fail("het bestand bevat geen enkel blok");
        std::size_t chunks = at_end ? (n + kSealedChunk - 1) / kSealedChunk : kBatchChunks;
        std::size_t last_len = at_end ? n - (chunks - 1) * kSealedChunk : kSealedChunk;
        if (last_len < kTag) return fail("afgebroken blok aan het einde van het bestand");
        if (at_end && last_len == kTag && !(first && chunks == 1))
            return fail("leeg laatste blok na een vol blok");
        std::size_t at = out.size();
        out.resize(at + (chunks - 1) * kChunkSize + (last_len - kTag));
        auto* dst = reinterpret_cast<std::uint8_t*>(out.data() + at);
        const auto* src = reinterpret_cast<const std::uint8_t*>(buf.data());
        std::atomic<std::size_t> first_bad{chunks};
        const ChunkNonce base = nonce;
        const auto& key = s_->key;
        parallel_chunks(chunks, [&](std::size_t i) {
            bool last = at_end && i + 1 == chunks;
            std::size_t len = last ? last_len : kSealedChunk;
            ChunkNonce cn = base.plus(i);
            cn.set_last(last);
            const auto* c = src + i * kSealedChunk;
            if (crypto_aead_chacha20poly1305_ietf_decrypt_detached(dst + i * kChunkSize, nullptr, c, len - kTag,
                                                                    c + len - kTag, nullptr, 0, cn.bytes,
                                                                    key.data()) != 0) {
                std::size_t cur = first_bad.load();
                while (i < cur && !first_bad.compare_exchange_weak(cur, i)) {}
            }
        });
        if (first_bad.load() < chunks) {
            bool last = at_end && first_bad.load() + 1 == chunks;
            return fail(last ? "het laatste blok is beschadigd of het bestand is afgebroken"
                             : "een blok is beschadigd, of er staat data na het laatste blok");
        }
        if (at_end) return out;
        nonce = base.plus(chunks);
        buf[0] = buf[batch_bytes];
        carried = 1;
    }
}

// ---- whole buffers and file descriptors --------------------------------------

Result<std::string> encrypt(std::string_view plaintext, const std::vector<X25519Recipient>& recipients) {
    std::string out;
    out.reserve(plaintext.size() + plaintext.size() / kChunkSize * kTag + 512);
    MQ_TRY(auto enc, Encryptor::open(recipients, [&out](std::string_view b) -> Status {
        out.append(b);
        return {};
    }));
    MQ_CHECK(enc->write(plaintext));
    MQ_CHECK(enc->finish());
    return out;
}

Result<std::string> decrypt(std::string_view file, const X25519Identity& identity) {
    MQ_TRY(auto dec, Decryptor::open(string_source(file)));
    MQ_CHECK(dec->unlock(identity));
    return dec->read_all(file.size());
}

Source fd_source(int fd) {
    return [fd](char* buf, std::size_t len) -> Result<std::size_t> {
        for (;;) {
            ssize_t n = ::read(fd, buf, len);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) return os_error(errno);
        }
    };
}

Source string_source(std::string_view bytes) {
    return [bytes, pos = std::size_t{0}](char* buf, std::size_t len) mutable -> Result<std::size_t> {
        std::size_t n = std::min(len, bytes.size() - pos);
        std::memcpy(buf, bytes.data() + pos, n);
        pos += n;
        return n;
    };
}

Sink fd_sink(int fd) {
    return [fd](std::string_view bytes) -> Status {
        while (!bytes.empty()) {
            ssize_t n = ::write(fd, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return os_error(errno);
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    };
}

}  // namespace morquel::age
