#pragma once
// Fixtures of the tests that talk to the stand-in Dorv: one server for the
// whole suite (starting it takes a while), reset before every test.
#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>

#include "lib/shell/app_state.hpp"
#include "support/fake_keychain.hpp"
#include "support/stand_in_dorv.hpp"
#include "support/temp_dir.hpp"

namespace morquel::test {

class StandInDorvSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    inline static StandInDorv* dorv_ = nullptr;
};

// A primary instance of the app against the stand-in, with no device token
// cached from an earlier test and no proxy left running after it.
class DorvClientTest : public StandInDorvSuite {
protected:
    explicit DorvClientTest(std::string_view dir_prefix) : dir_(dir_prefix) {}
    void SetUp() override;
    void TearDown() override;
    // Gives app_ fresh state that keeps its files in `data_dir` and reads
    // secrets from `keychain`.
    void use(platform::Keychain& keychain, const std::filesystem::path& data_dir);

    TempDir dir_;
    fakes::FakeKeychain keychain_;
    App app_;
};

}  // namespace morquel::test
