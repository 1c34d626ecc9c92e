/*
 * Runs a test body in a forked child and gathers its exit code, its report and its progress lines.
 * The two write functions run in the child with the path handed to the body; the parent polls for
 * the child's end, kills it past the limit, then reads and removes both files. Because these are
 * files, what was written before a crash or kill still reaches the parent.
 */
#include "support/gtk_child.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/test_fork.hpp"

namespace morquel::testing {

ChildOutcome run_in_child(const std::function<void(const std::string&)>& body, std::chrono::seconds limit) {
    char tmpl[] = "/tmp/morquel-child-XXXXXX";
    int fd = mkstemp(tmpl);
    // Only the unique name is needed; both processes open the file by path.
    if (fd >= 0) ::close(fd);
    std::string report_path = tmpl;
    pid_t pid = fork_test_child();
    if (pid == 0) {
        body(report_path);
        std::_Exit(99);  // the body must end the process itself
    }
    ChildOutcome out;
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            // Death by a signal becomes 128 plus its number, as in a shell: SIGSEGV (11) gives
            // 139.
            out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // Reaps the killed child so no zombie stays behind; exit_code keeps its initial value.
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ifstream in(report_path);
    std::stringstream ss;
    ss << in.rdbuf();
    out.report_text = ss.str();
    std::filesystem::remove(report_path);
    std::ifstream prog(report_path + ".progress");
    std::stringstream ps;
    ps << prog.rdbuf();
    out.progress = ps.str();
    std::filesystem::remove(report_path + ".progress");
    if (!out.report_text.empty()) {
        auto j = parse_json(out.report_text);
        // Text that does not parse stays in report_text only.
        if (j) out.report = *j;
    }
    return out;
}

void write_child_report(const std::string& report_path, const Json& report) {
    std::ofstream out(report_path, std::ios::trunc);
    out << report.dump();
}

void note_child_progress(const std::string& report_path, const std::string& line) {
    // Opened and closed for each line, so earlier lines are in the file if the child dies next.
    std::ofstream out(report_path + ".progress", std::ios::app);
    out << line << "\n";
}

}  // namespace morquel::testing
