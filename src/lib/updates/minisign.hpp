#pragma once
// Minisign signatures of update archives, checked with libsodium: the public
// key and the signature arrive as base64 of their whole files.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "lib/base/error.hpp"

namespace morquel::updates {

// Checks `sig_b64` (base64 of a whole .minisig file) over `data` against
// `pubkey_b64` (base64 of the two-line public key file): the key ids match, the
// signature is Ed25519 over BLAKE2b-512 of the data ("ED"), and the global
// signature covers the signature and its trusted comment. Answers the trusted
// comment. The legacy unhashed form ("Ed") is refused: nothing we sign uses it.
Result<std::string> verify_minisign(std::string_view pubkey_b64, std::string_view sig_b64,
                                    std::span<const std::uint8_t> data);

// The trusted comment that binds an archive to the release it is offered as,
// so that an older signed archive cannot be replayed as a newer version.
std::string release_comment(std::string_view version, std::string_view target);

// verify_minisign, and the trusted comment must be release_comment(version, target).
Status verify_release(std::string_view pubkey_b64, std::string_view sig_b64, std::span<const std::uint8_t> data,
                      std::string_view version, std::string_view target);

}  // namespace morquel::updates
