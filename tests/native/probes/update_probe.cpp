// Installs the program from an update archive over itself and restarts into
// it, as the app does after "Nu bijwerken". Run from a copy of this binary:
//   update_probe <data-dir> <archive>
// or only puts a file's bytes in place of a program, and says what failed:
//   update_probe --install <program> <file>
// It holds the single-instance lock, plus a lock on "other.lock" through a
// descriptor without close-on-exec, so the restarted program shows whether it
// starts free of both.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/base/files.hpp"
#include "lib/shell/setup.hpp"
#include "lib/updates/archive.hpp"
#include "lib/updates/install.hpp"

using namespace morquel;

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--install") {
        auto bytes = read_file(argv[3]);
        if (!bytes) return 4;
        std::vector<std::uint8_t> data(bytes->begin(), bytes->end());
        if (auto s = updates::install_program(argv[2], data); !s) {
            std::fprintf(stderr, "%s\n", s.error().full().c_str());
            return 6;
        }
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: update_probe <data-dir> <archive>\n");
        return 2;
    }
    const std::filesystem::path data_dir = argv[1];
    auto lock = take_instance_lock(data_dir);
    if (!lock.lock || !lock.is_primary) {
        std::fprintf(stderr, "geen instantieslot\n");
        return 3;
    }
    // Opened without close-on-exec, as a careless library might; its lock must
    // not outlive the restart either.
    int leaked = ::open((data_dir / "other.lock").c_str(), O_RDWR | O_CREAT, 0600);
    if (leaked < 0 || ::flock(leaked, LOCK_EX | LOCK_NB) != 0) return 3;

    auto archive = read_file(argv[2]);
    if (!archive) return 4;
    std::vector<std::uint8_t> bytes(archive->begin(), archive->end());
    auto program = updates::program_from_archive(bytes);
    if (!program) {
        std::fprintf(stderr, "%s\n", program.error().full().c_str());
        return 5;
    }
    const auto self = updates::running_program_path();
    if (auto s = updates::install_program(self, *program); !s) {
        std::fprintf(stderr, "%s\n", s.error().full().c_str());
        return 6;
    }
    auto failed = updates::exec_program(self);
    std::fprintf(stderr, "%s\n", failed.full().c_str());
    return 7;
}
