// The app's libcurl comes on demand (src/platform/linux/curl_on_demand.cpp):
// not loaded while nothing has called it, loaded by the first call. The HTTPS
// client's own tests, built into this same program, show that every call goes
// through as it would to libcurl itself.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "lib/connection/https_client.hpp"
#include "support/stand_in_dorv.hpp"

namespace {

bool libcurl_mapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("/libcurl.so") != std::string::npos) return true;
    return false;
}

// Taken before any test runs: whichever test comes first may call libcurl.
const bool kMappedAtStart = libcurl_mapped();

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
    EXPECT_TRUE(libcurl_mapped());
}

}  // namespace
