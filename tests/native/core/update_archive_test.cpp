// Update archives made by the `tar` tool at test time: only an archive of plain
// regular files that holds morquel-client gives up its program.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "lib/updates/archive.hpp"
#include "support/bytes.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace morquel::test {
namespace {

namespace fs = std::filesystem;

using morquel::test::bytes_of;

class UpdateArchive : public ::testing::Test {
protected:
    // Fills a fresh folder with `prepare`, then packs `members` (tar arguments)
    // from inside it; answers the archive's bytes.
    std::vector<std::uint8_t> pack(const std::function<void(const fs::path&)>& prepare,
                                   const std::vector<std::string>& members) {
        const fs::path src = dir_ / ("src" + std::to_string(++n_));
        fs::create_directories(src);
        prepare(src);
        const fs::path out = dir_ / ("a" + std::to_string(n_) + ".tar.gz");
        std::vector<std::string> argv = {"tar", "-czf", out.string(), "-C", src.string()};
        argv.insert(argv.end(), members.begin(), members.end());
        auto r = run_process(argv);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return bytes_of(read_text(out));
    }

    TempDir dir_{"morquel-update-archive"};
    int n_ = 0;
    const std::string program_ = "#!/bin/sh\necho nieuwe versie\n";
};

TEST_F(UpdateArchive, TheProgramComesOutWhole) {
    auto archive = pack(
        [&](const fs::path& d) {
            write_text(d / "morquel-client", program_);
            write_text(d / "LEESMIJ.txt", "uitleg");
        },
        {"morquel-client", "LEESMIJ.txt"});
    auto program = updates::program_from_archive(archive);
    ASSERT_TRUE(program) << program.error().full();
    EXPECT_EQ(std::string(program->begin(), program->end()), program_);
}

TEST_F(UpdateArchive, DoubtfulArchivesAreRefusedWhole) {
    struct Row {
        const char* name;
        std::function<void(const fs::path&)> prepare;
        std::vector<std::string> members;
        std::vector<std::string> extra_tar_flags;
        updates::ArchiveLimits limits;
    };
    const auto program = [&](const fs::path& d) { write_text(d / "morquel-client", program_); };
    Row rows[] = {
        {"pad omhoog",
         [&](const fs::path& d) {
             program(d);
             write_text(d.parent_path() / "buiten", "x");
         },
         {"morquel-client", "../buiten"},
         {"-P"},
         {}},
        {"absoluut pad",
         [&](const fs::path& d) {
             program(d);
             write_text(dir_ / "abs/morquel-client", program_);
         },
         {(dir_ / "abs/morquel-client").string()},
         {"-P"},
         {}},
        {"symbolische koppeling",
         [&](const fs::path& d) {
             program(d);
             fs::create_symlink("/etc/passwd", d / "koppeling");
         },
         {"morquel-client", "koppeling"},
         {},
         {}},
        {"harde koppeling",
         [&](const fs::path& d) {
             program(d);
             fs::create_hard_link(d / "morquel-client", d / "tweede");
         },
         {"morquel-client", "tweede"},
         {},
         {}},
        {"extra map",
         [&](const fs::path& d) {
             program(d);
             fs::create_directories(d / "map");
         },
         {"morquel-client", "map"},
         {},
         {}},
        {"bestand in een map",
         [&](const fs::path& d) {
             fs::create_directories(d / "bin");
             write_text(d / "bin/morquel-client", program_);
         },
         {"bin/morquel-client"},
         {},
         {}},
        {"geen programma",
         [&](const fs::path& d) { write_text(d / "iets-anders", program_); },
         {"iets-anders"},
         {},
         {}},
        {"te groot bestand", program, {"morquel-client"}, {}, {.entry_bytes = 8}},
        {"twee keer hetzelfde", program, {"morquel-client", "morquel-client"}, {}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> members = row.extra_tar_flags;
        members.insert(members.end(), row.members.begin(), row.members.end());
        auto archive = pack(row.prepare, members);
        auto result = updates::program_from_archive(archive, row.limits);
        EXPECT_FALSE(result);
        if (!result) {
            EXPECT_FALSE(result.error().full().empty());
        }
    }
}

TEST_F(UpdateArchive, BytesThatAreNoArchive) {
    for (std::string bytes : {std::string(), std::string("niet gezipt"), std::string("\x1f\x8b\x08\x00garbage", 12)}) {
        SCOPED_TRACE(bytes);
        EXPECT_FALSE(updates::program_from_archive(bytes_of(bytes)));
    }
}

}  // namespace
}  // namespace morquel::test
