// Vault files and the vault identity, against a fake keychain and the age CLI.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "lib/age/age.hpp"
#include "support/bytes.hpp"
#include "support/fake_keychain.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "sync/vault.hpp"
#include "sync/vault_identity.hpp"

namespace morquel {
namespace {

using fakes::FakeKeychain;
using test::read_text;
using test::run_process;
using test::TempDir;
using test::write_text;

// The keychain and directory are new for each test, but the cached identity belongs to the
// process. Both hooks clear it, or an identity from one test would answer in the next, whose
// keychain is still empty.
class Vault : public ::testing::Test {
protected:
    void SetUp() override { forget_cached_vault_identity_for_tests(); }
    void TearDown() override { forget_cached_vault_identity_for_tests(); }

    // Sorted because directory_iterator promises no order. Comparing the whole list also shows a
    // temporary left behind. The folder has to exist, as the iterator throws otherwise.
    std::vector<std::string> names_in(const std::filesystem::path& folder) {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }

    FakeKeychain keychain;
    TempDir dir;
};

TEST_F(Vault, FirstEncryptionCreatesTheIdentityThatTheCliReads) {
    auto target = dir / "vault" / "17" / "mic.wav.age";
    ASSERT_TRUE(encrypt_into_vault(keychain, "eerste opname", target).ok());
    ASSERT_EQ(keychain.items.count("vault-identity"), 1u);
    auto text = keychain.items["vault-identity"];
    // An age secret key is Bech32 text: 15 characters of prefix, the separator 1, 52 characters
    // for 32 bytes and 6 of checksum, together 74. The exact length also shows that no newline is
    // stored.
    EXPECT_EQ(text.size(), 74u);
    // rfind from position 0 can match at index 0 alone, so a result of 0 means "starts with"; the
    // error checks below use the same form.
    EXPECT_EQ(text.rfind("AGE-SECRET-KEY-1", 0), 0u);
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"mic.wav.age"});

    write_text(dir / "key", text + "\n");
    auto d = run_process({"age", "-d", "-i", (dir / "key").string(), target.string()});
    EXPECT_EQ(d.exit_code, 0) << d.err;
    EXPECT_EQ(d.out, "eerste opname");

    // Later uses come from memory; a fresh start reads the item again.
    ASSERT_TRUE(encrypt_into_vault(keychain, "tweede", dir / "vault" / "17" / "system.wav.age").ok());
    EXPECT_EQ(keychain.gets, 1);
    EXPECT_EQ(keychain.sets, 1);
    forget_cached_vault_identity_for_tests();
    EXPECT_EQ(decrypt_vault_file(keychain, target).value(), "eerste opname");
    // One more read and no further save: the stored identity is reused. A new one in its place
    // would leave the earlier vault files unreadable.
    EXPECT_EQ(keychain.gets, 2);
    EXPECT_EQ(keychain.sets, 1);
}

TEST_F(Vault, MissingLockedOrRefusingKeychainCreatesNothing) {
    write_text(dir / "x.age", "age-encryption.org/v1\n");
    auto missing = decrypt_vault_file(keychain, dir / "x.age");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().full(), kVaultKeyMissingText);
    // Decrypting must not create an identity on a miss, since a new key could not open a file that
    // exists already.
    EXPECT_EQ(keychain.sets, 0);
    EXPECT_TRUE(keychain.items.empty());

    // A read that fails is not the same as an absent item. Taken for one, it would lead to a new
    // identity saved over the one behind the lock.
    keychain.get_error = "de sleutelbos is vergrendeld";
    auto locked = encrypt_into_vault(keychain, "data", dir / "a.age");
    ASSERT_FALSE(locked.ok());
    EXPECT_EQ(locked.error().full(), "vault-identity uit keychain lezen: de sleutelbos is vergrendeld");
    EXPECT_EQ(keychain.sets, 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "a.age"));

    // Now the read works and finds nothing, but saving a new identity fails. Encrypting must stop
    // there: with a key that was not stored, the file would be unreadable after a restart.
    keychain.get_error.reset();
    keychain.set_error = "opslaan in de sleutelbos geweigerd";
    auto refused = encrypt_into_vault(keychain, "data", dir / "a.age");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().full(), "vault-identity in keychain opslaan: opslaan in de sleutelbos geweigerd");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"x.age"});

    // Nothing was cached by the failures: an item that appears is used.
    keychain.set_error.reset();
    // Placed straight into the map. That this identity opens the file proves the encryption took
    // the stored item and not one generated in the refused attempt.
    auto theirs = age::X25519Identity::generate();
    keychain.items["vault-identity"] = theirs.to_text();
    ASSERT_TRUE(encrypt_into_vault(keychain, "data", dir / "a.age").ok());
    EXPECT_EQ(age::decrypt(read_text(dir / "a.age"), theirs).value(), "data");
}

TEST_F(Vault, ConcurrentFirstUsesAgreeOnOneIdentity) {
    // Slow reads make the threads overlap in the lookup; otherwise the first could have saved the
    // identity before the next one started.
    keychain.read_delay = std::chrono::milliseconds(20);
    std::vector<std::thread> threads;
    std::vector<std::string> recipients(6);
    for (std::size_t i = 0; i < recipients.size(); ++i)
        threads.emplace_back([&, i] {
            auto id = get_vault_identity(keychain, true);
            if (id) recipients[i] = id->recipient().to_text();
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(keychain.sets, 1);
    for (const auto& r : recipients) EXPECT_EQ(r, recipients[0]);
    EXPECT_EQ(age::X25519Identity::parse(keychain.items["vault-identity"])->recipient().to_text(), recipients[0]);
}

TEST_F(Vault, DecryptionFailuresAreWordedByCause) {
    ASSERT_TRUE(encrypt_into_vault(keychain, std::string(100000, 'a'), dir / "f.age").ok());
    auto file = read_text(dir / "f.age");

    struct Case {
        const char* why;
        std::string bytes;
        const char* starts;
    };
    // 100000 bytes make chunks of 65536 and 34464 bytes, each with a 16-byte tag. The first case
    // drops 34464 + 16 bytes, the whole final chunk. What remains is intact, but age marks the
    // last chunk, so the missing mark gives the cut away. The second case shortens only the final
    // tag.
    const Case cases[] = {
        {"cut at the chunk boundary", file.substr(0, file.size() - (100000 - 65536) - 16), "ontsleutelde data lezen: "},
        {"one byte short", file.substr(0, file.size() - 1), "ontsleutelde data lezen: "},
        {"not age", "hallo", "age-decryptor openen: "},
        {"other identity", age::encrypt("x", {age::X25519Identity::generate().recipient()}).value(),
         "ontsleutelen (verkeerde sleutel?): "},
        {"passphrase",
         "age-encryption.org/v1\n-> scrypt c2FsdHNhbHRzYWx0c2FsdA 18\n"
         "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n--- AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n",
         "onverwacht passphrase-versleuteld vault-bestand"},
    };
    for (const auto& c : cases) {
        write_text(dir / "case.age", c.bytes);
        auto r = decrypt_vault_file(keychain, dir / "case.age");
        ASSERT_FALSE(r.ok()) << c.why;
        EXPECT_EQ(r.error().full().rfind(c.starts, 0), 0u) << c.why << ": " << r.error().full();
    }
    auto gone = decrypt_vault_file(keychain, dir / "gone.age");
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error().full().rfind("vault-bestand openen: " + (dir / "gone.age").string() + ": ", 0), 0u);
}

TEST_F(Vault, StaleTemporaryFilesAreSweptByAge) {
    auto folder = dir / "vault" / "17";
    struct Case {
        const char* name;
        long age_seconds;
        bool stays;
    };
    // 3590 stays and 7200 goes, so the limit lies between them; ten seconds short of the hour
    // leave room for a slow run. The system.wav names would be stale by the same rules, which
    // shows that the sweep keeps to names of its own target.
    const Case cases[] = {
        {"mic.wav.age.tmp", 0, false},           // the plain name is always stale
        {"mic.wav.age.812-3.tmp", 10, true},     // a running encryption's
        {"mic.wav.age.700-0.tmp", 7200, false},  // two hours old
        {"mic.wav.age.701-0.tmp", 3590, true},   // not yet an hour
        {"mic.wav.age.702-0.tmp", -600, true},   // in the future
        {"mic.wav.age.x", 7200, true},           // not a temporary name
        {"system.wav.age.tmp", 0, true},         // another target's
        {"system.wav.age.1-1.tmp", 7200, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(folder / c.name, "x");
        struct timespec times[2];
        // Set after the write, which would otherwise reset the time to now. Element 0 is the
        // access time, 1 the modification time.
        times[0].tv_sec = times[1].tv_sec = ::time(nullptr) - c.age_seconds;
        times[0].tv_nsec = times[1].tv_nsec = 0;
        ASSERT_EQ(::utimensat(AT_FDCWD, (folder / c.name).c_str(), times, 0), 0);
    }
    ASSERT_TRUE(encrypt_into_vault(keychain, "data", folder / "mic.wav.age").ok());
    for (const auto& c : cases) EXPECT_EQ(std::filesystem::exists(folder / c.name), c.stays) << c.name;
    EXPECT_TRUE(std::filesystem::exists(folder / "mic.wav.age"));
}

TEST_F(Vault, TemporaryNamesCountUpPerProcess) {
    auto a = next_vault_temporary(dir / "mic.wav.age").filename().string();
    auto b = next_vault_temporary(dir / "mic.wav.age").filename().string();
    std::string prefix = "mic.wav.age." + std::to_string(::getpid()) + "-";
    ASSERT_EQ(a.rfind(prefix, 0), 0u);
    ASSERT_EQ(b.rfind(prefix, 0), 0u);
    // stoull stops at the first character that is no digit, so "5.tmp" gives 5 and the next name
    // has to end in "6.tmp". The start value is left open because earlier tests in the process may
    // have used numbers.
    auto n = std::stoull(a.substr(prefix.size()));
    EXPECT_EQ(b, prefix + std::to_string(n + 1) + ".tmp");
}

TEST_F(Vault, FailedPlacementKeepsOldTargetAndSourceAndNoTemporary) {
    // A folder in the target's place makes the rename fail.
    auto target = dir / "mic.wav.age";
    write_text(target / "inside", "old");
    auto s = encrypt_into_vault(keychain, "new", target);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().full().rfind("vault-bestand plaatsen: " + target.string() + ": ", 0), 0u) << s.error().full();
    // The error came from the placement, after the data had been encrypted, so the temporary had
    // to be removed on the way out.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"mic.wav.age"});

    // vault_store_file: the source stays when the encryption fails.
    write_text(dir / "mic.wav", "plain audio");
    auto stored = vault_store_file(keychain, dir / "mic.wav", target);
    ASSERT_FALSE(stored.ok());
    EXPECT_EQ(read_text(dir / "mic.wav"), "plain audio");

    // And goes once the vault file is in place.
    std::filesystem::remove_all(target);
    ASSERT_TRUE(vault_store_file(keychain, dir / "mic.wav", target).ok());
    EXPECT_FALSE(std::filesystem::exists(dir / "mic.wav"));
    EXPECT_EQ(decrypt_vault_file(keychain, target).value(), "plain audio");

    auto no_source = vault_store_file(keychain, dir / "nope.wav", dir / "nope.wav.age");
    ASSERT_FALSE(no_source.ok());
    EXPECT_EQ(no_source.error().full().rfind("bron lezen: " + (dir / "nope.wav").string() + ": ", 0), 0u);
}

using morquel::test::random_bytes;

// A plain file goes into the vault a batch at a time: the CLI reads what it
// makes, and what the CLI makes for the vault identity streams back out.
TEST_F(Vault, TheFileFormStreamsBothWaysWithTheCli) {
    // 48 whole chunks of 64 KiB and a final one of 17 bytes; with random content, swapped or
    // repeated chunks would show.
    auto plain = random_bytes(3 * 1024 * 1024 + 17);
    write_text(dir / "mic.wav", plain);
    auto target = dir / "vault" / "17" / "mic.wav.age";
    ASSERT_TRUE(vault_store_file(keychain, dir / "mic.wav", target).ok());
    EXPECT_FALSE(std::filesystem::exists(dir / "mic.wav"));
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"mic.wav.age"});
    write_text(dir / "key", keychain.items["vault-identity"] + "\n");
    auto d = run_process({"age", "-d", "-i", (dir / "key").string(), target.string()});
    EXPECT_EQ(d.exit_code, 0) << d.err;
    EXPECT_TRUE(d.out == plain);

    write_text(dir / "plain", plain);
    auto recipient = age::X25519Identity::parse(keychain.items["vault-identity"])->recipient().to_text();
    auto e = run_process({"age", "-r", recipient, "-o", (dir / "theirs.age").string(), (dir / "plain").string()});
    ASSERT_EQ(e.exit_code, 0) << e.err;
    std::string back;
    auto s = decrypt_vault_file_into(keychain, dir / "theirs.age", [&](std::string_view b) -> Status {
        back.append(b);
        return {};
    });
    ASSERT_TRUE(s.ok()) << s.error().full();
    EXPECT_TRUE(back == plain);
    EXPECT_TRUE(decrypt_vault_file(keychain, dir / "theirs.age").value() == plain);

    // The sink's own failure comes back as it was, without the reader's words.
    auto refused =
        decrypt_vault_file_into(keychain, target, [](std::string_view) -> Status { return Error("schijf vol"); });
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().full(), "schijf vol");
}

// The file system refuses more bytes (a full disk, a size limit) in each step
// of the encryption: the context names the step, no vault file and no
// temporary stay, and the plain source stays.
TEST_F(Vault, AWriteFailureInEachStepIsNamedAndLeavesNoVaultFile) {
    // Made before the forks, so each child inherits it and the header length below is the one its
    // file will have.
    auto identity = get_vault_identity(keychain, true);
    ASSERT_TRUE(identity.ok());
    // One recipient's header is always as long; an empty payload is one tag.
    const auto header = age::encrypt("", {identity->recipient()}).value().size() - 16;
    // After its text header age writes a 16-byte nonce. Taking one tag off the empty file's size
    // leaves both, so `header` is the offset of the first sealed chunk. Each whole chunk then
    // takes 65536 + 16 = 65552 bytes.
    const std::size_t chunk = 64 * 1024, sealed = chunk + 16;
    struct Case {
        const char* context;
        std::size_t plain, limit;
    };
    // The first limit ends inside the header. The second, 1572864 bytes, ends in the 24th of 64
    // chunks. In the third, 196708 plain bytes need 196656 for three sealed chunks and 116 for the
    // last, and the limit stops right before those 116.
    const Case cases[] = {
        {"age-writer openen: ", 1000, header / 2},
        {"versleutelde data schrijven: ", 4 * 1024 * 1024, 1536 * 1024},
        // Three whole chunks fit behind the header; the short final one does not.
        {"age-writer afronden: ", 3 * chunk + 100, header + 3 * sealed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.context);
        auto plain = random_bytes(c.plain);
        write_text(dir / "rec" / "mic.wav", plain);
        auto target = dir / "vault" / "17" / "mic.wav.age";
        // Created here so that names_in has a folder to list whatever the child did.
        std::filesystem::create_directories(target.parent_path());
        int pipe_fds[2];
        ASSERT_EQ(::pipe(pipe_fds), 0);
        pid_t pid = ::fork();
        if (pid == 0) {
            // In a child of its own: the limit holds for the whole process.
            ::signal(SIGXFSZ, SIG_IGN);
            // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing
            // the child. The hard limit can go down too, since this process ends soon.
            rlimit limit{c.limit, c.limit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            auto s = vault_store_file(keychain, dir / "rec" / "mic.wav", target);
            // The child reports through the pipe and leaves with _exit; going on, it would run the
            // rest of the loop and the later tests a second time.
            std::string text = s.ok() ? "ok" : s.error().full();
            (void)!::write(pipe_fds[1], text.data(), text.size());
            ::_exit(0);
        }
        ::close(pipe_fds[1]);
        std::string text;
        char buf[512];
        for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
        ::close(pipe_fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_EQ(text.rfind(c.context, 0), 0u) << text;
        EXPECT_TRUE(names_in(target.parent_path()).empty());
        EXPECT_TRUE(read_text(dir / "rec" / "mic.wav") == plain);
    }
}

}  // namespace
}  // namespace morquel
