// Installing a new program over the running one and restarting into it, with a
// real process: a copy of update_probe replaces itself with a stub script and
// execs it; the stub reports whether it could take the locks its predecessor held.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "lib/updates/install.hpp"
#include "support/bytes.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_paths.hpp"

namespace morquel::test {
namespace {

namespace fs = std::filesystem;
const fs::path kProbe = fs::path(MORQUEL_BINARY_DIR) / "tests/native/update_probe";

using morquel::test::bytes_of;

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
    fs::copy_file(kProbe, app / "morquel-client");
    const std::string old_bytes = read_text(app / "morquel-client");
    const std::string stub =
        "#!/bin/sh\n"
        "d=\"$MORQUEL_STUB_DIR\"\n"
        "if flock -n \"$d/single-instance.lock\" true; then s=primair; else s=secundair; fi\n"
        "if flock -n \"$d/other.lock\" true; then o=vrij; else o=vast; fi\n"
        "echo \"$s $o\" > \"$d/herstart\"\n";
    write_text(stage / "morquel-client", stub);
    ::chmod((stage / "morquel-client").c_str(), 0755);
    auto tar = run_process({"tar", "-czf", (dir / "update.tar.gz").string(), "-C", stage.string(), "morquel-client"});
    ASSERT_EQ(tar.exit_code, 0) << tar.err;

    ::setenv("MORQUEL_STUB_DIR", data.c_str(), 1);
    auto r = run_process({(app / "morquel-client").string(), data.string(), (dir / "update.tar.gz").string()});
    ::unsetenv("MORQUEL_STUB_DIR");
    ASSERT_EQ(r.exit_code, 0) << r.err;

    EXPECT_EQ(read_text(data / "herstart"), "primair vrij\n");
    EXPECT_EQ(read_text(app / "morquel-client"), stub);
    EXPECT_EQ(read_text(app / "morquel-client.bak"), old_bytes);
    EXPECT_EQ(names_in(app), (std::vector<std::string>{"morquel-client", "morquel-client.bak"}));
    struct stat st {};
    ASSERT_EQ(::stat((app / "morquel-client").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST(UpdateInstall, AFailedSwapLeavesTheOldProgramAndUndoesTheHook) {
    TempDir dir("morquel-update-swap");
    struct Row {
        const char* name;
        std::function<fs::path(const fs::path&)> program;  // where the "running program" is
        bool hook_runs;
    } rows[] = {
        // The folder is gone: nothing can be written beside the program.
        {"map bestaat niet", [](const fs::path& d) { return d / "weg" / "morquel-client"; }, false},
        // The program is a folder: the backup link (and so the swap) fails.
        {"programma is een map",
         [](const fs::path& d) {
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
        auto s = updates::install_program(program, bytes_of("nieuw"), {[&] { ++before; }, [&] { ++after; }});
        ASSERT_FALSE(s);
        EXPECT_FALSE(s.error().full().empty());
        EXPECT_EQ(before, row.hook_runs ? 1 : 0);
        EXPECT_EQ(after, row.hook_runs ? 1 : 0);
        if (fs::exists(program.parent_path())) {
            for (const auto& n : names_in(program.parent_path())) EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
        }
    }
    EXPECT_EQ(read_text(dir / "als-map/morquel-client/binnen"), "oud");
}

}  // namespace
}  // namespace morquel::test
