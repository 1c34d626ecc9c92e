// The atomic write and the folder removal that keeps a folder's description for last.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "lib/base/files.hpp"

namespace fs = std::filesystem;
using namespace morquel;

namespace {

class Files : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("morquel-files-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(Files, AtomicWriteReplacesWholeAndLeavesNoTemp) {
    auto p = dir / "config.json";
    ASSERT_TRUE(write_file_atomic(p, "oud").ok());
    ASSERT_TRUE(write_file_atomic(p, "nieuw").ok());
    EXPECT_EQ(*read_file(p), "nieuw");
    EXPECT_FALSE(fs::exists(dir / "config.json.tmp"));
}

TEST_F(Files, FailedRenameKeepsOldFileAndRemovesTemp) {
    // A non-empty folder at the target's name makes the rename fail.
    auto p = dir / "manifest.json";
    fs::create_directories(p / "inside");
    auto s = write_file_atomic(p, "nieuw");
    EXPECT_FALSE(s.ok());
    EXPECT_TRUE(fs::is_directory(p / "inside"));
    EXPECT_FALSE(fs::exists(dir / "manifest.json.tmp"));
}

TEST_F(Files, WritersOfOnePathDoNotInterleave) {
    auto p = dir / "meta.json";
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            std::string body(200000, static_cast<char>('a' + t));
            for (int i = 0; i < 10; ++i) EXPECT_TRUE(write_file_atomic(p, body).ok());
        });
    for (auto& th : threads) th.join();
    auto text = *read_file(p);
    ASSERT_EQ(text.size(), 200000u);
    EXPECT_EQ(text.find_first_not_of(text[0]), std::string::npos) << "one writer's bytes only";
}

TEST_F(Files, RemoveIfExists) {
    EXPECT_TRUE(remove_file_if_exists(dir / "nope").ok());
    std::ofstream(dir / "x") << "x";
    EXPECT_TRUE(remove_file_if_exists(dir / "x").ok());
    EXPECT_FALSE(fs::exists(dir / "x"));
    fs::create_directories(dir / "sub" / "deep");
    EXPECT_FALSE(remove_file_if_exists(dir / "sub").ok()) << "a folder is not a file";
}

TEST_F(Files, FolderRemovalKeepsTheNamedFileForLast) {
    auto v = dir / "vault" / "1700000000000";
    fs::create_directories(v / "sub");
    for (auto n : {"manifest.json", "manifest.json.tmp", "mic.wav.age", "system.wav.age", "sub/meta.json"})
        std::ofstream(v / n) << n;
    EXPECT_TRUE(remove_folder_recursive(v, "manifest.json").ok());
    EXPECT_FALSE(fs::exists(v));
    EXPECT_TRUE(remove_folder_recursive(dir / "missing", "manifest.json").ok());
}

TEST_F(Files, HalfwayFailureStillHoldsTheDescription) {
    if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
    auto v = dir / "rec";
    fs::create_directories(v / "locked");
    std::ofstream(v / "locked" / "f") << "f";
    std::ofstream(v / "manifest.json") << "{}";
    std::ofstream(v / "mic.wav.age") << "x";
    ::chmod((v / "locked").c_str(), 0500);
    EXPECT_FALSE(remove_folder_recursive(v, "manifest.json").ok());
    ::chmod((v / "locked").c_str(), 0700);
    EXPECT_TRUE(fs::exists(v / "manifest.json"));
}

}  // namespace
