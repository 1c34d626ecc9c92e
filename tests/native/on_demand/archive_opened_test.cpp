// The app's libarchive comes on demand (src/platform/linux/archive_on_demand.cpp):
// not loaded while nothing has called it, loaded by the first call. The
// archive tests, built into this same program, show that every call goes
// through as it would to libarchive itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "lib/updates/archive.hpp"
#include "support/loaded_libraries.hpp"

namespace {

// Taken before any test runs: whichever test comes first may call libarchive.
const bool kMappedAtStart = morquel::test::library_loaded("/libarchive.so");

TEST(ArchiveOnDemand, TheLibraryIsOpenedByTheFirstCallOnly) {
    EXPECT_FALSE(kMappedAtStart);
    const std::vector<std::uint8_t> not_an_archive = {'g', 'e', 'e', 'n'};
    EXPECT_FALSE(morquel::updates::program_from_archive(not_an_archive).ok());
    EXPECT_TRUE(morquel::test::library_loaded("/libarchive.so"));
}

}  // namespace
