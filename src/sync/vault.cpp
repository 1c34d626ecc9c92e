/*
 * Turns plaintext into age files and back. Both encrypting functions hand a source to
 * place_vault_file, which writes a temporary file beside the target, flushes it, renames it over
 * the target and flushes the folder, so the target name never shows a half-written file. The
 * decrypting functions share open_vault_file and differ in how they deliver plaintext and treat
 * damage. Writing may create the identity, reading may not. vault_store_file removes its source
 * last, which relies on those flushes having come first.
 */
#include "sync/vault.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

#include "lib/age/age.hpp"
#include "lib/base/files.hpp"
#include "lib/base/utf8.hpp"
#include "sync/checkpoint.hpp"
#include "sync/vault_identity.hpp"

namespace morquel {
namespace {

// Counted from the last modification, so an encryption that keeps writing keeps its temporary
// fresh. The comparison is strict: at 3600 seconds a file stays, at 3601 it goes.
constexpr long kStaleSeconds = 3600;

// One counter for the whole process; fetch_add gives two threads encrypting the same target
// different names.
std::atomic<unsigned long long>& temp_counter() {
    static std::atomic<unsigned long long> c{0};
    return c;
}

// Owns one descriptor and closes it on destruction; -1 means it holds none. A move leaves -1
// behind, so the descriptor is closed once.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(Fd&& o) noexcept : fd(o.release()) {}
    Fd& operator=(Fd&&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    int release() {
        int f = fd;
        fd = -1;
        return f;
    }
};

// A signal can interrupt fsync before the data is on disk, so EINTR means try again; other errors
// end the wait.
Status full_sync(int fd) {
    while (::fsync(fd) != 0)
        if (errno != EINTR) return os_error(errno);
    return {};
}

// Creates the missing folders of `folder`, each only the user may enter, and
// flushes each new entry into its parent, so a vault folder made just now
// survives a power cut with its file.
void create_folders_durably(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> missing;
    std::error_code ec;
    // Walks up to the first folder that exists: for a/b/c with only a present, missing becomes
    // a/b/c, a/b.
    for (auto p = folder; !p.empty() && !std::filesystem::exists(p, ec); p = p.parent_path()) {
        missing.push_back(p);
        // The root is its own parent; without this stop the walk would not end if even the root
        // could not be found.
        if (p == p.parent_path()) break;
    }
    if (missing.empty()) return;
    (void)make_owner_only_folder(folder);
    for (const auto& p : missing) (void)sync_folder(p.parent_path());
}

}  // namespace

std::filesystem::path next_vault_temporary(const std::filesystem::path& target) {
    auto n = temp_counter().fetch_add(1);
    // The suffix is added after the full name, which the sweep's prefix match needs: a.age in
    // process 812 gives a.age.812-0.tmp, then a.age.812-1.tmp. Staying in the target's folder lets
    // the rename replace it in one step.
    auto tmp = target;
    tmp += "." + std::to_string(::getpid()) + "-" + std::to_string(n) + ".tmp";
    return tmp;
}

void sweep_stale_vault_temporaries(const std::filesystem::path& target) {
    auto folder = target.parent_path();
    auto name = target.filename().string();
    if (folder.empty() || name.empty() || !is_valid_utf8(name)) return;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    const std::string prefix = name + ".";
    const std::string plain_tmp = name + ".tmp";
    std::vector<std::string> stale;
    const std::time_t now = std::time(nullptr);
    for (;;) {
        errno = 0;
        dirent* e = ::readdir(dir);
        if (!e) break;
        std::string entry = e->d_name;
        if (!is_valid_utf8(entry)) continue;
        // next_vault_temporary always adds a pid and a number, so no encryption here writes to
        // this bare name and its age does not matter.
        if (entry == plain_tmp) {
            stale.push_back(entry);
            continue;
        }
        // The length test stops the prefix and ".tmp" from sharing a dot, and keeps size() - 4
        // from wrapping below zero on very short names.
        if (entry.size() < prefix.size() + 4 || entry.compare(0, prefix.size(), prefix) != 0 ||
            entry.compare(entry.size() - 4, 4, ".tmp") != 0)
            continue;
        // Others belong to encryptions that may still run (here or in another
        // process): only an hour's silence makes them stale.
        struct stat st {};
        // A symbolic link is judged by its own time, not its target's. An entry that has vanished
        // meanwhile is skipped.
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // A time in the future, as after the clock was set back, says nothing about age, so the
        // file stays.
        if (st.st_mtime > now) continue;
        if (now - st.st_mtime > kStaleSeconds) stale.push_back(entry);
    }
    ::closedir(dir);
    // Removal waits until the listing is closed, so the folder does not change while it is being
    // read.
    for (const auto& s : stale) (void)remove_file_if_exists(folder / s);
}

namespace {

// Encrypts what `source` gives into a temporary file beside `target` and puts
// it in place durably. Read errors of the source say "bron lezen: <label>".
Status place_vault_file(platform::Keychain& keychain, const age::Source& source, const std::string& source_label,
                        const std::filesystem::path& target) {
    // Comes first, so a missing or locked keychain returns before any folder or file is made.
    MQ_TRY(auto identity, get_vault_identity(keychain, true));
    auto recipient = identity.recipient();
    auto folder = target.parent_path();
    if (!folder.empty()) create_folders_durably(folder);
    sweep_stale_vault_temporaries(target);

    auto tmp = next_vault_temporary(target);
    // Nothing of a recording is for the other users of this computer.
    Fd f{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
    // O_EXCL refuses a name that already exists, so a leftover is not overwritten. This return
    // bypasses the cleanup below, because the file at that name is not ours to remove.
    if (f.fd < 0) return os_error(errno).context("vault-bestand maken: " + tmp.string());
    // Every failure from here up to the rename goes through this: close if still open, remove the
    // temporary, pass the error on.
    auto fail = [&](Error e) -> Status {
        if (f.fd >= 0) ::close(f.release());
        (void)remove_file_if_exists(tmp);
        return e;
    };

    // encrypt_from returns one error whichever side failed. Keeping the source's own error here
    // lets a failed read be told apart from a failed write.
    std::optional<Error> read_error;
    auto read = [&](char* buf, std::size_t len) -> Result<std::size_t> {
        auto n = source(buf, len);
        if (!n) read_error = n.error();
        return n;
    };
    WriteBehind out(f.fd);
    auto sink = [&](std::string_view bytes) -> Status { return out.write(bytes); };
    auto step = age::EncryptStep::Open;
    if (auto s = age::encrypt_from({recipient}, read, sink, &step); !s) {
        if (read_error) return fail(std::move(*read_error).context("bron lezen: " + source_label));
        switch (step) {
            case age::EncryptStep::Open: return fail(std::move(s).error().context("age-writer openen"));
            case age::EncryptStep::Write: return fail(std::move(s).error().context("versleutelde data schrijven"));
            case age::EncryptStep::Finish: return fail(std::move(s).error().context("age-writer afronden"));
        }
    }
    // Contents go to disk before the rename; otherwise a power cut could leave the final name on
    // an incomplete file.
    if (auto s = full_sync(f.fd); !s) return fail(std::move(s).error().context("vault-bestand naar schijf"));
    // close can still report a late write error. release() empties f first, so neither fail nor
    // the destructor closes the number again.
    if (::close(f.release()) != 0) return fail(os_error(errno).context("vault-bestand naar schijf"));
    store_checkpoint("vault:temporary-written");
    if (::rename(tmp.c_str(), target.c_str()) != 0)
        return fail(os_error(errno).context("vault-bestand plaatsen: " + target.string()));
    // The new name must be on disk before anyone removes the plain source.
    store_checkpoint("vault:renamed");
    // The temporary is gone by now, so nothing is cleaned up: on failure the target stays in
    // place, and the error keeps vault_store_file from removing the source.
    if (auto s = sync_folder(folder.empty() ? std::filesystem::path(".") : folder); !s)
        return std::move(s).error().context("vault-map naar schijf: " + folder.string());
    return {};
}

// Members are destroyed in reverse order, so the decryptor goes before the descriptor it reads
// from is closed.
struct OpenVaultFile {
    Fd file;
    std::size_t size = 0;
    std::unique_ptr<age::Decryptor> decryptor;
};

// Opens a vault file and unlocks it with the identity (never made here).
Result<OpenVaultFile> open_vault_file(platform::Keychain& keychain, const std::filesystem::path& path) {
    MQ_TRY(auto identity, get_vault_identity(keychain, false));
    OpenVaultFile v;
    v.file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (v.file.fd < 0) return os_error(errno).context("vault-bestand openen: " + path.string());
    struct stat st {};
    // The size of the encrypted file, handed to read_all later. A failed fstat gives 0 and is not
    // an error.
    v.size = ::fstat(v.file.fd, &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
    (void)::posix_fadvise(v.file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    auto dec = age::Decryptor::open(age::fd_source(v.file.fd));
    if (!dec) return std::move(dec).error().context("age-decryptor openen");
    // place_vault_file encrypts only to the identity's recipient, so a passphrase file was not
    // written by it.
    if ((*dec)->is_passphrase()) return Error("onverwacht passphrase-versleuteld vault-bestand");
    if (auto s = (*dec)->unlock(identity); !s) return std::move(s).error().context("ontsleutelen (verkeerde sleutel?)");
    v.decryptor = std::move(*dec);
    return v;
}

}  // namespace

Status encrypt_into_vault(platform::Keychain& keychain, std::string_view bytes, const std::filesystem::path& target) {
    return place_vault_file(keychain, age::string_source(bytes), "", target);
}

Status encrypt_file_into_vault(platform::Keychain& keychain, const std::filesystem::path& source,
                               const std::filesystem::path& target) {
    // Opened before place_vault_file runs, so an unreadable source leaves the vault folder
    // untouched. The descriptor stays open until the encryption has returned.
    Fd in{::open(source.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) return os_error(errno).context("bron lezen: " + source.string());
    (void)::posix_fadvise(in.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return place_vault_file(keychain, age::fd_source(in.fd), source.string(), target);
}

Result<std::string> decrypt_vault_file(platform::Keychain& keychain, const std::filesystem::path& path) {
    MQ_TRY(auto v, open_vault_file(keychain, path));
    auto plain = v.decryptor->read_all(v.size);
    if (!plain) return std::move(plain).error().context("ontsleutelde data lezen");
    return plain;
}

Status decrypt_vault_file_into(platform::Keychain& keychain, const std::filesystem::path& path, const age::Sink& sink) {
    MQ_TRY(auto v, open_vault_file(keychain, path));
    // Kept apart so the caller gets its own sink's error without the decryption context, which is
    // why it is tested before s.
    std::optional<Error> sink_error;
    auto s = v.decryptor->read_into([&](std::string_view bytes) -> Status {
        auto given = sink(bytes);
        if (!given) sink_error = given.error();
        return given;
    });
    if (sink_error) return std::move(*sink_error);
    if (!s) return std::move(s).error().context("ontsleutelde data lezen");
    return {};
}

Result<age::Intact> decrypt_intact_vault_file_into(platform::Keychain& keychain, const std::filesystem::path& path,
                                                   const age::Sink& sink) {
    // Not MQ_TRY, because a damaged header is an answer here and not an error. Callers must look
    // at the Intact itself: a successful Result can still mean nothing was kept.
    auto v = open_vault_file(keychain, path);
    if (!v) {
        // A header cut short or changed: nothing of the file can be trusted.
        if (v.error().is<age::HeaderError>() || v.error().is<age::MacError>())
            return age::Intact{false, 0, v.error().full()};
        return std::move(v).error();
    }
    return v->decryptor->read_intact_into(sink);
}

Status vault_store_file(platform::Keychain& keychain, const std::filesystem::path& source,
                        const std::filesystem::path& target) {
    // Returns without error only after the folder flush. A stop between this and the removal
    // leaves both files, which complete_planned_tracks recognises and tidies.
    MQ_CHECK(encrypt_file_into_vault(keychain, source, target));
    store_checkpoint("vault:stored-before-source-removal");
    MQ_CHECK(remove_file_if_exists(source).context("platte bron wissen: " + source.string()));
    store_checkpoint("vault:source-removed");
    return {};
}

}  // namespace morquel
