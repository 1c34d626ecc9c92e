// The app's libcurl comes on demand (src/platform/linux/curl_on_demand.cpp):
// not loaded while nothing has called it, loaded by the first call. The HTTPS
// client's own tests, built into this same program, show that every call goes
// through as it would to libcurl itself.
#include <gtest/gtest.h>

#include "lib/connection/https_client.hpp"
#include "support/loaded_libraries.hpp"
#include "support/stand_in_dorv.hpp"

namespace {

// Taken before any test runs: whichever test comes first may call libcurl.
const bool kMappedAtStart = morquel::test::library_loaded("/libcurl.so");

TEST(CurlOnDemand, TheLibraryIsOpenedByTheFirstCallOnly) {
    EXPECT_FALSE(kMappedAtStart);
    auto dorv = morquel::test::StandInDorv::start();
    auto client = morquel::build_pinned_client(dorv->ca_pem());
    ASSERT_TRUE(client.ok()) << client.error().full();
    morquel::HttpRequest get;
    get.url = dorv->url("lan") + "/health";
    auto r = client->send(get);
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(morquel::test::library_loaded("/libcurl.so"));
}

}  // namespace
