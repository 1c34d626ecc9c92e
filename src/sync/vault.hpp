#pragma once
// Encrypted files of the vault and the notes: age v1 files for the device's
// own identity, placed atomically through a temporary name of their own.
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/age/age.hpp"
#include "lib/base/error.hpp"

namespace morquel {

namespace platform {
class Keychain;
}

// Encrypts `bytes` to the vault identity (made on first use) and places the
// file at `target`. A crash leaves at most a temporary file beside it, which a
// later encryption of the same target sweeps.
Status encrypt_into_vault(platform::Keychain& keychain, std::string_view bytes, const std::filesystem::path& target);

// The same for a plain file, read a batch at a time (a track of hours never
// sits in memory whole). The file stays.
Status encrypt_file_into_vault(platform::Keychain& keychain, const std::filesystem::path& source,
                               const std::filesystem::path& target);

// The plaintext of a vault file. Never creates an identity.
Result<std::string> decrypt_vault_file(platform::Keychain& keychain, const std::filesystem::path& path);

// The plaintext of a vault file into `sink`, a batch at a time, with the
// errors of decrypt_vault_file; an error of the sink comes back as it was.
// Bytes reach the sink before the end of the file has authenticated: after a
// failure the caller throws away everything it was given.
Status decrypt_vault_file_into(platform::Keychain& keychain, const std::filesystem::path& path, const age::Sink& sink);

// The same for a file that may be damaged: its intact beginning (every chunk
// that authenticates before the first that does not) goes into `sink`, and the
// answer says whether that was all of it. A header that does not read or
// authenticate keeps nothing. Errors: a missing or other identity, a file that
// cannot be opened, and the sink's own.
Result<age::Intact> decrypt_intact_vault_file_into(platform::Keychain& keychain, const std::filesystem::path& path,
                                                   const age::Sink& sink);

// Encrypts a plain file into the vault, then removes the plain file (only once
// the vault file is durably in place).
Status vault_store_file(platform::Keychain& keychain, const std::filesystem::path& source,
                        const std::filesystem::path& target);

// Removes stale temporary files of `target`: "<name>.tmp" always, and
// "<name>.<anything>.tmp" older than an hour. Failures are ignored.
void sweep_stale_vault_temporaries(const std::filesystem::path& target);

// The next temporary name for `target` ("<target>.<pid>-<counter>.tmp").
std::filesystem::path next_vault_temporary(const std::filesystem::path& target);

}  // namespace morquel
