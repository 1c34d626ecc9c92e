// Two real processes on one data folder: one primary, the other secondary.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/base/json.hpp"
#include "lib/shell/setup.hpp"
#include "support/temp_dir.hpp"
#include "support/test_paths.hpp"

namespace fs = std::filesystem;
using namespace morquel;

namespace {

// Runs a separate probe program as child processes on one shared data folder and judges each by
// the single line of JSON it prints. A test starts a probe, reads its report and then finishes it;
// the report tells whether that process became primary. Started with the hold argument, a probe
// serves as the first instance while a second is started beside it. The fixture gives each test
// its own root folder, and several tests also read the log that the probes leave there.
const fs::path kProbe = fs::path(MORQUEL_BINARY_DIR) / "tests/native/instance_probe";

// One child process with the parent's ends of two pipes: to_child leads to its standard input,
// from_child reads its standard output. There is no destructor, so a started probe needs finish()
// to close both and reap the child.
struct Probe {
    pid_t pid = -1;
    int to_child = -1;
    FILE* from_child = nullptr;

    // Starts the probe; as_nobody runs it as an unprivileged user (root ignores file modes).
    static Probe start(const fs::path& data, const fs::path& logs, bool hold, bool as_nobody = false) {
        // Index 0 of a pipe is the read end and 1 the write end: the child keeps in[0] and out[1],
        // the parent in[1] and out[0].
        int in[2], out[2];
        EXPECT_EQ(::pipe(in), 0);
        EXPECT_EQ(::pipe(out), 0);
        Probe p;
        p.pid = ::fork();
        if (p.pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            std::vector<std::string> args;
            // setpriv changes user and group and then executes the rest of the list, so these
            // words must stand before the probe's path.
            if (as_nobody) args = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
            args.push_back(kProbe.string());
            args.push_back(data.string());
            args.push_back(logs.string());
            if (hold) args.push_back("hold");
            std::vector<char*> argv;
            // argv points into the strings of args, so args must be complete before this loop;
            // execvp also needs the closing null.
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        p.to_child = in[1];
        p.from_child = ::fdopen(out[0], "r");
        return p;
    }
    // Blocks until the child has written a line, so a returned report also means that the child
    // got that far. End of output or text that does not parse gives an empty Json().
    Json report() {
        char buf[4096] = {};
        if (!fgets(buf, sizeof buf, from_child)) return Json();
        auto j = parse_json(buf);
        return j ? *j : Json();
    }
    // Closing to_child before the wait gives the child its end of input; the other way round, a
    // child reading until then would never end. Exit code 3 comes back as 3, death by a signal as
    // -1.
    int finish() {
        if (to_child >= 0) ::close(to_child);
        to_child = -1;
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (from_child) ::fclose(from_child);
        from_child = nullptr;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

using morquel::test::slurp;

class Instances : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name together keep simultaneous runs apart.
        root = fs::temp_directory_path() / ("morquel-inst-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        data = root / "data";
        logs = root / "logs";
        // Only root is made; data and logs are left to the probe, or to a test that needs
        // something in them beforehand.
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }
    fs::path root, data, logs;
};

TEST_F(Instances, SecondIsSecondaryUntilTheFirstExits) {
    auto first = Probe::start(data, logs, true);
    // Waiting for this report settles the first probe's role before the second one starts.
    auto a = first.report();
    ASSERT_TRUE(a.is_object());
    EXPECT_TRUE(a["primary"].get<bool>());
    EXPECT_TRUE(a["guard"].is_null());

    auto second = Probe::start(data, logs, false);
    auto b = second.report();
    EXPECT_EQ(second.finish(), 0);
    EXPECT_FALSE(b["primary"].get<bool>());
    EXPECT_EQ(b["guard"], kSecondInstanceText);
    // Reading commands work in a secondary instance too.
    EXPECT_EQ(b["answers"]["is_paired"], false);
    EXPECT_TRUE(b["answers"]["proxy_base"].is_null());
    EXPECT_TRUE(b["answers"]["toggle_shortcut"].is_null());
    auto log = slurp(logs / "morquel-client.log");
    EXPECT_NE(log.find("[WARN] er draait al een Morquel-instantie — deze doet geen crash-herstel/synclus"),
              std::string::npos)
        << log;

    EXPECT_EQ(first.finish(), 0);
    auto third = Probe::start(data, logs, false);
    EXPECT_TRUE(third.report()["primary"].get<bool>()) << "the lock went with the first process";
    third.finish();
}

// Under the common umask the set-up leaves nothing another user may read: the
// data folder and the log's state folder (with the parents it had to make),
// the lock file and the log file.
TEST_F(Instances, DataFolderIsPrivate) {
    const fs::path share = root / "share", state = root / "state";
    const fs::path data_here = share / "nl.morquel.client", logs_here = state / "nl.morquel.client";
    // The child inherits the umask at fork, so it can be put back straight after the start. With
    // 022, a folder asked for as 0777 would come out as 0755 and a file asked for as 0666 as 0644.
    mode_t old = ::umask(022);
    auto p = Probe::start(data_here, logs_here, false);
    ::umask(old);
    p.report();
    EXPECT_EQ(p.finish(), 0);
    // Keeps the permission bits without the file type. A missing path gives 0, which fails every
    // comparison below.
    auto mode = [](const fs::path& f) {
        struct stat st {};
        return ::stat(f.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    };
    EXPECT_EQ(mode(data_here), 0700u);
    EXPECT_EQ(mode(share), 0700u);
    EXPECT_EQ(mode(logs_here), 0700u);
    EXPECT_EQ(mode(state), 0700u);
    EXPECT_EQ(mode(data_here / "single-instance.lock"), 0600u);
    EXPECT_EQ(mode(logs_here / "morquel-client.log"), 0600u);
}

TEST_F(Instances, ReadOnlyLockFileStillGivesOnePrimary) {
    bool root_user = ::geteuid() == 0;
    if (root_user && ::system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "no setpriv";
    fs::create_directories(data);
    std::ofstream(data / "single-instance.lock") << "";
    ::chmod((data / "single-instance.lock").c_str(), 0444);
    if (root_user) {
        // The unprivileged probe may use the folder but not write the lock file.
        ::chown(root.c_str(), 65534, 65534);
        ::chown(data.c_str(), 65534, 65534);
        ::chmod(root.c_str(), 0755);
    }
    auto first = Probe::start(data, logs, true, root_user);
    auto a = first.report();
    auto second = Probe::start(data, logs, false, root_user);
    auto b = second.report();
    // The second goes first: it was forked while the parent held the write end of the first's
    // input and inherited a copy, so that input ends only after the second has exited.
    second.finish();
    first.finish();
    // The asserts wait until both children are reaped, because a failing ASSERT leaves the test at
    // once.
    ASSERT_TRUE(a.is_object());
    ASSERT_TRUE(b.is_object());
    EXPECT_TRUE(a["primary"].get<bool>());
    EXPECT_FALSE(b["primary"].get<bool>()) << "a read-only descriptor still carries the lock";
}

TEST_F(Instances, UnopenableLockFileMeansPrimaryWithWarning) {
    // A link into a folder that does not exist can be opened neither way.
    fs::create_directories(data);
    fs::create_symlink(root / "missing" / "lock", data / "single-instance.lock");
    auto p = Probe::start(data, logs, false);
    auto a = p.report();
    p.finish();
    EXPECT_TRUE(a["primary"].get<bool>());
    auto log = slurp(logs / "morquel-client.log");
    // The cause between the brackets is left unchecked; only the text on both sides of it is
    // fixed.
    EXPECT_NE(log.find("single-instance-lock niet te openen ("), std::string::npos) << log;
    EXPECT_NE(log.find("); ga door als primair"), std::string::npos);
}

}  // namespace
