// The device token's cache in front of the keychain, with a counting fake.
#include <gtest/gtest.h>

#include "lib/connection/device_token.hpp"
#include "lib/connection/keychain_items.hpp"
#include "support/fake_keychain.hpp"

using namespace morquel;
using morquel::fakes::FakeKeychain;

namespace {

// Checks that a token is read from the keychain once and then served from a cache that belongs to
// the process, not to a keychain object. Because that cache outlives a test, the fixture empties
// it before and after each one. FakeKeychain keeps items in memory, counts calls and returns the
// error texts a test plants in it. The counters tell a cached answer from a fresh read.
class DeviceToken : public ::testing::Test {
protected:
    void SetUp() override { cache_device_token(std::nullopt); }
    void TearDown() override { cache_device_token(std::nullopt); }
    FakeKeychain keychain;
};

TEST_F(DeviceToken, ReadsTheKeychainOncePerRun) {
    keychain.items["device-token"] = "tok-1";
    EXPECT_EQ(*get_device_token(keychain), "tok-1");
    // Changing the item directly makes keychain and cache disagree, so the second answer shows
    // which of the two was used.
    keychain.items["device-token"] = "changed-outside";
    EXPECT_EQ(*get_device_token(keychain), "tok-1");  // not seen until the next start
    EXPECT_EQ(keychain.gets, 1);
}

TEST_F(DeviceToken, StoreWritesTheItemAndFillsTheCache) {
    ASSERT_TRUE(store_device_token(keychain, "tok-2").ok());
    EXPECT_EQ(keychain.items.at("device-token"), "tok-2");
    EXPECT_EQ(*get_device_token(keychain), "tok-2");
    // Zero reads: the token came from the cache that the store filled.
    EXPECT_EQ(keychain.gets, 0);
}

TEST_F(DeviceToken, KeychainErrorsAreErrorsAndNotCached) {
    struct Case {
        const char* name;
        std::optional<std::string> item;
        std::optional<std::string> get_error;
        std::string want;
    } cases[] = {
        {"missing item", std::nullopt, std::nullopt, "device-token uit keychain lezen: geen sleutelbos-item gevonden"},
        {"locked keychain", std::nullopt, "het sleutelbos-item is vergrendeld",
         "device-token uit keychain lezen: het sleutelbos-item is vergrendeld"},
        {"not UTF-8", std::string("\xFF\xFE"), std::nullopt,
         "device-token uit keychain lezen: het geheim in de sleutelbos is geen geldige UTF-8-tekst"},
    };
    for (const auto& c : cases) {
        // A fresh fake starts its count at 0, so 2 means that both calls reached the keychain. The
        // cases share one cache, which stays empty because each of them fails.
        FakeKeychain k;
        if (c.item) k.items["device-token"] = *c.item;
        k.get_error = c.get_error;
        auto got = get_device_token(k);
        ASSERT_FALSE(got.ok()) << c.name;
        EXPECT_EQ(got.error().full(), c.want) << c.name;
        // Nothing was cached: the next call asks again.
        (void)get_device_token(k);
        EXPECT_EQ(k.gets, 2) << c.name;
    }
}

TEST_F(DeviceToken, OnlyATrulyMissingItemHasTheMissingKind) {
    auto missing = read_keychain_item(keychain, kVaultIdentityAccount);
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().is<KeychainItemMissing>());

    keychain.get_error = "het sleutelbos-item is vergrendeld";
    auto locked = read_keychain_item(keychain, kVaultIdentityAccount);
    ASSERT_FALSE(locked.ok());
    EXPECT_FALSE(locked.error().is<KeychainItemMissing>());

    // The read error planted above is still set, yet an empty account name is reported as a
    // failure to open the item, with its own kind.
    auto unopened = read_keychain_item(keychain, "");
    ASSERT_FALSE(unopened.ok());
    EXPECT_TRUE(unopened.error().is<KeychainPlatformFailure>());
    EXPECT_EQ(unopened.error().outer(), "sleutelbos-item openen");
}

TEST_F(DeviceToken, FailedStoreKeepsTheCachedToken) {
    ASSERT_TRUE(store_device_token(keychain, "oud").ok());
    keychain.set_error = "schrijven geweigerd";
    auto s = store_device_token(keychain, "nieuw");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().full(), "device-token in keychain opslaan: schrijven geweigerd");
    // The refused store must neither replace nor drop the cached value; the zero read count rules
    // out a fresh read.
    EXPECT_EQ(*get_device_token(keychain), "oud");
    EXPECT_EQ(keychain.gets, 0);
}

TEST_F(DeviceToken, ForgettingDeletesIgnoresErrorsAndEmptiesTheCache) {
    forget_device_token(keychain);  // no item: silent
    EXPECT_EQ(keychain.removes, 1);

    ASSERT_TRUE(store_device_token(keychain, "tok").ok());
    keychain.remove_error = "verwijderen geweigerd";
    forget_device_token(keychain);
    keychain.remove_error.reset();
    // With the items gone, a token could only come from the cache, so the failure below proves
    // that it was emptied although the delete was refused.
    keychain.items.clear();
    EXPECT_FALSE(get_device_token(keychain).ok());  // cache empty: the keychain is asked
    EXPECT_EQ(keychain.gets, 1);

    ASSERT_TRUE(store_device_token(keychain, "tok").ok());
    forget_device_token(keychain);
    EXPECT_TRUE(keychain.items.empty());
}

}  // namespace
