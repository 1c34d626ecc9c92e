#pragma once
// age's X25519 identities ("AGE-SECRET-KEY-1…") and recipients ("age1…"), and
// the recipient stanza that carries the file key.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/age/header.hpp"
#include "lib/base/error.hpp"

namespace morquel::age {

using Key32 = std::array<std::uint8_t, 32>;
using FileKey = std::array<std::uint8_t, 16>;

// Overwrites a string that held secret text.
void wipe(std::string& s);

class X25519Recipient {
public:
    explicit X25519Recipient(const Key32& pub) : pub_(pub) {}
    static Result<X25519Recipient> parse(std::string_view text);
    std::string to_text() const;
    const Key32& public_key() const { return pub_; }

    // The stanza that gives the file key to this recipient.
    Stanza wrap(const FileKey& file_key) const;

private:
    Key32 pub_;
};

class X25519Identity {
public:
    // From the system's cryptographic random source.
    static X25519Identity generate();
    static X25519Identity from_secret(const Key32& secret);
    static Result<X25519Identity> parse(std::string_view text);

    X25519Identity(const X25519Identity& o) : secret_(o.secret_) {}
    X25519Identity& operator=(const X25519Identity& o) {
        secret_ = o.secret_;
        return *this;
    }
    ~X25519Identity();

    // The 74-character upper-case text; wipe it when done.
    std::string to_text() const;
    X25519Recipient recipient() const;

    // The file key from an X25519 stanza: nullopt when the stanza is for someone
    // else; a HeaderError when it is malformed (or would give the all-zero secret).
    Result<std::optional<FileKey>> unwrap(const Stanza& stanza) const;

private:
    X25519Identity() = default;
    Key32 secret_{};
};

}  // namespace morquel::age
