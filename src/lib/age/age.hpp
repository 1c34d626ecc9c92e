#pragma once
// age v1 files (age-encryption.org/v1) for X25519 recipients: streaming
// encryption into a sink, decryption from a source. Plaintext leaves
// `read_all` only once the final chunk has authenticated; `read_into` hands it
// on as it goes, for callers that throw it away on failure.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/age/errors.hpp"
#include "lib/age/x25519.hpp"
#include "lib/base/error.hpp"

namespace morquel::age {

inline constexpr std::size_t kChunkSize = 64 * 1024;

// Takes every byte given or fails.
using Sink = std::function<Status(std::string_view)>;
// Fills up to `len` bytes; 0 means the end of the input.
using Source = std::function<Result<std::size_t>(char* buf, std::size_t len)>;
// The streaming forms below call their source and sink from worker threads,
// one call at a time and in order.

class Encryptor {
public:
    static Result<std::unique_ptr<Encryptor>> open(const std::vector<X25519Recipient>& recipients, Sink sink);
    ~Encryptor();
    Status write(std::string_view bytes);
    // Writes the final chunk. Nothing may be written afterwards.
    Status finish();

private:
    struct State;
    explicit Encryptor(std::unique_ptr<State> s);
    std::unique_ptr<State> s_;
};

// What read_intact_into gave: the whole payload, or its intact beginning.
struct Intact {
    bool whole = true;
    std::uint64_t bytes = 0;  // plaintext given to the sink
    std::string why;          // the damage, when not whole
};

class Decryptor {
public:
    // Reads and checks the header's form (HeaderError).
    static Result<std::unique_ptr<Decryptor>> open(Source source);
    ~Decryptor();
    // The file is for a passphrase (an scrypt stanza), not for recipients.
    bool is_passphrase() const;
    // Finds the file key (NoMatch, HeaderError) and checks the header MAC (MacError).
    Status unlock(const X25519Identity& identity);
    // The whole plaintext (PayloadError); `size_hint` reserves memory up front.
    Result<std::string> read_all(std::size_t size_hint = 0);
    // The plaintext into `sink`, a batch at a time (PayloadError). Bytes reach
    // the sink before the end of the file has authenticated: after a failure
    // everything it was given must be thrown away.
    Status read_into(const Sink& sink);
    // As read_into, but a damaged payload is not an error: the sink gets every
    // chunk that authenticates before the first one that does not (what
    // `age -d` writes out of a damaged file), and the answer says where the
    // damage begins. Errors are the source's and the sink's only.
    Result<Intact> read_intact_into(const Sink& sink);

private:
    struct State;
    explicit Decryptor(std::unique_ptr<State> s);
    std::unique_ptr<State> s_;
};

// Where an encryption stopped: making and writing the header, the payload
// before the final chunk (reading the source included), or the final chunk.
enum class EncryptStep { Open, Write, Finish };

// Everything `source` gives, as one age file into `sink`: batches of chunks
// are read, sealed in parallel and written in order, in bounded memory. The
// final chunk reaches the sink in a call of its own; on failure `failed_at`
// (when given) says in which step.
Status encrypt_from(const std::vector<X25519Recipient>& recipients, const Source& source, const Sink& sink,
                    EncryptStep* failed_at = nullptr);

// Whole-buffer forms.
Result<std::string> encrypt(std::string_view plaintext, const std::vector<X25519Recipient>& recipients);
Result<std::string> decrypt(std::string_view file, const X25519Identity& identity);

// Sources and sinks over a file descriptor (EINTR retried).
Source fd_source(int fd);
Sink fd_sink(int fd);
// A source over bytes in memory, which must outlive it.
Source string_source(std::string_view bytes);

}  // namespace morquel::age
