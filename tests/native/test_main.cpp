// The tests' main: GoogleTest's own, except that a run in which every case
// skipped itself (no display, no audio server, a child's entry point run on
// its own) ends with 77, which ctest reports as skipped rather than passed.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    const auto& run = *testing::UnitTest::GetInstance();
    if (rc == 0 && run.successful_test_count() == 0 && run.skipped_test_count() > 0) return 77;
    return rc;
}
