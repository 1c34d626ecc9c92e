// The Secret Service keychain against a real gnome-keyring on a private D-Bus
// bus: round trips, what other tools see, removal from outside, and that a
// locked item is an error rather than "missing".
#include <gtest/gtest.h>
// Must stand before the libsecret include, because the header tests the macro while it is being
// read; make_locked_item needs secret_collection_new_for_dbus_path_sync from that part of the API.
#define SECRET_API_SUBJECT_TO_CHANGE 1  // the D-Bus path helpers
#include <libsecret/secret.h>

#include <cstdlib>

#include "lib/base/version.hpp"
#include "lib/connection/device_token.hpp"
#include "lib/connection/keychain_items.hpp"
#include "platform/linux/keychain_secret.hpp"
#include "support/private_keyring.hpp"

using namespace morquel;
using morquel::platform::SecretKeychain;
using morquel::test::PrivateKeyring;

namespace {

int items_in_default_collection(const std::string& account);

// Each test gets a fresh SecretKeychain, but the keyring behind it is shared by the suite, so a
// stored item outlives the test that made it. Tests that store under a shared account such as
// device-token therefore remove it again.
class SecretKeychainTest : public ::testing::Test {
protected:
    // Runs once, before the suite's first test, so keyring_ is set by the time a test body uses
    // it. The pointer is borrowed and is not deleted here.
    static void SetUpTestSuite() { keyring_ = &PrivateKeyring::for_this_process(); }
    // The tool's exit status is not looked at: an empty string only says that nothing was printed.
    // The tests pair an empty answer with keychain.get, which tells absent from locked.
    std::string lookup(const std::string& account) {
        std::string out;
        keyring_->run({"secret-tool", "lookup", "service", kBundleId, "account", account}, &out);
        return out;
    }
    static PrivateKeyring* keyring_;
    SecretKeychain keychain;  // the app's own service
};
PrivateKeyring* SecretKeychainTest::keyring_ = nullptr;

TEST_F(SecretKeychainTest, RoundTripReplaceAndRemoveAsOtherToolsSeeIt) {
    const std::string account = "device-token";
    // Starts from an empty account whatever ran earlier in this process.
    ASSERT_TRUE(keychain.remove(account).ok());
    // Absence is a successful result holding nullopt, so the result and the optional inside it are
    // checked apart.
    auto missing = keychain.get(account);
    ASSERT_TRUE(missing.ok()) << missing.error().full();
    EXPECT_EQ(*missing, std::nullopt);

    ASSERT_TRUE(keychain.set(account, "eerste").ok());
    // The escaped bytes are the euro sign in UTF-8, so the text must survive both the app's own
    // read and secret-tool's as more than ASCII.
    ASSERT_TRUE(keychain.set(account, "tweede \xE2\x82\xAC").ok());  // replaces, no second item
    EXPECT_EQ(*keychain.get(account), std::optional<std::string>("tweede \xE2\x82\xAC"));
    EXPECT_EQ(lookup(account), "tweede \xE2\x82\xAC");

    // get returns a single value and could hide a stale duplicate; counting the items shows that
    // the second set replaced the first.
    EXPECT_EQ(items_in_default_collection(account), 1);

    ASSERT_TRUE(keychain.remove(account).ok());
    EXPECT_EQ(*keychain.get(account), std::nullopt);
    EXPECT_EQ(lookup(account), "");
    EXPECT_TRUE(keychain.remove(account).ok());  // already gone
}

TEST_F(SecretKeychainTest, AccountsAndServicesAreSeparate) {
    SecretKeychain other("nl.morquel.client.ander");
    ASSERT_TRUE(keychain.set("device-token", "token-a").ok());
    ASSERT_TRUE(keychain.set("vault-identity", "AGE-SECRET-KEY-1TEST").ok());
    // Same account name, other service: a lookup by account alone would find token-a here.
    EXPECT_EQ(*other.get("device-token"), std::nullopt);
    EXPECT_EQ(*keychain.get("device-token"), std::optional<std::string>("token-a"));
    EXPECT_EQ(*keychain.get("vault-identity"), std::optional<std::string>("AGE-SECRET-KEY-1TEST"));
    // Removing one account must leave its neighbour under the same service, which a removal
    // matching on the service alone would also delete.
    ASSERT_TRUE(keychain.remove("vault-identity").ok());
    EXPECT_EQ(*keychain.get("device-token"), std::optional<std::string>("token-a"));
    ASSERT_TRUE(keychain.remove("device-token").ok());
}

TEST_F(SecretKeychainTest, ItemsChangedOutsideTheAppAreSeen) {
    const std::string account = "buiten-om";
    // secret-tool store reads the secret from standard input, so it is passed apart from the
    // arguments. The service and account attributes must equal the ones the app searches by, or
    // the get below finds nothing.
    ASSERT_EQ(keyring_->run({"secret-tool", "store", "--label=van buiten", "service", kBundleId, "account", account},
                            nullptr, "van-secret-tool"),
              0);
    EXPECT_EQ(*keychain.get(account), std::optional<std::string>("van-secret-tool"));
    ASSERT_EQ(keyring_->run({"secret-tool", "clear", "service", kBundleId, "account", account}), 0);
    EXPECT_EQ(*keychain.get(account), std::nullopt);

    // Through the core: the missing item is the kind callers may act on, and
    // the device token's own text wraps it.
    cache_device_token(std::nullopt);
    // Together with the emptied cache this leaves get_device_token no token to find. The exit
    // status is ignored because there may be nothing to clear.
    keyring_->run({"secret-tool", "clear", "service", kBundleId, "account", "device-token"});
    auto item = read_keychain_item(keychain, account);
    ASSERT_FALSE(item.ok());
    EXPECT_TRUE(item.error().is<KeychainItemMissing>());
    auto token = get_device_token(keychain);
    ASSERT_FALSE(token.ok());
    EXPECT_EQ(token.error().full(), "device-token uit keychain lezen: geen sleutelbos-item gevonden");
}

// The items of the default collection with our service and this account.
int items_in_default_collection(const std::string& account) {
    GError* err = nullptr;
    SecretService* svc = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err);
    // No service gives -1 rather than 0, so a failed connection cannot be mistaken for an empty
    // collection.
    if (!svc) return -1;
    // Without SECRET_COLLECTION_LOAD_ITEMS the collection object holds no items yet and the count
    // would stay 0.
    SecretCollection* def =
        secret_collection_for_alias_sync(svc, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_LOAD_ITEMS, nullptr, &err);
    int n = 0;
    if (def) {
        GList* items = secret_collection_get_items(def);
        for (GList* l = items; l; l = l->next) {
            GHashTable* attrs = secret_item_get_attributes(SECRET_ITEM(l->data));
            auto* svc_attr = static_cast<const char*>(g_hash_table_lookup(attrs, "service"));
            auto* acc_attr = static_cast<const char*>(g_hash_table_lookup(attrs, "account"));
            // Items of other programs may lack either attribute; the null checks come first
            // because building a std::string from null is undefined.
            if (svc_attr && acc_attr && std::string(svc_attr) == kBundleId && account == acc_attr) ++n;
            g_hash_table_unref(attrs);
        }
        // The list and the reference on each item both belong to the caller, so both are released
        // here.
        g_list_free_full(items, g_object_unref);
        g_object_unref(def);
    }
    g_object_unref(svc);
    return n;
}

// A session without transport encryption, for the raw D-Bus calls below.
std::string open_plain_session(GDBusConnection* conn) {
    GError* err = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(conn, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                  "org.freedesktop.Secret.Service", "OpenSession",
                                                  g_variant_new("(sv)", "plain", g_variant_new_string("")),
                                                  G_VARIANT_TYPE("(vo)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &err);
    if (!reply) {
        // A non-fatal failure, since the ASSERT macros cannot be used in a function that returns a
        // value. The "/" returned next is a valid object path, so the caller can still build its
        // D-Bus arguments.
        ADD_FAILURE() << (err ? err->message : "OpenSession");
        return "/";
    }
    GVariant* output = nullptr;
    const gchar* path = nullptr;
    // The & makes path point into reply instead of copying it, so it is copied to out before reply
    // is released.
    g_variant_get(reply, "(v&o)", &output, &path);
    std::string out = path;
    g_variant_unref(output);
    g_variant_unref(reply);
    return out;
}

// Makes a second collection holding one item for `account`, then locks it;
// gnome-keyring's test interface makes the collection without a prompt.
void make_locked_item(const std::string& account, const std::string& secret) {
    GError* err = nullptr;
    SecretService* svc = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err);
    ASSERT_NE(svc, nullptr) << (err ? err->message : "");
    // Opened on the service proxy's own connection, the one the call below uses, because a session
    // belongs to the client that opened it.
    const std::string plain = open_plain_session(g_dbus_proxy_get_connection(G_DBUS_PROXY(svc)));
    const char* session = plain.c_str();

    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&props, "{sv}", "org.freedesktop.Secret.Collection.Label",
                          g_variant_new_string("Vergrendeld"));
    // A secret travels as session path, parameters, value and content type. The plain algorithm
    // has no parameters, hence the empty byte array.
    GVariant* params = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1);
    GVariant* master = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "pw", 2, 1);
    // g_variant_new takes over the floating params and master and ends the props builder, so none
    // of them is released separately. Only the reply is owned here.
    GVariant* reply = g_dbus_connection_call_sync(
        g_dbus_proxy_get_connection(G_DBUS_PROXY(svc)), "org.freedesktop.secrets", "/org/freedesktop/secrets",
        "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "CreateWithMasterPassword",
        g_variant_new("(a{sv}(o@ay@ays))", &props, session, params, master, "text/plain"), G_VARIANT_TYPE("(o)"),
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &err);
    ASSERT_NE(reply, nullptr) << (err ? err->message : "");
    const gchar* path = nullptr;
    // path points into reply, which therefore stays alive until the clean-up at the end.
    g_variant_get(reply, "(&o)", &path);

    SecretCollection* coll = secret_collection_new_for_dbus_path_sync(svc, path, SECRET_COLLECTION_NONE, nullptr, &err);
    ASSERT_NE(coll, nullptr) << (err ? err->message : "");
    // The table has no free functions and only borrows its strings, so account must outlive the
    // item's creation.
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, (gpointer) "service", (gpointer)kBundleId);
    g_hash_table_insert(attrs, (gpointer) "account", (gpointer)account.c_str());
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    // The item has to be created while the collection is still unlocked; locking comes last.
    SecretItem* item = secret_item_create_sync(coll, nullptr, attrs, "vergrendeld item", value, SECRET_ITEM_CREATE_NONE,
                                               nullptr, &err);
    ASSERT_NE(item, nullptr) << (err ? err->message : "");
    // A one-element list on the stack: it owns nothing and must not be passed to g_list_free.
    GList one = {coll, nullptr, nullptr};
    // The call returns how many objects were locked, so at least 1 proves that the collection
    // really is.
    ASSERT_GE(secret_service_lock_sync(svc, &one, nullptr, nullptr, &err), 1) << (err ? err->message : "");

    g_object_unref(item);
    secret_value_unref(value);
    g_hash_table_unref(attrs);
    g_object_unref(coll);
    g_variant_unref(reply);
    g_object_unref(svc);
}

TEST_F(SecretKeychainTest, LockedItemIsAnErrorNotMissing) {
    const std::string account = "vergrendeld";
    make_locked_item(account, "AGE-SECRET-KEY-1OUD");
    // A failed ASSERT in make_locked_item only leaves that helper. Without this check the test
    // would go on with no locked item to look for.
    if (HasFatalFailure()) return;

    // The plain lookup that other tools do answers "nothing" for it...
    EXPECT_EQ(lookup(account), "");
    // ...but the item is there, and a fresh secret must not replace it.
    auto got = keychain.get(account);
    ASSERT_FALSE(got.ok()) << "a locked item read as " << (got.ok() && *got ? **got : "missing");
    EXPECT_NE(got.error().full().find("vergrendeld"), std::string::npos) << got.error().full();
    EXPECT_TRUE(got.error().is<platform::KeychainLocked>()) << got.error().full();

    // The core must keep the distinction too: reported as KeychainItemMissing, a locked identity
    // would look like one that callers may replace.
    auto through_core = read_keychain_item(keychain, account);
    ASSERT_FALSE(through_core.ok());
    EXPECT_FALSE(through_core.error().is<KeychainItemMissing>());
}

TEST_F(SecretKeychainTest, LockedDefaultCollectionRefusesStoreAndRead) {
    // Stored before the lock, so the read below has an existing item to be refused and the last
    // check has a value to compare.
    ASSERT_TRUE(keychain.set("device-token", "voor-het-slot").ok());
    GError* err = nullptr;
    SecretService* svc = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err);
    ASSERT_NE(svc, nullptr);
    SecretCollection* login =
        secret_collection_for_alias_sync(svc, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &err);
    ASSERT_NE(login, nullptr) << (err ? err->message : "");
    GList one = {login, nullptr, nullptr};
    ASSERT_GE(secret_service_lock_sync(svc, &one, nullptr, nullptr, &err), 1);

    auto got = keychain.get("device-token");
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(got.error().is<platform::KeychainLocked>()) << got.error().full();
    // The refusal must also leave the old value alone, which only shows after unlocking: the item
    // then still reads "voor-het-slot".
    auto stored = keychain.set("device-token", "na-het-slot");
    ASSERT_FALSE(stored.ok());
    EXPECT_TRUE(stored.error().is<platform::KeychainLocked>()) << stored.error().full();

    // Unlock again with the test interface's password so later tests in this
    // process find the keyring as they expect.
    const std::string plain = open_plain_session(g_dbus_proxy_get_connection(G_DBUS_PROXY(svc)));
    const char* session = plain.c_str();
    GVariant* params = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1);
    const std::string pw = "test-wachtwoord";
    GVariant* master = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pw.data(), pw.size(), 1);
    // No reply type is given, so a reply of whatever type counts as success; only an error yields
    // null.
    GVariant* reply = g_dbus_connection_call_sync(
        g_dbus_proxy_get_connection(G_DBUS_PROXY(svc)), "org.freedesktop.secrets", "/org/freedesktop/secrets",
        "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
        g_variant_new("(o(o@ay@ays))", g_dbus_proxy_get_object_path(G_DBUS_PROXY(login)), session, params, master,
                      "text/plain"),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &err);
    ASSERT_NE(reply, nullptr) << (err ? err->message : "");
    g_variant_unref(reply);
    EXPECT_EQ(*keychain.get("device-token"), std::optional<std::string>("voor-het-slot"));
    ASSERT_TRUE(keychain.remove("device-token").ok());
    g_object_unref(login);
    g_object_unref(svc);
}

// Without any Secret Service the keychain fails; it never falls back to a file.
// Runs in a fresh process so no earlier D-Bus connection is reused.
TEST(SecretKeychainWithoutService, FailsWithItsOwnText) {
    // In this style the death test's child runs the program again from the start instead of
    // continuing from a fork, which gives the process without earlier connections.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The empty pattern matches whatever is on stderr, so only the exit code decides. It is 0 when
    // both calls fail with a text that begins with the expected words: rfind with position 0 tests
    // for a prefix.
    EXPECT_EXIT(
        {
            setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/morquel-bus", 1);
            unsetenv("DISPLAY");
            SecretKeychain k;
            auto g = k.get("device-token");
            auto s = k.set("device-token", "x");
            bool ok = !g.ok() && !s.ok() && g.error().full().rfind("geen Secret Service bereikbaar", 0) == 0 &&
                      s.error().full().rfind("geen Secret Service bereikbaar", 0) == 0;
            if (!ok)
                fprintf(stderr, "got: %s | %s\n", g.ok() ? "ok" : g.error().full().c_str(),
                        s.ok() ? "ok" : s.error().full().c_str());
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
