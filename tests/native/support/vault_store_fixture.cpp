/*
 * Gives store tests their own identity and log, and lets command tests run a command by name
 * against the same keychain and data folder. The cached identity is dropped before and after each
 * test, because that cache outlives the fixture.
 */
#include "support/vault_store_fixture.hpp"

#include "lib/base/log.hpp"
#include "lib/shell/commands.hpp"
#include "sync/checkpoint.hpp"
#include "sync/vault_identity.hpp"

namespace morquel::test {

void VaultStoreTest::SetUp() {
    forget_cached_vault_identity_for_tests();
    ASSERT_TRUE(get_vault_identity(keychain, true).ok());
    log::open(logs.path(), "test");
}

void VaultStoreTest::TearDown() {
    set_store_checkpoint_hook(nullptr);
    log::close();
    forget_cached_vault_identity_for_tests();
}

std::string VaultStoreTest::logged() {
    log::flush();
    return std::filesystem::exists(logs / "test.log") ? read_text(logs / "test.log") : "";
}

void VaultCommandTest::SetUp() {
    VaultStoreTest::SetUp();
    app.keychain = &keychain;
    app.state = std::make_shared<AppState>();
    app.state->data_dir = data;
    app.state->is_primary = true;
}

Result<Json> VaultCommandTest::call(const char* name, Json args) {
    const CommandSpec* spec = command_table().find(name);
    EXPECT_NE(spec, nullptr) << name;
    // EXPECT_NE does not end the function, so this return keeps a null spec from being
    // dereferenced below.
    if (!spec) return Error("geen opdracht");
    return run_command(app, *spec, args);
}

}  // namespace morquel::test
