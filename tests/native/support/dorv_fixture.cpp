#include "support/dorv_fixture.hpp"

#include <memory>

#include "lib/connection/device_token.hpp"
#include "proxy/start_proxy.hpp"

namespace morquel::test {

void StandInDorvSuite::SetUpTestSuite() { dorv_ = StandInDorv::start().release(); }

void StandInDorvSuite::TearDownTestSuite() {
    delete dorv_;
    dorv_ = nullptr;
}

void StandInDorvSuite::SetUp() { dorv_->reset(); }

void DorvClientTest::SetUp() {
    // This override hides the base's SetUp, so the server's reset has to be called by hand.
    StandInDorvSuite::SetUp();
    cache_device_token(std::nullopt);
}

void DorvClientTest::TearDown() {
    stop_proxy(app_);
    cache_device_token(std::nullopt);
}

void DorvClientTest::use(platform::Keychain& keychain, const std::filesystem::path& data_dir) {
    app_.keychain = &keychain;
    app_.state = std::make_shared<AppState>();
    app_.state->data_dir = data_dir;
    app_.state->is_primary = true;
}

}  // namespace morquel::test
