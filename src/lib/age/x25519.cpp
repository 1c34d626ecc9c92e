/*
 * Seals a 16-byte file key to an X25519 public key and opens it again with the matching secret.
 * The wrapping side makes an ephemeral key pair, agrees on a shared secret, derives a one-use key
 * in wrap_key and encrypts with ChaCha20-Poly1305; the stanza carries the ephemeral public share
 * and the ciphertext. The unwrapping side reaches the same shared secret from that share and
 * repeats the derivation, so both must feed wrap_key identical bytes. Keys travel as bech32 text,
 * told apart by their prefix.
 */
#include "lib/age/x25519.hpp"

#include <sodium.h>

#include <cstring>

#include "lib/age/base64.hpp"
#include "lib/age/bech32.hpp"
#include "lib/age/errors.hpp"
#include "lib/age/hkdf.hpp"

namespace morquel::age {
namespace {

constexpr std::string_view kStanzaType = "X25519";
constexpr std::string_view kWrapInfo = "age-encryption.org/v1/X25519";
constexpr std::string_view kSecretHrp = "age-secret-key-";
constexpr std::string_view kPublicHrp = "age";

std::string_view as_text(const std::uint8_t* p, std::size_t n) { return {reinterpret_cast<const char*>(p), n}; }

// The salt is the ephemeral share followed by the recipient key, 64 bytes in that order; swapping
// the halves on one side would yield another key and fail authentication.
void wrap_key(const Key32& shared, const Key32& share, const Key32& recipient, Key32& out) {
    std::uint8_t salt[64];
    std::memcpy(salt, share.data(), 32);
    std::memcpy(salt + 32, recipient.data(), 32);
    hkdf_sha256(as_text(shared.data(), 32), as_text(salt, 64), kWrapInfo, out.data(), out.size());
}

void ensure_sodium() {
    static const int once = sodium_init();
    (void)once;
}

}  // namespace

void wipe(std::string& s) {
    // Zeroes before clearing, since clear() only resets the length and may leave the characters in
    // the buffer.
    if (!s.empty()) sodium_memzero(s.data(), s.size());
    s.clear();
}

Result<X25519Recipient> X25519Recipient::parse(std::string_view text) {
    auto b = bech32_decode(text);
    if (!b || b->hrp != kPublicHrp || b->data.size() != 32) return Error("ongeldige age-ontvanger");
    Key32 pub;
    std::memcpy(pub.data(), b->data.data(), 32);
    return X25519Recipient(pub);
}

std::string X25519Recipient::to_text() const { return bech32_encode(kPublicHrp, as_text(pub_.data(), pub_.size())); }

Stanza X25519Recipient::wrap(const FileKey& file_key) const {
    ensure_sodium();
    Key32 eph, share, shared, key;
    // An all-zero shared secret comes only from a low-order recipient key; a
    // fresh ephemeral scalar cannot help then, but the loop keeps us from ever
    // writing such a stanza.
    for (;;) {
        randombytes_buf(eph.data(), eph.size());
        crypto_scalarmult_base(share.data(), eph.data());
        if (crypto_scalarmult(shared.data(), eph.data(), pub_.data()) == 0) break;
    }
    wrap_key(shared, share, pub_, key);
    std::uint8_t body[16 + crypto_aead_chacha20poly1305_ietf_ABYTES];
    // An all-zero nonce is allowed here because each call derives its key from a fresh ephemeral
    // scalar and encrypts one message with it.
    const std::uint8_t nonce[crypto_aead_chacha20poly1305_ietf_NPUBBYTES] = {};
    crypto_aead_chacha20poly1305_ietf_encrypt(body, nullptr, file_key.data(), file_key.size(), nullptr, 0, nullptr,
                                              nonce, key.data());
    Stanza s;
    s.type = kStanzaType;
    s.args = {b64_encode(as_text(share.data(), 32))};
    s.body.assign(reinterpret_cast<const char*>(body), sizeof body);
    sodium_memzero(eph.data(), eph.size());
    sodium_memzero(shared.data(), shared.size());
    sodium_memzero(key.data(), key.size());
    return s;
}

X25519Identity::~X25519Identity() { sodium_memzero(secret_.data(), secret_.size()); }

X25519Identity X25519Identity::generate() {
    ensure_sodium();
    X25519Identity id;
    // No clamping is needed: libsodium clamps the scalar in each multiplication, so the stored
    // bytes stay as drawn.
    randombytes_buf(id.secret_.data(), id.secret_.size());
    return id;
}

X25519Identity X25519Identity::from_secret(const Key32& secret) {
    X25519Identity id;
    id.secret_ = secret;
    return id;
}

Result<X25519Identity> X25519Identity::parse(std::string_view text) {
    auto b = bech32_decode(text);
    bool ok = b && b->hrp == kSecretHrp && b->data.size() == 32;
    X25519Identity id;
    if (ok) std::memcpy(id.secret_.data(), b->data.data(), 32);
    // Runs for every decoded text, also one with a wrong prefix or length, and must follow the
    // test and the copy because wipe empties the data.
    if (b) wipe(b->data);
    if (!ok) return Error("ongeldige age-identiteit");
    return id;
}

std::string X25519Identity::to_text() const {
    std::string text = bech32_encode(kSecretHrp, as_text(secret_.data(), secret_.size()));
    for (auto& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

X25519Recipient X25519Identity::recipient() const {
    ensure_sodium();
    Key32 pub;
    crypto_scalarmult_base(pub.data(), secret_.data());
    return X25519Recipient(pub);
}

Result<std::optional<FileKey>> X25519Identity::unwrap(const Stanza& stanza) const {
    ensure_sodium();
    if (stanza.type != kStanzaType) return std::optional<FileKey>{};
    if (stanza.args.size() != 1) return header_error("X25519-stanza heeft niet één argument");
    auto share_bytes = b64_decode(stanza.args[0]);
    if (!share_bytes || share_bytes->size() != 32) return header_error("ongeldige X25519-sleuteldeel in stanza");
    // With the 16-byte tag this demands 32 bytes, so decryption writes exactly the 16 that
    // file_key holds; a longer body would overrun it.
    if (stanza.body.size() != 16 + crypto_aead_chacha20poly1305_ietf_ABYTES)
        return header_error("X25519-stanza heeft een body van de verkeerde lengte");
    Key32 share, shared, key;
    std::memcpy(share.data(), share_bytes->data(), 32);
    if (crypto_scalarmult(shared.data(), secret_.data(), share.data()) != 0)
        return header_error("X25519-stanza geeft een ongeldig gedeeld geheim");
    // The stanza does not carry the recipient key, so it is recomputed from the secret to rebuild
    // the salt.
    Key32 self = recipient().public_key();
    wrap_key(shared, share, self, key);
    FileKey file_key;
    const std::uint8_t nonce[crypto_aead_chacha20poly1305_ietf_NPUBBYTES] = {};
    int rc = crypto_aead_chacha20poly1305_ietf_decrypt(file_key.data(), nullptr, nullptr,
                                                       reinterpret_cast<const std::uint8_t*>(stanza.body.data()),
                                                       stanza.body.size(), nullptr, 0, nonce, key.data());
    sodium_memzero(shared.data(), shared.size());
    sodium_memzero(key.data(), key.size());
    // The tag fails for another recipient's stanza and for an altered one alike; the two cannot be
    // told apart here, so the result is no match rather than an error.
    if (rc != 0) return std::optional<FileKey>{};
    return std::optional<FileKey>(file_key);
}

}  // namespace morquel::age
