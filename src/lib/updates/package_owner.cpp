/*
 * Finds the dpkg package that a program belongs to and words the Dutch answer for that case.
 * owning_package gathers the paths the program may be listed under, passes them all to one run of
 * the query tool, and reads its output until a line names both an asked path and a usable package.
 * The arguments go to the child process directly, without a shell. Nothing is kept between calls,
 * so each call starts a new process and waits for it to end.
 */
#include "lib/updates/package_owner.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <sstream>
#include <vector>

extern char** environ;

namespace morquel::updates {
namespace {

namespace fs = std::filesystem;

// The paths dpkg may list the program under.
std::vector<std::string> names_of(const fs::path& program) {
    // The set drops duplicates, such as a program path that is already canonical. This first form
    // is made without touching the file system, so there is a name to ask about even when
    // canonical fails.
    std::set<std::string> paths{program.lexically_normal().string()};
    std::error_code ec;
    if (auto real = fs::canonical(program, ec); !ec) paths.insert(real.string());
    if (auto folder = fs::canonical(program.parent_path(), ec); !ec) {
        // On a merged /usr, /bin resolves to the same folder as /usr/bin, so /usr/bin/x also gets
        // the name /bin/x. Where /bin is a folder of its own, it adds nothing.
        for (const char* alias : {"/bin", "/sbin", "/usr/bin", "/usr/sbin"}) {
            std::error_code alias_ec;
            if (fs::canonical(alias, alias_ec) == folder && !alias_ec)
                paths.insert((fs::path(alias) / program.filename()).string());
        }
    }
    return {paths.begin(), paths.end()};
}

// The tool's standard output; nullopt when it could not be started.
std::optional<std::string> output_of(const std::string& tool, const std::vector<std::string>& args) {
    int pipe_fds[2];
    // Both ends close on exec; the child keeps only the copy that dup2 makes on its standard
    // output, which does not carry the flag.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv{const_cast<char*>(tool.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (rc != 0) {
        ::close(pipe_fds[0]);
        return std::nullopt;
    }
    std::string out;
    char buf[4096];
    // End of file comes only because the parent closed its own write end above. The output is
    // drained before waitpid, since a child blocked on a full pipe would never exit.
    for (;;) {
        ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // A tool that never ran (the shell's "not found" code) answers nothing.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return std::nullopt;
    return out;
}

}  // namespace

std::optional<std::string> package_in_search_line(const std::string& line) {
    // "diversion by x from: /p", "local diversion …": not an owner.
    if (line.rfind("diversion ", 0) == 0 || line.rfind("local diversion", 0) == 0) return std::nullopt;
    const auto colon = line.find(": /");
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    // "libc6:amd64, libc6:i386: /lib/x" is cut at the first colon, giving "libc6" without its
    // architecture.
    std::string package = line.substr(0, line.find_first_of(",:"));
    if (package.empty() || package.find(' ') != std::string::npos) return std::nullopt;
    return package;
}

std::optional<std::string> owning_package(const fs::path& program, const std::string& dpkg_query) {
    const auto names = names_of(program);
    // The "--" ends the options, so a path that starts with a dash is not taken for one.
    std::vector<std::string> args{"--search", "--"};
    args.insert(args.end(), names.begin(), names.end());
    // Exit status 1 only says that some of the paths are nobody's.
    auto out = output_of(dpkg_query, args);
    if (!out) return std::nullopt;
    const std::set<std::string> asked(names.begin(), names.end());
    std::istringstream lines(*out);
    for (std::string line; std::getline(lines, line);) {
        const auto at = line.find(": /");
        // dpkg-query can treat an argument as a pattern, so a line counts only if its path equals
        // an asked one. at + 2 skips the colon and the space and keeps the slash.
        if (at == std::string::npos || !asked.count(line.substr(at + 2))) continue;
        if (auto package = package_in_search_line(line)) return package;
    }
    return std::nullopt;
}

std::string packaged_update_text(const std::string& package) {
    return "Deze Morquel is geïnstalleerd met het pakketbeheer van het systeem (pakket " + package +
           ") en werkt zichzelf daarom niet bij. De nieuwe versie komt via het pakketbeheer: installeer het nieuwe "
           "pakket of werk het systeem bij, bijvoorbeeld met ‘sudo apt update && sudo apt upgrade’.";
}

}  // namespace morquel::updates
