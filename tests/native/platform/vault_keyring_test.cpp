// The vault identity in a real gnome-keyring (private D-Bus bus): created by
// the first encryption, read back by a fresh process, never created by a
// decryption, never created or replaced while the keyring is locked.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>

#include "lib/age/age.hpp"
#include "lib/base/version.hpp"
#include "platform/linux/keychain_secret.hpp"
#include "support/private_keyring.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "sync/vault.hpp"
#include "sync/vault_identity.hpp"

namespace morquel {
namespace {

using platform::SecretKeychain;
using test::PrivateKeyring;
using test::TempDir;

constexpr const char* kChildFileVar = "MORQUEL_VAULT_CHILD_FILE";

// Locks the default ("login") collection as a user would, without a prompt.
void lock_default_collection() {
    GError* err = nullptr;
    SecretService* svc = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err);
    ASSERT_NE(svc, nullptr) << (err ? err->message : "");
    SecretCollection* login =
        secret_collection_for_alias_sync(svc, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &err);
    ASSERT_NE(login, nullptr) << (err ? err->message : "");
    GList one = {login, nullptr, nullptr};
    EXPECT_GE(secret_service_lock_sync(svc, &one, nullptr, nullptr, &err), 1) << (err ? err->message : "");
    g_object_unref(login);
    g_object_unref(svc);
}

// Unlocks it again through gnome-keyring's test interface with the test password.
void unlock_default_collection() {
    GError* err = nullptr;
    SecretService* svc = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err);
    ASSERT_NE(svc, nullptr) << (err ? err->message : "");
    GDBusConnection* conn = g_dbus_proxy_get_connection(G_DBUS_PROXY(svc));
    GVariant* opened = g_dbus_connection_call_sync(
        conn, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
        g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"), G_DBUS_CALL_FLAGS_NONE, 10000,
        nullptr, &err);
    ASSERT_NE(opened, nullptr) << (err ? err->message : "");
    GVariant* output = nullptr;
    const gchar* session = nullptr;
    g_variant_get(opened, "(v&o)", &output, &session);
    GVariant* params = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1);
    const std::string pw = "test-wachtwoord";
    GVariant* master = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pw.data(), pw.size(), 1);
    GVariant* reply = g_dbus_connection_call_sync(
        conn, "org.freedesktop.secrets", "/org/freedesktop/secrets",
        "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
        g_variant_new("(o(o@ay@ays))", "/org/freedesktop/secrets/collection/login", session, params, master,
                      "text/plain"),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &err);
    EXPECT_NE(reply, nullptr) << (err ? err->message : "");
    if (reply) g_variant_unref(reply);
    g_variant_unref(output);
    g_variant_unref(opened);
    g_object_unref(svc);
}

class VaultKeyring : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!std::getenv(kChildFileVar)) keyring_ = &PrivateKeyring::for_this_process();
    }
    void SetUp() override {
        if (std::getenv(kChildFileVar)) GTEST_SKIP() << "child run";
        forget_cached_vault_identity_for_tests();
        ASSERT_TRUE(keychain.remove("vault-identity").ok());
    }
    std::string stored() {
        std::string out;
        keyring_->run({"secret-tool", "lookup", "service", kBundleId, "account", "vault-identity"}, &out);
        return out;
    }

    static PrivateKeyring* keyring_;
    SecretKeychain keychain;
    TempDir dir;
};
PrivateKeyring* VaultKeyring::keyring_ = nullptr;

TEST_F(VaultKeyring, FirstEncryptionCreatesItAndAFreshProcessReadsTheFile) {
    auto file = dir / "notes.age";
    ASSERT_TRUE(encrypt_into_vault(keychain, "in de sleutelbos", file).ok());
    auto identity = stored();
    ASSERT_EQ(identity.size(), 74u) << identity;
    EXPECT_EQ(identity.rfind("AGE-SECRET-KEY-1", 0), 0u);

    // The age tool with the stored identity.
    test::write_text(dir / "key", identity + "\n");
    auto cli = test::run_process({"age", "-d", "-i", (dir / "key").string(), file.string()});
    EXPECT_EQ(cli.exit_code, 0) << cli.err;
    EXPECT_EQ(cli.out, "in de sleutelbos");

    // A fresh process of ours, with nothing cached.
    ::setenv(kChildFileVar, file.c_str(), 1);
    auto child = test::run_process({"/proc/self/exe", "--gtest_filter=VaultKeyringChild.*"});
    ::unsetenv(kChildFileVar);
    EXPECT_EQ(child.exit_code, 0) << child.out << child.err;
    EXPECT_NE(child.out.find("gelezen: in de sleutelbos"), std::string::npos) << child.out;
    EXPECT_EQ(stored(), identity);
}

TEST_F(VaultKeyring, DecryptingWithoutTheItemCreatesNothing) {
    test::write_text(dir / "x.age", age::encrypt("x", {age::X25519Identity::generate().recipient()}).value());
    auto r = decrypt_vault_file(keychain, dir / "x.age");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full(), kVaultKeyMissingText);
    EXPECT_EQ(stored(), "");
}

TEST_F(VaultKeyring, LockedKeyringNeitherCreatesNorReplaces) {
    // No item and a locked keyring: no identity is made.
    lock_default_collection();
    auto none = encrypt_into_vault(keychain, "x", dir / "a.age");
    // (A locked collection without the item may answer "missing"; the store is refused then.)
    ASSERT_FALSE(none.ok());
    unlock_default_collection();
    EXPECT_EQ(stored(), "");
    EXPECT_FALSE(std::filesystem::exists(dir / "a.age"));

    // An item and a locked keyring: it is not replaced, and files stay readable.
    ASSERT_TRUE(encrypt_into_vault(keychain, "oud", dir / "old.age").ok());
    auto identity = stored();
    forget_cached_vault_identity_for_tests();
    lock_default_collection();
    auto locked = encrypt_into_vault(keychain, "nieuw", dir / "b.age");
    EXPECT_FALSE(locked.ok());
    unlock_default_collection();
    EXPECT_EQ(stored(), identity);
    forget_cached_vault_identity_for_tests();
    EXPECT_EQ(decrypt_vault_file(keychain, dir / "old.age").value(), "oud");
}

// Runs only as the fresh process of the first test.
TEST(VaultKeyringChild, ReadsTheFile) {
    const char* file = std::getenv(kChildFileVar);
    if (!file) GTEST_SKIP() << "only as a child";
    SecretKeychain keychain;
    auto r = decrypt_vault_file(keychain, file);
    ASSERT_TRUE(r.ok()) << r.error().full();
    std::cout << "gelezen: " << *r << "\n";
}

}  // namespace
}  // namespace morquel
