/*
 * Decides whether downloaded bytes carry a valid signature for one given version and target.
 * verify_release is the full check: it has verify_minisign test the key, the data signature and
 * the signed comment, and then compares that comment with the expected text. Cheap checks of form
 * come before the cryptography, and the first failure ends the run with its own message. Nothing
 * is kept between calls.
 */
#include "lib/updates/minisign.hpp"

#include <sodium.h>

#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "lib/base/base64.hpp"

namespace morquel::updates {
namespace {

constexpr const char* kBadKey = "de sleutel voor updates is ongeldig";
constexpr const char* kBadSignature = "de handtekening van de update is onleesbaar";
constexpr const char* kNotSigned = "de handtekening van de update klopt niet";

// The lines of a minisign file, without line ends (CRLF tolerated).
std::vector<std::string> lines_of(const std::string& text) {
    // Empty lines in between are kept, because callers pick lines by position; a final line end
    // adds none. "a\r\nb\n" gives "a" and "b".
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return out;
}

bool starts_with(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }

struct PublicKey {
    std::array<unsigned char, 8> key_id;
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key;
};

// Base64 is undone twice: once for the file as a whole and once for its second line, which holds
// the key. Lines after the second are ignored.
Result<PublicKey> parse_public_key(std::string_view pubkey_b64) {
    auto file = base64_decode(pubkey_b64);
    if (!file) return Error(kBadKey);
    auto lines = lines_of(*file);
    if (lines.size() < 2 || !starts_with(lines[0], "untrusted comment:")) return Error(kBadKey);
    auto raw = base64_decode(lines[1]);
    // The exact size, 2 + 8 + 32 = 42 bytes, must be settled before the copies below, which fill
    // both fixed arrays without further checks.
    if (!raw || raw->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES || raw->compare(0, 2, "Ed") != 0)
        return Error(kBadKey);
    PublicKey pk;
    std::copy(raw->begin() + 2, raw->begin() + 10, pk.key_id.begin());
    std::copy(raw->begin() + 10, raw->end(), pk.key.begin());
    return pk;
}

}  // namespace

Result<std::string> verify_minisign(std::string_view pubkey_b64, std::string_view sig_b64,
                                    std::span<const std::uint8_t> data) {
    MQ_TRY(auto pk, parse_public_key(pubkey_b64));
    auto file = base64_decode(sig_b64);
    if (!file) return Error(kBadSignature);
    auto lines = lines_of(*file);
    // By position: untrusted comment, signature, trusted comment, global signature. The count is
    // tested first so that the indexes exist.
    if (lines.size() < 4 || !starts_with(lines[0], "untrusted comment:") || !starts_with(lines[2], "trusted comment: "))
        return Error(kBadSignature);
    auto sig = base64_decode(lines[1]);
    auto global = base64_decode(lines[3]);
    // 2 + 8 + 64 = 74 bytes for the signature line, and the bare 64 for the global one. The reads
    // at fixed offsets below rely on this.
    if (!sig || sig->size() != 2 + 8 + crypto_sign_BYTES || !global || global->size() != crypto_sign_BYTES)
        return Error(kBadSignature);
    // Case matters: "Ed" is right in the public key but refused here, where only "ED", the hashed
    // form, goes on.
    const std::string algorithm = sig->substr(0, 2);
    if (algorithm == "Ed") return Error("de update is op de oude manier ondertekend en wordt niet aanvaard");
    if (algorithm != "ED") return Error("de update is met een onbekend algoritme ondertekend");
    // The id is no proof, only a label; comparing it first gives a clearer message than a failed
    // signature would.
    if (std::memcmp(pk.key_id.data(), sig->data() + 2, pk.key_id.size()) != 0)
        return Error("de update is met een andere sleutel ondertekend");

    // The signature covers this 64-byte unkeyed digest, not the data itself.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest;
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    const auto* signature = reinterpret_cast<const unsigned char*>(sig->data() + 10);
    if (crypto_sign_verify_detached(signature, digest.data(), digest.size(), pk.key.data()) != 0)
        return Error(kNotSigned);

    const std::string comment = lines[2].substr(std::string_view("trusted comment: ").size());
    // The global signature covers the 64 raw signature bytes followed by the comment text, without
    // its "trusted comment: " prefix or line end. One stray character, such as a leftover carriage
    // return, would make the check fail.
    std::string signed_part(sig->data() + 10, crypto_sign_BYTES);
    signed_part += comment;
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                    reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(),
                                    pk.key.data()) != 0)
        return Error("het vertrouwde commentaar van de update klopt niet met de handtekening");
    // Reached only after both signatures hold, so a caller can treat the text as signed by this
    // key.
    return comment;
}

// Must match the signed text character for character: version "1.4.0" for "linux-x86_64" gives
// "morquel-client 1.4.0 linux-x86_64".
std::string release_comment(std::string_view version, std::string_view target) {
    return "morquel-client " + std::string(version) + " " + std::string(target);
}

Status verify_release(std::string_view pubkey_b64, std::string_view sig_b64, std::span<const std::uint8_t> data,
                      std::string_view version, std::string_view target) {
    MQ_TRY(auto comment, verify_minisign(pubkey_b64, sig_b64, data));
    // A valid signature alone is not enough: an archive signed for 1.3.0 but offered as 1.4.0
    // passes the step above and is refused here.
    if (comment != release_comment(version, target))
        return Error("de update is ondertekend voor een andere versie dan aangeboden");
    return {};
}

}  // namespace morquel::updates
