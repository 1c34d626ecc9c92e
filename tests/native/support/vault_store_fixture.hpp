#pragma once
// Tests of the recording store: a fresh vault identity in a fake keychain, a
// data folder and a log of the test's own, and no checkpoint hook left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "lib/base/json.hpp"
#include "lib/shell/app_state.hpp"
#include "support/fake_keychain.hpp"
#include "support/temp_dir.hpp"

namespace morquel::test {

class VaultStoreTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // The log as written so far ("" before the first line).
    std::string logged();

    fakes::FakeKeychain keychain;
    TempDir dir;
    TempDir logs{"morquel-log"};
    std::filesystem::path data = dir.path();
};

// The store's commands run as the bridge runs them, on a primary instance
// whose data folder is the store's.
class VaultCommandTest : public VaultStoreTest {
protected:
    void SetUp() override;
    Result<Json> call(const char* name, Json args = Json::object());

    App app;
};

}  // namespace morquel::test
