#include "support/vault_store_fixture.hpp"

#include "lib/base/log.hpp"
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

}  // namespace morquel::test
