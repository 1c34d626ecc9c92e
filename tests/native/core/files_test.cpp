// The atomic write and the folder removal that keeps a folder's description for last.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "lib/base/files.hpp"
#include "support/descriptors.hpp"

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

// A removal that stops halfway (a file the system will not let go) keeps the
// folder's description, wherever the failure comes: the fault is put into the
// removal itself, so this runs as root too.
TEST_F(Files, HalfwayFailureStillHoldsTheDescription) {
    for (const char* refused : {"locked/f", "mic.wav.age", "system.wav.age"}) {
        SCOPED_TRACE(refused);
        auto v = dir / "rec";
        fs::create_directories(v / "locked");
        for (auto n : {"locked/f", "manifest.json", "manifest.json.tmp", "mic.wav.age", "system.wav.age"})
            std::ofstream(v / n) << n;
        std::vector<std::string> tried;
        auto s = remove_folder_recursive(v, "manifest.json", [&](const fs::path& p) -> Status {
            tried.push_back(fs::relative(p, v).string());
            if (tried.back() == refused) return os_error(EACCES);
            return remove_file_if_exists(p);
        });
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error().find<OsErrorKind>()->errnum, EACCES);
        EXPECT_TRUE(fs::exists(v / "manifest.json"));
        EXPECT_TRUE(fs::exists(v / refused));
        // Nothing is tried after the refusal.
        EXPECT_EQ(tried.back(), refused);
        fs::remove_all(v);
    }
}

// Under the common umask what the app writes into its data folder is the
// user's alone, also where an earlier run left a readable temporary file.
TEST_F(Files, AtomicWritesAreTheUsersAlone) {
    morquel::test::CommonUmask umask_022;
    std::ofstream(dir / "config.json.tmp") << "oud";
    ::chmod((dir / "config.json.tmp").c_str(), 0644);
    for (const char* name : {"config.json", "ca.pem"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(write_file_atomic(dir / name, "{}"));
        EXPECT_EQ(morquel::test::mode_of((dir / name).c_str()), 0600u);
        ASSERT_TRUE(write_file_atomic(dir / name, "{\"a\":1}"));  // replaced, still private
        EXPECT_EQ(morquel::test::mode_of((dir / name).c_str()), 0600u);
    }
}

// The folders the app makes are the user's alone, the missing parents too;
// its own folder is closed also when it was there, a parent that was there
// keeps its mode.
TEST_F(Files, PrivateFoldersUnderTheCommonUmask) {
    morquel::test::CommonUmask umask_022;
    fs::create_directory(dir / "bestond");
    ::chmod((dir / "bestond").c_str(), 0755);
    const fs::path deep = dir / "bestond" / "share" / "nl.morquel.client";
    ASSERT_TRUE(make_owner_only_folder(deep));
    EXPECT_EQ(morquel::test::mode_of((dir / "bestond").c_str()), 0755u);
    EXPECT_EQ(morquel::test::mode_of((dir / "bestond" / "share").c_str()), 0700u);
    EXPECT_EQ(morquel::test::mode_of(deep.c_str()), 0700u);

    fs::create_directory(dir / "open");
    ::chmod((dir / "open").c_str(), 0755);
    ASSERT_TRUE(make_owner_only_folder(dir / "open"));
    EXPECT_EQ(morquel::test::mode_of((dir / "open").c_str()), 0700u);

    std::ofstream(dir / "bestand") << "x";
    EXPECT_FALSE(make_owner_only_folder(dir / "bestand" / "map"));
}

}  // namespace
