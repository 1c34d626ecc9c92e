// The log file: line layout, UTC stamps, level filter, and the one-file rotation.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "lib/base/log.hpp"
#include "support/descriptors.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace morquel;

namespace {

using morquel::test::mode_of;
using morquel::test::slurp;

class LogFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("morquel-log-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        log::open(dir, "morquel-client");
    }
    void TearDown() override {
        log::flush();
        fs::remove_all(dir);
    }
    fs::path file() const { return dir / "morquel-client.log"; }
    fs::path dir;
};

TEST_F(LogFile, ExistsFromTheStart) { EXPECT_TRUE(fs::exists(file())); }

TEST_F(LogFile, LineLayoutAndLevels) {
    log::info("morquel_client", "hallo wereld");
    log::warn("morquel_client::recorder", "spoor weg");
    log::error("morquel_client", "kapot");
    log::debug("morquel_client", "nooit in het bestand");
    log::write(log::Level::Trace, "morquel_client", "ook niet");
    log::flush();
    std::string text = slurp(file());
    std::regex line(R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[[^\]]+\]\[(INFO|WARN|ERROR)\] .*)");
    std::istringstream lines(text);
    std::string l;
    int n = 0;
    while (std::getline(lines, l)) {
        EXPECT_TRUE(std::regex_match(l, line)) << l;
        ++n;
    }
    EXPECT_EQ(n, 3);
    EXPECT_NE(text.find("[morquel_client::recorder][WARN] spoor weg"), std::string::npos);
    EXPECT_EQ(text.find("nooit"), std::string::npos);
    EXPECT_EQ(text.find("ook niet"), std::string::npos);
}

TEST_F(LogFile, StampIsUtcWhateverTheZone) {
    ::setenv("TZ", "Pacific/Kiritimati", 1);  // UTC+14: a local stamp would show another day
    ::tzset();
    // 2026-12-15 23:30:05 UTC
    EXPECT_EQ(log::format_line(1797377405, "src", log::Level::Info, "m"), "[2026-12-15][23:30:05][src][INFO] m");
    ::unsetenv("TZ");
    ::tzset();
}

TEST_F(LogFile, FilePastLimitIsBegunAfresh) {
    fs::create_directories(dir);
    {
        std::ofstream big(file(), std::ios::binary);
        std::string chunk(1024 * 1024, 'x');
        big << chunk << chunk << "y";  // just over 2 MiB
    }
    log::info("morquel_client", "eerste regel van het nieuwe bestand");
    log::flush();
    std::string text = slurp(file());
    EXPECT_LT(text.size(), 200u);
    EXPECT_NE(text.find("eerste regel"), std::string::npos);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(LogFile, ManyThreadsKeepWholeLines) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                log::info("morquel_client", "t" + std::to_string(t) + " regel " + std::to_string(i));
        });
    for (auto& th : threads) th.join();
    log::flush();
    std::istringstream lines(slurp(file()));
    std::string l;
    int n = 0;
    while (std::getline(lines, l)) {
        EXPECT_EQ(l.rfind("[", 0), 0u);
        ++n;
    }
    EXPECT_EQ(n, 1600);
}

// The log names what the user recorded and when: under the common umask the
// folders it makes and the file are the user's alone, and a log an older
// version left readable is closed to others.
TEST_F(LogFile, FoldersAndFileAreTheUsersAlone) {
    morquel::test::CommonUmask umask_022;
    const fs::path deep = dir / "state" / "nl.morquel.client";
    log::open(deep, "morquel-client");
    log::info("morquel_client", "een regel");
    log::flush();
    EXPECT_EQ(mode_of(dir.c_str()), 0700u);  // made by the first open of this test
    EXPECT_EQ(mode_of((dir / "state").c_str()), 0700u);
    EXPECT_EQ(mode_of(deep.c_str()), 0700u);
    EXPECT_EQ(mode_of((deep / "morquel-client.log").c_str()), 0600u);

    const fs::path older = dir / "ouder";
    fs::create_directories(older);
    ::chmod(older.c_str(), 0755);
    std::ofstream(older / "morquel-client.log") << "oude regel\n";
    ::chmod((older / "morquel-client.log").c_str(), 0644);
    log::open(older, "morquel-client");
    log::info("morquel_client", "nieuwe regel");
    log::flush();
    EXPECT_EQ(mode_of(older.c_str()), 0700u);
    EXPECT_EQ(mode_of((older / "morquel-client.log").c_str()), 0600u);
    EXPECT_EQ(slurp(older / "morquel-client.log").find("oude regel\n"), 0u);
}

// When the process has no descriptor left (a flood of connections, many
// recordings), what it warns about then still reaches the file.
TEST_F(LogFile, AWarningWithoutAFreeDescriptorIsWritten) {
    log::info("morquel_client", "ervoor");
    log::flush();
    {
        morquel::test::NoDescriptorsLeft full;
        ASSERT_GT(full.taken(), 0u);
        ASSERT_LT(::open("/dev/null", O_RDONLY), 0);
        log::warn("morquel_client::proxy", "proxy: accept faalde: Too many open files");
        log::flush();
    }
    log::info("morquel_client", "erna");
    log::flush();
    std::string text = slurp(file());
    EXPECT_NE(text.find("[morquel_client::proxy][WARN] proxy: accept faalde: Too many open files\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("erna"), std::string::npos);
}

// Support may remove the file while the app runs: the next line begins a new one.
TEST_F(LogFile, AFileRemovedFromOutsideIsBegunAgain) {
    log::info("morquel_client", "eerste");
    log::flush();
    fs::remove(file());
    log::info("morquel_client", "tweede");
    log::flush();
    std::string text = slurp(file());
    EXPECT_EQ(text.find("eerste"), std::string::npos);
    EXPECT_NE(text.find("tweede"), std::string::npos);
}

}  // namespace
