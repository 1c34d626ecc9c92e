// Installing a new program over the running one and restarting into it, with a
// real process: a copy of update_probe replaces itself with a stub script and
// execs it; the stub reports whether it could take the locks its predecessor held.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "lib/updates/install.hpp"
#include "lib/updates/package_owner.hpp"
#include "support/bytes.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_paths.hpp"

namespace morquel::test {
namespace {

namespace fs = std::filesystem;
// Both ways of using the probe need it built beforehand: one test copies it and lets the copy
// replace itself, another runs it in place with --install.
const fs::path kProbe = fs::path(MORQUEL_BINARY_DIR) / "tests/native/update_probe";

using morquel::test::bytes_of;

// Directory iteration has no fixed order, so the names are sorted before a test compares the whole
// list or picks an element by index. The iterator throws when the folder does not exist, so a
// caller that may have no folder checks first.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(UpdateInstall, TheRestartedProgramIsTheNewOneAndThePrimary) {
    TempDir dir("morquel-update-install");
    const fs::path app = dir / "app", data = dir / "data", stage = dir / "stage";
    fs::create_directories(app);
    fs::create_directories(data);
    fs::create_directories(stage);
    // The copy is what gets replaced, so the probe in the build folder stays as it was for the
    // other tests. copy_file carries the permission bits along, which keeps the copy executable.
    fs::copy_file(kProbe, app / "morquel-client");
    const std::string old_bytes = read_text(app / "morquel-client");
    // With -n, flock gives up at once when another process holds the lock, instead of waiting for
    // it. Each attempt becomes one word, so two free locks write the line "primair vrij" and two
    // held ones "secundair vast".
    const std::string stub =
        "#!/bin/sh\n"
        "d=\"$MORQUEL_STUB_DIR\"\n"
        "if flock -n \"$d/single-instance.lock\" true; then s=primair; else s=secundair; fi\n"
        "if flock -n \"$d/other.lock\" true; then o=vrij; else o=vast; fi\n"
        "echo \"$s $o\" > \"$d/herstart\"\n";
    write_text(stage / "morquel-client", stub);
    ::chmod((stage / "morquel-client").c_str(), 0755);
    // -C makes tar store the bare name morquel-client, without the temporary path leading to it.
    auto tar = run_process({"tar", "-czf", (dir / "update.tar.gz").string(), "-C", stage.string(), "morquel-client"});
    ASSERT_EQ(tar.exit_code, 0) << tar.err;

    ::setenv("MORQUEL_STUB_DIR", data.c_str(), 1);
    // The data folder travels twice: as an argument for the probe, and in MORQUEL_STUB_DIR for the
    // stub, which receives no folder argument here and reads it from the environment that survives
    // the exec.
    auto r = run_process({(app / "morquel-client").string(), data.string(), (dir / "update.tar.gz").string()});
    ::unsetenv("MORQUEL_STUB_DIR");
    // Exec keeps the process, so this is the exit code of the stub once the restart has worked.
    ASSERT_EQ(r.exit_code, 0) << r.err;

    // A flock lock belongs to the open file, not to the program text. A descriptor that stayed
    // open across the exec would keep its lock, and the stub would then report "secundair" or
    // "vast".
    EXPECT_EQ(read_text(data / "herstart"), "primair vrij\n");
    EXPECT_EQ(read_text(app / "morquel-client"), stub);
    EXPECT_EQ(read_text(app / "morquel-client.bak"), old_bytes);
    // The exact list also rules out a temporary file left beside the program and its backup.
    EXPECT_EQ(names_in(app), (std::vector<std::string>{"morquel-client", "morquel-client.bak"}));
    struct stat st {};
    ASSERT_EQ(::stat((app / "morquel-client").c_str(), &st), 0);
    // The mask drops the file type but keeps setuid, setgid and sticky, so one of those bits set
    // by accident fails the check as well.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST(UpdateInstall, AFailedSwapLeavesTheOldProgramAndUndoesTheHook) {
    TempDir dir("morquel-update-swap");
    struct Row {
        const char* name;
        std::function<fs::path(const fs::path&)> program;  // where the "running program" is
        // Tells whether the install gets as far as the hooks. Both counters are held against this
        // one value, because a first hook that ran has to be followed by the second when the swap
        // fails.
        bool hook_runs;
    } rows[] = {
        // The folder is gone: nothing can be written beside the program.
        {"map bestaat niet", [](const fs::path& d) { return d / "weg" / "morquel-client"; }, false},
        // The program is a folder: the backup link (and so the swap) fails.
        {"programma is een map",
         [](const fs::path& d) {
             // The row builds its own situation when called. The file inside gives the check after
             // the loop something to read, to show that the folder was neither replaced nor
             // emptied.
             fs::create_directories(d / "als-map" / "morquel-client");
             write_text(d / "als-map" / "morquel-client" / "binnen", "oud");
             return d / "als-map" / "morquel-client";
         },
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path program = row.program(dir.path());
        int before = 0, after = 0;
        // The first hook runs just before the swap and the second takes its effect back after a
        // failure. Counting, rather than setting a flag, also catches a hook that is called twice.
        auto s = updates::install_program(program, bytes_of("nieuw"), {[&] { ++before; }, [&] { ++after; }});
        ASSERT_FALSE(s);
        EXPECT_FALSE(s.error().full().empty());
        EXPECT_EQ(before, row.hook_runs ? 1 : 0);
        EXPECT_EQ(after, row.hook_runs ? 1 : 0);
        // In the first row the parent folder does not exist and listing it would throw, so the
        // search for .tmp names is skipped there.
        if (fs::exists(program.parent_path())) {
            for (const auto& n : names_in(program.parent_path())) EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
        }
    }
    EXPECT_EQ(read_text(dir / "als-map/morquel-client/binnen"), "oud");
}

TEST(UpdateInstall, WhatAKilledInstallLeftBesideTheProgramIsRemovedAtStart) {
    TempDir dir("morquel-update-leftover");
    const fs::path program = dir / "morquel-client";
    write_text(program, "oud");
    // The install dies right before the swap, with the new program on disk.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit on both paths, so it never runs the destructor of TempDir and
    // cannot delete the folder the parent still needs. Code 0 comes from the hook, code 1 means
    // that install_program returned.
    if (child == 0) {
        (void)updates::install_program(program, bytes_of("nieuw, half"), {[] { ::_exit(0); }, nullptr});
        ::_exit(1);
    }
    // Waiting also reaps the child. Until then its pid would still exist, and the leftover would
    // look like that of an install under way.
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto names = names_in(dir.path());
    ASSERT_EQ(names.size(), 2u);
    // The program's own name is a prefix of the temporary one and so sorts first, which puts the
    // leftover at index 1. Its name carries the pid of the process that wrote it, which is how a
    // later start can tell a dead install from a live one.
    EXPECT_EQ(names[1].rfind("morquel-client." + std::to_string(child) + "-", 0), 0u) << names[1];

    // Another process's install under way (pid 1 lives), and files not ours, stay.
    write_text(dir / "morquel-client.1-0.tmp", "bezig");
    // A half-written backup follows the same naming with .bak in between, and its pid is that of
    // the dead child too.
    write_text(dir / ("morquel-client.bak." + std::to_string(child) + "-3.tmp"), "half");
    write_text(dir / "morquel-client.notities.tmp", "van iemand anders");
    // "12a" is not a number, so this name has no pid in it despite its shape.
    write_text(dir / "morquel-client.12a-0.tmp", "van iemand anders");
    // If the child had pid 4321, the two removed files are morquel-client.4321-….tmp and
    // morquel-client.bak.4321-3.tmp. The other .tmp files stay, as does the program.
    EXPECT_EQ(updates::remove_install_leftovers(program), 2u);
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"morquel-client", "morquel-client.1-0.tmp", "morquel-client.12a-0.tmp",
                                        "morquel-client.notities.tmp"}));
    EXPECT_EQ(read_text(program), "oud");
}

TEST(UpdateInstall, AProgramThePackageManagerOwnsIsKnownAsSuch) {
    // The lines of `dpkg-query -S`, as dpkg writes them.
    struct Line {
        const char* line;
        // The name before the first colon without its architecture, or the first one when several
        // packages share the path. Diversion lines name no owner, so they give nullopt.
        std::optional<std::string> package;
    } lines[] = {
        {"morquel-client: /usr/bin/morquel-client", "morquel-client"},
        {"libc6:amd64: /lib/x86_64-linux-gnu/libc.so.6", "libc6"},
        {"man-db, manpages: /usr/share/man", "man-db"},
        {"diversion by dash from: /bin/sh", std::nullopt},
        {"local diversion from: /usr/bin/x", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& l : lines) EXPECT_EQ(updates::package_in_search_line(l.line), l.package) << l.line;

    TempDir dir("morquel-update-package");
    const fs::path usr_bin = dir / "usr/bin";
    fs::create_directories(usr_bin);
    // The link target is relative and resolves from the folder that holds the link, so bin leads
    // to usr/bin inside the temporary folder and not to the machine's own.
    fs::create_directory_symlink("usr/bin", dir / "bin");
    write_text(usr_bin / "morquel-client", "programma");
    // A dpkg-query that answers from a file and notes what it was asked.
    const fs::path tool = dir / "dpkg-query";
    // $0 is the path of the script, so the question and the answer lie right beside it. The
    // question file is overwritten on each call and holds the last call alone.
    write_text(tool, "#!/bin/sh\necho \"$@\" > \"$0.gevraagd\"\ncat \"$0.antwoord\"\n");
    fs::permissions(tool, fs::perms::owner_all);
    const std::string real = (usr_bin / "morquel-client").string();
    struct Row {
        fs::path program;
        std::string answer;
        std::optional<std::string> owner;
    } rows[] = {
        {usr_bin / "morquel-client", "morquel-client: " + real + "\n", "morquel-client"},
        // Reached through a link to its folder: asked under the real path too.
        {dir / "bin/morquel-client", "morquel-client: " + real + "\n", "morquel-client"},
        {usr_bin / "morquel-client", "iets: /usr/bin/iets-anders\n", std::nullopt},
        {usr_bin / "morquel-client", "", std::nullopt},
    };
    for (const auto& row : rows) {
        write_text(fs::path(tool.string() + ".antwoord"), row.answer);
        EXPECT_EQ(updates::owning_package(row.program, tool.string()), row.owner) << row.program << row.answer;
        // The real path must be among the questions. In the row that goes through bin, the given
        // path does not contain it, so finding it proves that the link was resolved.
        EXPECT_NE(read_text(fs::path(tool.string() + ".gevraagd")).find(real), std::string::npos);
    }
    // A tool that cannot be started counts as "no owner", the same as an empty answer.
    EXPECT_EQ(updates::owning_package(usr_bin / "morquel-client", (dir / "geen-dpkg-query").string()), std::nullopt);

    // dpkg's own answer on this machine.
    auto dpkg = run_process({"dpkg-query", "-S", "/usr/bin/dpkg"});
    if (dpkg.exit_code != 0) GTEST_SKIP() << "geen dpkg op deze machine: " << dpkg.err;
    // Cuts at the first colon: "dpkg: /usr/bin/dpkg" gives "dpkg".
    EXPECT_EQ(updates::owning_package("/usr/bin/dpkg"), dpkg.out.substr(0, dpkg.out.find(':')));
    // A merged /usr: dpkg lists /bin/ls, the program runs as /usr/bin/ls.
    if (fs::is_symlink("/bin") && fs::canonical("/bin") == "/usr/bin") {
        auto ls = run_process({"dpkg-query", "-S", "/bin/ls"});
        ASSERT_EQ(ls.exit_code, 0) << ls.err;
        EXPECT_EQ(updates::owning_package("/usr/bin/ls"), ls.out.substr(0, ls.out.find(':')));
    }
    EXPECT_EQ(updates::owning_package(usr_bin / "morquel-client"), std::nullopt) << "nobody's file";
}

TEST(UpdateInstall, AFullDiskIsSaidInPlainDutchAndLeavesNothingBehind) {
    TempDir dir("morquel-update-full");
    // A small file system of our own: a user and mount namespace needs no root.
    const fs::path mnt = dir / "klein";
    fs::create_directories(mnt);
    // Half a mebibyte cannot fit in the 128 KiB file system that the script mounts, so writing the
    // new program has to fail partway.
    const std::string program(512 * 1024, 'p');
    // The listing and the program's contents are printed from inside, because the mount is visible
    // in this namespace alone and vanishes with it. The exit code is saved first, or that of cat
    // would take its place.
    const std::string script =
        "mount -t tmpfs -o size=128k none \"$1\" || exit 99\n"
        "printf oud > \"$1/morquel-client\"\n"
        "\"$2\" --install \"$1/morquel-client\" \"$3\"\n"
        "r=$?\nls -A \"$1\"\ncat \"$1/morquel-client\"\nexit $r\n";
    write_text(dir / "nieuw", program);
    // The "sh" after the script becomes $0, so the mount point, the probe and the new program
    // arrive as $1, $2 and $3.
    auto r = run_process(
        {"unshare", "-rm", "sh", "-c", script, "sh", mnt.string(), kProbe.string(), (dir / "nieuw").string()});
    // Code 99 means the mount was refused, and code 1 with unshare named in the error means the
    // namespace was. Both depend on the machine and say nothing about the install, so the test is
    // skipped.
    if (r.exit_code == 99 || (r.exit_code == 1 && r.err.find("unshare") != std::string::npos))
        GTEST_SKIP() << "geen eigen bestandssysteem mogelijk: " << r.err;
    EXPECT_EQ(r.exit_code, 6) << r.err;
    EXPECT_EQ(r.err.rfind("Er is te weinig schijfruimte in " + mnt.string(), 0), 0u) << r.err;
    // ls -A would show hidden leftovers too. There is no newline after "oud" because printf wrote
    // none.
    EXPECT_EQ(r.out, "morquel-client\noud") << "the old program alone, unchanged";
}

}  // namespace
}  // namespace morquel::test
